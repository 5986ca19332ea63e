// SPDX-License-Identifier: MIT
// No step holds every start for good: a start killed in the same step at
// every launch (a watchdog during a long backup) is let past it after three,
// and so is a journal that turns every start back. What is set aside is
// kept, and the sentence names it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"
#include "startup_fixtures.h"
#include "test_util.h"

namespace appdata {
namespace {

namespace fs = std::filesystem;
using appdata_test::exists;
using appdata_test::kFirstStartMarker;
using appdata_test::put;
using appdata_test::regularFilesIn;
using appdata_test::slurp;
using appdata_test::snapshot;
using appdata_test::Startup;

// A start killed where it writes a backup, as a launch watchdog kills a
// start that takes too long: in a child process that may write no file past
// 64 KiB, the first write past it raises SIGXFSZ, whose handler sends the
// process SIGKILL. The user folder holds a file larger than that.
constexpr rlim_t kWriteLimit = 64 * 1024;

void killedForWritingTooMuch(int) { ::raise(SIGKILL); }

class BoundedStarts : public Startup {
 protected:
  void SetUp() override {
    Startup::SetUp();
    mine("big.dat", std::string(4 * kWriteLimit, 'b'));
  }
  // Runs a start in a child process; true when it died of SIGKILL while
  // the count of `step` stood at one more than before.
  bool startKilledIn(std::string_view step) {
    const int before = attemptsAt(p, step);
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
      std::signal(SIGXFSZ, killedForWritingTooMuch);
      const rlimit limit{kWriteLimit, kWriteLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      testing::internal::CaptureStdout();
      atStart(p);
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && attemptsAt(p, step) == before + 1;
  }
};

// Reproduced: a start killed in its first-start backup at every launch made
// a fresh backup at each and never got further.
TEST_F(BoundedStarts, AFirstBackupCutOffAtThreeStartsIsNoLongerMadeAtLaunch) {
  mine("a.gci", "mine");
  for (int i = 0; i < kStartsPerStep; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(startKilledIn(steps::kFirstBackup));
    EXPECT_FALSE(exists(p.stateDir + kFirstStartMarker));
  }
  const auto before = snapshot(p.userDir);
  EXPECT_EQ(start(),
            "Quillory's backup of your saves before the update was cut off at three starts in a "
            "row, so the start no longer makes it. Your saves are unchanged, and every import and "
            "restore still backs them up first.");
  // Never tried at a start again: no failure is more final.
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::failed});
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_TRUE(exists(p.stateDir + kFirstStartMarker));
  EXPECT_FALSE(exists(p.stateDir + "/attempts.txt"));
  EXPECT_EQ(start(), "");
  EXPECT_FALSE(needsWork(p));
}

// A start that dies only sometimes starts its count again once one gets past.
TEST_F(BoundedStarts, AStartThatGetsPastTheStepForgetsItsCount) {
  mine("a.gci", "mine");
  ASSERT_TRUE(startKilledIn(steps::kFirstBackup));
  ASSERT_TRUE(startKilledIn(steps::kFirstBackup));
  EXPECT_EQ(start(), "");
  EXPECT_EQ(regularFilesIn(p.backupDir).size(), 1u);
  EXPECT_FALSE(exists(p.stateDir + "/attempts.txt"));
}

// An import killed at every launch (its backup, say) is set aside after three
// starts, kept under a name of its own; the folders are as they were and the
// next import works.
TEST_F(BoundedStarts, AnImportCutOffAtThreeStartsIsSetAside) {
  firstStartDone();
  mine("a.txt", "mine");
  put(tmp.path() + "/old/a.txt", "moved");
  put(tmp.path() + "/old/b.txt", "moved too");
  const std::string move = tmp.path() + "/move.zip";
  std::string err;
  ASSERT_TRUE(writeMoveArchive(tmp.path() + "/old", "eu", move, nullptr, err)) << err;
  Staged staged;
  ASSERT_TRUE(stageImport(p, move, staged, err)) << err;
  ASSERT_TRUE(requestImport(p, staged, true, err)) << err;
  const std::string request = slurp(p.stateDir + "/import.txt");

  for (int i = 0; i < kStartsPerStep; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(startKilledIn(steps::kImport));
  }
  const auto before = snapshot(p.userDir);
  const std::string keptAs = p.stateDir + "/set-aside-import.txt";
  EXPECT_EQ(start(),
            "The import was cut off at three starts in a row, so its request is set aside "
            "as " +
                keptAs +
                " and nothing was moved; your saves are as they were. Import the move "
                "file again, and keep Quillory open until it is done.");
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::failed});
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_EQ(slurp(keptAs), request);
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  EXPECT_EQ(start(), "");

  ASSERT_TRUE(stageImport(p, move, staged, err)) << err;
  ASSERT_TRUE(requestImport(p, staged, true, err)) << err;
  start();
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::changed}) << said.sentence();
  EXPECT_EQ(slurp(user("b.txt")), "moved too");
}

