// SPDX-License-Identifier: MIT
// An interrupted backup leaves no ".part" file in the backup folder: its
// space is taken whole up front, and only the next start would free it.

#include <signal.h>

#include <cstring>
#include <string>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

// Starts `args` on a bulky user folder, interrupts it with `sig` once the
// ".part" file of a backup labelled `label` stands in the backup folder, and
// checks that it ended by that signal.
void interruptOnceAPartIsThere(const std::vector<std::string>& args, const std::string& root,
                               const std::string& label, int sig) {
  pid_t pid = startProgram(args, root);
  ASSERT_GT(pid, 0);
  const bool caught = waitWhileRunning(pid, [&] {
    for (const std::string& name : namesHolding(root + "/Backups", ".part")) {
      if (name.find(label) != std::string::npos) return true;
    }
    return false;
  });
  if (caught) kill(pid, sig);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(caught) << "the work ended before its .part file was seen";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
}

TEST_F(Cli, AnInterruptedBackupLeavesNoPartFile) {
  bulkyFolder(tmp / "Saves");
  // Someone else's ".part" from before is the next start's to judge.
  put(tmp / "Backups/quillory-backup-20261201-080000-old.zip.part", "from before");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    interruptOnceAPartIsThere({"--root", tmp.path(), "backup", "nightly"}, tmp.path(), "nightly",
                              sig);
    EXPECT_EQ(namesHolding(tmp / "Backups", ".part"),
              std::vector<std::string>{"quillory-backup-20261201-080000-old.zip.part"});
    EXPECT_TRUE(namesHolding(tmp / "Backups", "nightly").empty());
  }
  // Uninterrupted, the backup is made and nothing of the watch stays.
  Outcome made = withRoot({"backup", "nightly"});
  EXPECT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_EQ(namesHolding(tmp / "Backups", "nightly").size(), 1u);
}

TEST_F(Cli, AnInterruptedStartLeavesNoPartFileOfItsBackup) {
  bulkyFolder(tmp / "Saves");
  interruptOnceAPartIsThere({"--root", tmp.path(), "start"}, tmp.path(), "before-0.7.0", SIGINT);
  EXPECT_TRUE(namesHolding(tmp / "Backups", ".part").empty());
  // The first start's backup is made at the next start.
  Outcome next = withRoot({"start"});
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_TRUE(exists(tmp / "State/backup-before-0.7.0.txt"));
}

}  // namespace
