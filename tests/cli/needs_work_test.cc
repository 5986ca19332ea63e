// SPDX-License-Identifier: MIT
// needs-work answers "yes" (0) or "no" (1) on standard output, and when it
// can't look, says why on standard error with status 2: a script that asks
// must not take "couldn't look" for "no".

#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

TEST_F(Cli, NeedsWorkTellsNoFromCouldNotLook) {
  SKIP_UNLESS_UNPRIVILEGED_CAN_RUN_PROGRAM();
  put(tmp / "Saves/a.txt", "a");
  Outcome yes = withRoot({"needs-work"});
  EXPECT_EQ(yes.status, 0);
  EXPECT_EQ(yes.out, "yes\n");
  ASSERT_EQ(withRoot({"start"}).status, 0);
  Outcome no = withRoot({"needs-work"});
  EXPECT_EQ(no.status, 1);
  EXPECT_EQ(no.out, "no\n");
  EXPECT_EQ(no.err, "");

  // A state folder that can't be read may hold a request or a journal.
  appdata_test::handOver(tmp.path());
  appdata_test::lockAway(tmp / "State");
  Outcome unread = appdataUnprivileged({"--root", tmp.path(), "needs-work"});
  EXPECT_EQ(unread.status, 2);
  EXPECT_EQ(unread.out, "");
  EXPECT_EQ(unread.err,
            "appdata: it can't be told whether the start has work to do: couldn't read the "
            "folder " +
                (tmp / "State") + ".\n");

  // Nor can it look at folders that aren't there.
  Outcome typo = appdata({"--root", "unifeid", "needs-work"});
  EXPECT_EQ(typo.status, 2);
  EXPECT_EQ(typo.out, "");
  EXPECT_EQ(typo.err, "appdata: there is no folder at unifeid. Nothing was changed.\n");
}

}  // namespace
