// SPDX-License-Identifier: MIT
// lookForWork: needsWork's answer where it could look, and what it couldn't
// look at otherwise; needsWork counts that as work, which the start reports.
#include <string>

#include "internal.h"
#include "test_util.h"

namespace appdata {
namespace {

using appdata_test::put;

class LookForWork : public appdata_test::WithTempDir {};

// What lookForWork gives, as one line: "work", "no work" or the reason.
std::string lookedAt(const Places& places) {
  bool work = false;
  Outcome outcome;
  if (!lookForWork(places, work, outcome)) {
    EXPECT_EQ(outcome.kind, Kind::failed);
    return "couldn't look: " + outcome.sentence();
  }
  EXPECT_EQ(outcome.kind, Kind::nothingToDo);
  return work ? "work" : "no work";
}

TEST_F(LookForWork, AnswersWhereItCanLookAndSaysWhatItCouldNot) {
  const Places p = places();
  put(p.userDir + "/a.txt", "a");
  EXPECT_EQ(lookedAt(p), "work");  // the first start's backup
  put(p.stateDir + "/backup-before-0.7.0.txt", "done");
  EXPECT_EQ(lookedAt(p), "no work");
  EXPECT_FALSE(needsWork(p));

  appdata_test::handOver(tmp.path());
  appdata_test::lockAway(p.stateDir);
  EXPECT_EQ(appdata_test::asUnprivileged([&] { return lookedAt(p); }),
            "couldn't look: couldn't read the folder " + p.stateDir);
  EXPECT_EQ(appdata_test::asUnprivileged([&] { return std::to_string(needsWork(p)); }), "1");

  // The staging folder, below a folder that can't be entered.
  const Places hidden{p.userDir, p.backupDir, tmp / "open", tmp / "shut/Staging", ""};
  put(hidden.stateDir + "/backup-before-0.7.0.txt", "done");
  put(tmp / "shut/x", "x");
  appdata_test::handOver(tmp / "open");
  appdata_test::lockAway(tmp / "shut");
  EXPECT_EQ(appdata_test::asUnprivileged([&] { return lookedAt(hidden); }),
            "couldn't look: the staging folder can't be read");

  // A backup cut off part way is no work of its own, so a backup folder that
  // can't be read doesn't keep the answer from being told.
  const Places shutBackups{p.userDir, tmp / "shut", tmp / "open", tmp / "Staging", ""};
  EXPECT_EQ(appdata_test::asUnprivileged([&] { return lookedAt(shutBackups); }), "no work");
}

}  // namespace
}  // namespace appdata