// A journal that turns every start back (written for places it can't be
// carried out in) holds no start after the third: then it is set aside as
// it is, and the start does the rest of its work.
TEST_F(BoundedStarts, AJournalThatTurnsThreeStartsBackIsSetAside) {
  mine("a.gci", "mine");
  const std::string text = "quillory-journal 2\nM @staging/../x\t@user/a.gci\ncommit\n";
  put(p.stateDir + "/journal.txt", text);
  const std::string refusal =
      "A change to your data can't be carried out: its journal names a file outside Quillory's "
      "folders. It is kept, and nothing else was changed at this start.";
  EXPECT_EQ(start(), refusal);
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::keptForLater});
  EXPECT_EQ(start(), refusal);
  EXPECT_TRUE(regularFilesIn(p.backupDir).empty());
  const std::string keptAs = p.stateDir + "/set-aside-journal.txt";
  EXPECT_EQ(start(),
            "A change to your data couldn't be carried out at three starts in a row, so "
            "its journal is set aside as " +
                keptAs +
                ", as it was, and this start went on without it. Your saves are as far "
                "as that change got; if they look wrong, restore the backup made before "
                "it.");
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::failed});
  EXPECT_EQ(slurp(keptAs), text);
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  // The rest of the work was done: the first start's backup.
  EXPECT_EQ(regularFilesIn(p.backupDir).size(), 1u);
  EXPECT_EQ(slurp(user("a.gci")), "mine");
  EXPECT_EQ(start(), "");
  EXPECT_FALSE(exists(p.stateDir + "/attempts.txt"));
}

// A journal whose fields lead outside their places can never be carried out.
// When the starts it turns back can't be counted (the count's file can't be
// written, or is someone else's), it is set aside at the first, not
// refused at every start for good.
TEST_F(BoundedStarts, AJournalOutsideItsPlacesIsSetAsideAtOnceWhenStartsCantBeCounted) {
  const std::string text = "quillory-journal 2\nM @staging/../x\t@user/a.gci\ncommit\n";
  for (const char* blocker : {"/attempts.txt.part/in the way", "/attempts.txt"}) {
    SCOPED_TRACE(blocker);
    std::filesystem::remove_all(p.stateDir);
    mine("a.gci", "mine");
    put(p.stateDir + blocker, "someone else's");
    put(p.stateDir + "/journal.txt", text);
    const std::string keptAs = p.stateDir + "/set-aside-journal.txt";
    const std::string said = start();
    EXPECT_EQ(said.rfind("A change to your data can't be carried out: its journal names a file "
                         "outside Quillory's folders, so it is set aside as " +
                             keptAs + ", as it was, and this start went on without it.",
                         0),
              0u)
        << said;
    EXPECT_EQ(kinds().front(), Kind::failed);
    EXPECT_EQ(slurp(keptAs), text);
    EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
    EXPECT_EQ(slurp(user("a.gci")), "mine");
  }
}

// The count is a state file like the others: a file of someone else's at
// its name is neither trusted nor written over.
TEST_F(BoundedStarts, AFileOfSomeoneElsesAtTheCountsNameIsLeftAlone) {
  mine("a.gci", "mine");
  put(p.stateDir + "/attempts.txt", "first-backup 9\n");
  EXPECT_EQ(attemptsAt(p, steps::kFirstBackup), 0);
  EXPECT_EQ(countAttempt(p, steps::kFirstBackup), 0);
  EXPECT_EQ(start(), "");
  EXPECT_EQ(regularFilesIn(p.backupDir).size(), 1u);
  EXPECT_EQ(slurp(p.stateDir + "/attempts.txt"), "first-backup 9\n");
}

}  // namespace
}  // namespace appdata
