// SPDX-License-Identifier: MIT
// Requests for the next start: the import request made for the staged move
// alone, the restore request, and the import marker's path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "move_fixtures.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;

namespace {

// Asks three times for an import, each time with a different staged move, and reads back the whole
// request file, so a wrong order of lines or text left from an earlier request shows up.
TEST_F(MoveFiles, ImportRequestHoldsTheRecordLineByLine) {
  const auto p = places();
  put(p.userDir + "/settings.txt", "volume=3\n");
  const auto mine = snapshot(p.userDir);
  appdata::Staged staged;
  staged.code = "eu";
  staged.fileCount = 12;
  staged.conflicts = {"settings.txt"};
  // requestImport compares the record in the staging folder with the text it builds from `staged`,
  // so the record is laid down again after each change to the struct. With a stale one the call
  // would be refused.
  stagedAs(p, staged);
  // The string form writes `err` only on failure, so a success has to leave this word standing.
  std::string err = "untouched";
  ASSERT_TRUE(appdata::requestImport(p, staged, false, err));
  EXPECT_EQ(err, "untouched");
  EXPECT_EQ(slurp(p.stateDir + "/import.txt"), "from eu\nuse mine\nfiles 12\nC settings.txt\n");

  // A second request replaces the first.
  staged.code = "jp";
  staged.fileCount = 3;
  // A conflict's name runs to the end of its line, so spaces in it need no quoting.
  staged.conflicts = {"saves/slot 1.dat", "z z"};
  stagedAs(p, staged);
  ASSERT_TRUE(appdata::requestImport(p, staged, true, err));
  EXPECT_EQ(slurp(p.stateDir + "/import.txt"),
            "from jp\nuse moved\nfiles 3\nC saves/slot 1.dat\nC z z\n");

  // Without conflicts the loop adds no "C" line. This request is also shorter than the one before,
  // so a write that didn't cut the old text off would leave its tail behind.
  staged.conflicts.clear();
  stagedAs(p, staged);
  ASSERT_TRUE(appdata::requestImport(p, staged, true, err));
  EXPECT_EQ(slurp(p.stateDir + "/import.txt"), "from jp\nuse moved\nfiles 3\n");
  EXPECT_FALSE(exists(p.stateDir + "/import.txt.part"));
  EXPECT_EQ(snapshot(p.userDir), mine);
}

// Two failures at different steps: first the lock can't be had, then the lock and the record are
// fine but the write fails. Each must give its own sentence.
TEST_F(MoveFiles, ImportRequestThatCantBeWrittenSaysSo) {
  auto p = places();
  put(tmp / "blocker", "a file where the state folder should be");
  // A path below a regular file can't be made into a folder. The lock is taken before the record
  // is read, so its reason is the one reported.
  p.stateDir = tmp / "blocker/State";
  appdata::Staged staged;
  staged.code = "jp";
  stagedAs(p, staged);
  std::string err;
  EXPECT_FALSE(appdata::requestImport(p, staged, true, err));
  // Nor can it hold the lock that every change takes first.
  EXPECT_EQ(err, "the state folder " + p.stateDir + " can't be made (not a directory)");
  EXPECT_EQ(slurp(tmp / "blocker"), "a file where the state folder should be");

  // A state folder that holds the lock but can't take the request.
  p = places();
  stagedAs(p, staged);
  // This makes a folder with something in it at the name the request is first written under, so
  // the write fails after all checks before it have passed.
  put(p.stateDir + "/import.txt.part/in the way", "x");
  err.clear();
  EXPECT_FALSE(appdata::requestImport(p, staged, true, err));
  EXPECT_EQ(err, "the move couldn't be written down");
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  appdata::Outcome outcome;
  EXPECT_FALSE(appdata::requestImport(p, staged, true, outcome));
  // A write that goes wrong is `failed`; `refused` is kept for requests turned down by a check,
  // such as staged files that are gone.
  EXPECT_EQ(outcome.kind, appdata::Kind::failed);
  EXPECT_EQ(outcome.reason.code, appdata::ReasonCode::requestImportNotWritten);
}

// The request is made for the move the user was shown. When the staged files
// went in between (a start removed them, another staging replaced them), a
// request would bring in other files than those, or none.
TEST_F(MoveFiles, ImportRequestNeedsTheStagedMoveItWasMadeFor) {
  const auto p = places();
  put(p.userDir + "/settings.txt", "volume=3\n");
  makeMove(header("jp") + fileLine("volume=1\n", "settings.txt"), {{"settings.txt", "volume=1\n"}});
  appdata::Staged first;
  std::string err;
  ASSERT_TRUE(appdata::stageImport(p, move, first, err)) << err;

  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas that capture nothing, so the places and the
    // other archive are handed in as arguments.
    void (*between)(const appdata::Places&, const std::string&);
  };
  const Case cases[] = {
      {"the staging folder was removed",
       [](const appdata::Places& at, const std::string&) { appdata::dropStaging(at); }},
      {"another move was staged",
       [](const appdata::Places& at, const std::string& other) {
         // Staged into a struct of its own, so that `first` still describes the move the user was
         // shown.
         appdata::Staged second;
         std::string why;
         ASSERT_TRUE(appdata::stageImport(at, other, second, why)) << why;
       }},
  };
  const std::string other = tmp / "other.zip";
  makeZip(other,
          {{"quillory-move.txt", header("eu") + fileLine("x", "x.txt")}, {"Saves/x.txt", "x"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before removed or replaced the staged files, so each one starts by staging the
    // first move again.
    ASSERT_TRUE(appdata::stageImport(p, move, first, err)) << err;
    c.between(p, other);
    // With the folder removed there is no record to read; with the other move staged it begins
    // "from eu" where "from jp" is expected. Both end in the same refusal.
    EXPECT_FALSE(appdata::requestImport(p, first, false, err));
    EXPECT_EQ(err, "the staged files aren't there any more (stage the move file again)");
    appdata::Outcome outcome;
    EXPECT_FALSE(appdata::requestImport(p, first, false, outcome));
    EXPECT_EQ(outcome.kind, appdata::Kind::refused);
    EXPECT_EQ(outcome.sentence(), err);
    EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  }
  ASSERT_TRUE(appdata::stageImport(p, move, first, err)) << err;
  appdata::Outcome outcome;
  EXPECT_TRUE(appdata::requestImport(p, first, false, outcome)) << outcome.sentence();
  EXPECT_EQ(outcome.kind, appdata::Kind::changed);
}

TEST_F(MoveFiles, RestoreRequestNamesAnExistingBackup) {
  const auto p = places();
  const std::string name = "quillory-backup-20261220-140502-before-restore.zip";
  put(p.backupDir + "/" + name, "not judged here");
  put(p.backupDir + "/notes.txt", "any regular file will do");
  fs::create_directories(p.backupDir + "/sub");
  put(p.backupDir + "/sub/x.zip", "");
  // A link to a backup, and one to a backup elsewhere: the start would refuse both.
  fs::create_symlink(name, p.backupDir + "/link.zip");
  put(p.userDir + "/elsewhere.zip", "a zip outside the backup folder");
  fs::create_symlink(p.userDir + "/elsewhere.zip", p.backupDir + "/outside.zip");
  put(p.userDir + "/a", "1");
  const auto mine = snapshot(p.userDir);

  // sub/x.zip and the name with a leading slash both lead to regular files, so only the check of
  // the name itself can turn them down. "sub" and the links fail because lstat doesn't report a
  // regular file, and missing.zip because ENOENT counts as missing, not as unreadable.
  for (const std::string& bad : {std::string(), std::string(".."), std::string("sub"),
                                 std::string("sub/x.zip"), std::string("missing.zip"), "/" + name,
                                 std::string("link.zip"), std::string("outside.zip")}) {
    SCOPED_TRACE(bad);
    std::string err;
    EXPECT_FALSE(appdata::requestRestore(p, bad, err));
    EXPECT_EQ(err, "that backup isn't there");
    appdata::Outcome outcome;
    EXPECT_FALSE(appdata::requestRestore(p, bad, outcome));
    EXPECT_EQ(outcome.kind, appdata::Kind::refused);
    EXPECT_EQ(outcome.reason.code, appdata::ReasonCode::requestBackupMissing);
    EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
  }

  std::string err = "untouched";
  ASSERT_TRUE(appdata::requestRestore(p, name, err));
  EXPECT_EQ(err, "untouched");
  EXPECT_EQ(slurp(p.stateDir + "/restore.txt"), name);
  // Neither the ending nor the content of a backup is checked when the request is made. The
  // shorter name must also replace the longer one whole, as the file's entire text is the name.
  ASSERT_TRUE(appdata::requestRestore(p, "notes.txt", err));
  EXPECT_EQ(slurp(p.stateDir + "/restore.txt"), "notes.txt");
  EXPECT_FALSE(exists(p.stateDir + "/restore.txt.part"));
  EXPECT_EQ(snapshot(p.userDir), mine);
}

// A backup folder that can't be read doesn't say the backup isn't there: the
// request fails with the system's reason, and is recorded once it can be read.
TEST_F(MoveFiles, RestoreRequestOfABackupThatCantBeLookedAtSaysWhy) {
  const auto p = places();
  const std::string name = "quillory-backup-20261220-140502-nightly.zip";
  put(p.backupDir + "/" + name, "not judged here");
  appdata_test::handOver(tmp.path());
  appdata_test::lockAway(p.backupDir);
  // Permissions don't bind root, hence the unprivileged call. lstat then fails with neither ENOENT
  // nor ENOTDIR, which makes this a failure carrying the errno. The flag and the sentence are
  // joined into one string to compare both at once.
  EXPECT_EQ(appdata_test::asUnprivileged([&] {
              appdata::Outcome outcome;
              const bool made = appdata::requestRestore(p, name, outcome);
              return std::to_string(made) + " " + outcome.sentence();
            }),
            "0 the backup " + name + " can't be looked at (permission denied)");
  EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
  appdata_test::handOver(p.backupDir);
  EXPECT_EQ(appdata_test::asUnprivileged([&] {
              std::string err;
              // On success `err` stays empty, so the result is "1" alone.
              return std::to_string(appdata::requestRestore(p, name, err)) + err;
            }),
            "1");
  EXPECT_EQ(slurp(p.stateDir + "/restore.txt"), name);
}

TEST_F(MoveFiles, RestoreRequestThatCantBeWrittenSaysSo) {
  auto p = places();
  // The backup is looked for before the lock is taken, so it has to exist here; otherwise the
  // missing backup would be reported instead of the state folder.
  put(p.backupDir + "/b.zip", "");
  put(tmp / "blocker", "x");
  p.stateDir = tmp / "blocker/State";
  std::string err;
  EXPECT_FALSE(appdata::requestRestore(p, "b.zip", err));
  EXPECT_EQ(err, "the state folder " + p.stateDir + " can't be made (not a directory)");

  p = places();
  put(p.backupDir + "/b.zip", "");
  put(p.stateDir + "/restore.txt.part/in the way", "x");
  err.clear();
  EXPECT_FALSE(appdata::requestRestore(p, "b.zip", err));
  EXPECT_EQ(err, "the restore couldn't be written down");
  appdata::Outcome outcome;
  EXPECT_FALSE(appdata::requestRestore(p, "b.zip", outcome));
  EXPECT_EQ(outcome.kind, appdata::Kind::failed);
  EXPECT_EQ(outcome.sentence(), err);
}

TEST_F(MoveFiles, ImportedMarkerIsAPathOnly) {
  const auto p = places();
  EXPECT_EQ(appdata::importedMarker(p, "jp"), p.stateDir + "/imported-jp.txt");
  EXPECT_EQ(appdata::importedMarker(p, "us"), p.stateDir + "/imported-us.txt");
  // Building the path makes nothing on disk, not even the state folder, so a returned path doesn't
  // mean that an import took place.
  EXPECT_FALSE(exists(p.stateDir));
}

}  // namespace
