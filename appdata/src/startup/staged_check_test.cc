// SPDX-License-Identifier: MIT
// What enters the user folder is what was checked: staged files changed,
// removed, added or made links between staging and the start stop the import,
// and a restore's unpacked files are checked against the backup again.
#include "startup/staged_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundations/crc32.h"
#include "internal.h"
#include "startup_fixtures.h"
#include "test_util.h"

namespace appdata {
namespace {

namespace fs = std::filesystem;
using appdata_test::exists;
using appdata_test::put;
using appdata_test::slurp;
using appdata_test::snapshot;
using appdata_test::Startup;

const char kPickAgain[] = "; nothing was moved. Pick the move file again.";

std::uint32_t crc32Of(const std::string& bytes) {
  return crc32Update(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

class StagedCheck : public Startup {
 protected:
  // Exports three files from the old app's folder, stages them and asks for
  // them to come in at the next start.
  void stageThree() {
    put(tmp / "old/saves/slot1.dat", "old slot one");
    put(tmp / "old/saves/slot2.dat", "old slot two");
    put(tmp / "old/settings.txt", "volume=7\n");
    std::string err;
    ASSERT_TRUE(writeMoveArchive(tmp / "old", "jp", tmp / "move.zip", nullptr, err)) << err;
    Staged staged;
    ASSERT_TRUE(stageImport(p, tmp / "move.zip", staged, err)) << err;
    ASSERT_TRUE(requestImport(p, staged, true, err)) << err;
  }
};

// Each change made to the staged files after staging checked them: nothing
// comes in, the sentence names the file and what to do, and the request goes
// with the staging folder.
TEST_F(StagedCheck, AStagedFileChangedAfterStagingStopsTheImport) {
  struct Case {
    const char* what;
    std::function<void(const std::string& staging, const std::string& outside)> change;
    std::string said;
  };
  const Case cases[] = {
      {"removed",
       [](const std::string& s, const std::string&) { fs::remove(s + "/saves/slot2.dat"); },
       "The staged file saves/slot2.dat is gone since it was checked"},
      {"rewritten, same size",
       [](const std::string& s, const std::string&) {
         put(s + "/saves/slot2.dat", "new slot two");
       },
       "The staged file saves/slot2.dat changed after it was checked"},
      {"cut shorter",
       [](const std::string& s, const std::string&) { fs::resize_file(s + "/settings.txt", 3); },
       "The staged file settings.txt changed after it was checked"},
      {"made a link to the same bytes outside",
       [](const std::string& s, const std::string& outside) {
         fs::copy_file(s + "/saves/slot1.dat", outside + "/slot1.dat");
         fs::remove(s + "/saves/slot1.dat");
         fs::create_symlink(outside + "/slot1.dat", s + "/saves/slot1.dat");
       },
       "The staged file saves/slot1.dat is a link or no plain file since it was checked"},
      {"a folder on its way made a link",
       [](const std::string& s, const std::string& outside) {
         fs::rename(s + "/saves", outside + "/saves");
         fs::create_symlink(outside + "/saves", s + "/saves");
       },
       "The staged file saves/slot1.dat is a link or no plain file since it was checked"},
      {"one added", [](const std::string& s, const std::string&) { put(s + "/extra.dat", "x"); },
       "The staged file extra.dat was added after the files were checked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp.path());
    fs::create_directories(tmp.path());
    put(p.stateDir + appdata_test::kFirstStartMarker, "made earlier");
    put(user("saves/slot1.dat"), "mine");
    stageThree();
    const std::string outside = tmp / "outside";
    fs::create_directories(outside);
    c.change(p.stagingDir, outside);
    const auto userBefore = snapshot(p.userDir);

    EXPECT_EQ(start(), c.said + kPickAgain);
    EXPECT_EQ(snapshot(p.userDir), userBefore);
    EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.stagingDir)));
    EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
    EXPECT_EQ(start(), "");
    EXPECT_EQ(snapshot(p.userDir), userBefore);
  }
}

// Unchanged, the same files come in, each checked as it entered.
TEST_F(StagedCheck, UnchangedStagedFilesComeIn) {
  firstStartDone();
  stageThree();
  const std::string message = start();
  EXPECT_EQ(message, moved("JP", 3, backupNamed("before-move-from-jp")));
  EXPECT_EQ(slurp(user("saves/slot2.dat")), "old slot two");
}

// A staging folder that is gone, or whose record is, is no move that found
// nothing: the sentence says so, and the request goes (no start can do more).
TEST_F(StagedCheck, StagedFilesOrTheirRecordGoneSayWhat) {
  firstStartDone();
  stageThree();
  fs::remove_all(p.stagingDir);
  EXPECT_EQ(start(),
            "The staged files are gone (the staging folder isn't there); nothing was moved. Pick "
            "the move file again.");
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));

  stageThree();
  fs::remove(p.stagingDir + "/.quillory-staged.txt");
  EXPECT_EQ(start(),
            "The record of the staged files is gone, so they can't be checked; nothing was moved. "
            "Pick the move file again.");
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  EXPECT_TRUE(snapshot(p.userDir).empty());
}

// A staged file that can't be read now may be at the next start: the import
// waits for it, keeping its request and staged files.
TEST_F(StagedCheck, AStagedFileThatCantBeReadWaits) {
  firstStartDone();
  stageThree();
  appdata_test::handOver(tmp.path());
  ::chmod((p.stagingDir + "/settings.txt").c_str(), 0);
  EXPECT_EQ(appdata_test::startAsUnprivileged(p),
            "Nothing was moved: the staged settings.txt can't be read (permission denied). It is "
            "tried again at the next start.");
  EXPECT_TRUE(exists(p.stateDir + "/import.txt"));
  fs::permissions(p.stagingDir + "/settings.txt", fs::perms::owner_read | fs::perms::owner_write);
  const std::string message = start();
  EXPECT_EQ(message, moved("JP", 3, backupNamed("before-move-from-jp")));
}

// What a restore unpacked is checked against the backup's sizes and CRC-32s.
TEST_F(StagedCheck, UnpackedFilesAreCheckedAgainstTheBackup) {
  const std::string dir = tmp / "unpacked";
  put(dir + "/a.dat", "alpha");
  put(dir + "/sub/b.dat", "beta");
  const std::vector<UnpackedFile> files = {{"a.dat", 5, crc32Of("alpha")},
                                           {"sub/b.dat", 4, crc32Of("beta")}};
  EXPECT_EQ(checkUnpackedFiles(dir, files).outcome, FileCheck::same);

  put(dir + "/a.dat", "alphA");
  CheckResult result = checkUnpackedFiles(dir, files);
  EXPECT_EQ(result.outcome, FileCheck::changed);
  EXPECT_EQ(result.what, ReasonCode::checkedFileChanged);
  EXPECT_EQ(result.file, "a.dat");

  put(dir + "/a.dat", "alpha");
  fs::remove(dir + "/sub/b.dat");
  fs::create_symlink(tmp / "elsewhere", dir + "/sub/b.dat");
  result = checkUnpackedFiles(dir, files);
  EXPECT_EQ(result.what, ReasonCode::checkedFileNotPlain);
  EXPECT_EQ(result.file, "sub/b.dat");
}

}  // namespace
}  // namespace appdata
