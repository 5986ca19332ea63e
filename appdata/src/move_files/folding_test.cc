// SPDX-License-Identifier: MIT
// Staging and importing on a file system that folds names as the phone's
// does: "SETTINGS.TXT", "settings.txt" and a decomposed "é" name one file.
// The folding file system is the project's own (tests/testfs), mounted for
// each test; the old app's folder, where the move files are made, stays on
// the case-sensitive temporary folder, so a move can hold names that fold
// together.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal.h"
#include "test_mount.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;
using Files = std::vector<std::pair<std::string, std::string>>;

namespace {

const std::string kCafeComposed = "caf\xc3\xa9";     // "café", é as one character
const std::string kCafeDecomposed = "cafe\xcc\x81";  // e followed by the combining accent
const std::string kKelvin = "\xe2\x84\xaa";          // KELVIN SIGN, which folds to "k"

using appdata_test::card;

class Folding : public WithTempDir {
 protected:
  void SetUp() override {
    mount_.reset(new TestMount(tmp.path(), kFolding));
    if (!mount_->unavailable().empty()) GTEST_SKIP() << mount_->unavailable();
    p = placesBelow(mount_->root());
    put(p.stateDir + "/backup-before-0.7.0.txt", "made earlier");
  }
  void TearDown() override { mount_.reset(); }

  // A move file of `files`, made from a folder on the case-sensitive side.
  std::string moveOf(const Files& files) {
    const std::string old = tmp / ("old-" + std::to_string(++moves_));
    fs::create_directories(old);
    for (const auto& [name, content] : files) put(old + "/" + name, content);
    const std::string move = tmp / ("move-" + std::to_string(moves_) + ".zip");
    std::string err;
    EXPECT_TRUE(appdata::writeMoveArchive(old, "eu", move, nullptr, err)) << err;
    return move;
  }
  std::string start() {
    testing::internal::CaptureStdout();
    const std::string said = appdata::atStart(p);
    testing::internal::GetCapturedStdout();
    return said;
  }

  std::unique_ptr<TestMount> mount_;
  appdata::Places p;
  int moves_ = 0;
};

// The file system under test folds as the phone's does; every other test
// here relies on it.
TEST_F(Folding, TheFileSystemTakesEverySpellingAsOneName) {
  put(p.userDir + "/Settings.txt", "volume=3\n");
  EXPECT_TRUE(appdata::sameFile(p.userDir + "/Settings.txt", p.userDir + "/SETTINGS.TXT"));
  EXPECT_EQ(slurp(p.userDir + "/settings.txt"), "volume=3\n");
  put(p.userDir + "/" + kCafeComposed + ".dat", "x");
  EXPECT_TRUE(appdata::sameFile(p.userDir + "/" + kCafeComposed + ".dat",
                                p.userDir + "/" + kCafeDecomposed + ".DAT"));
  put(p.userDir + "/pack_cache", "k");
  EXPECT_TRUE(
      appdata::sameFile(p.userDir + "/pack_cache", p.userDir + "/pac" + kKelvin + "_cache"));
  // Case-preserving: the folder lists the first spelling.
  EXPECT_EQ(appdata::listUserFiles(p.userDir),
            (std::vector<std::string>{"Settings.txt", kCafeComposed + ".dat"}));
}

TEST_F(Folding, StagingRefusesNamesThatLandOnOneFileNamingBoth) {
  struct Case {
    const char* what;
    Files files;
    std::string reason;
  };
  const Case cases[] = {
      {"names in two cases",
       {{"saves/Slot2.dat", "two"}, {"saves/slot2.dat", "TWO"}},
       "the move file has saves/Slot2.dat and saves/slot2.dat, which are one name on this device"},
      {"composed and decomposed accents",
       {{"saves/" + kCafeComposed + ".dat", "one"}, {"saves/" + kCafeDecomposed + ".dat", "two"}},
       "the move file has saves/" + kCafeDecomposed + ".dat and saves/" + kCafeComposed +
           ".dat, which are one name on this device"},
      {"folders in two cases",
       {{"SAVES/slot1.dat", "one"}, {"saves/SLOT1.DAT", "two"}},
       "the move file has SAVES/slot1.dat and saves/SLOT1.DAT, which are one name on this device"},
      {"a file and a folder of one name",
       {{"Saves/a.dat", "in a folder"}, {"saves", "a file"}},
       "the move file has Saves/a.dat and saves, which need saves to be a file and a folder at "
       "once"},
  };
  put(p.userDir + "/keep.txt", "mine");
  const auto user = snapshot(p.userDir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string move = moveOf(c.files);
    appdata::Staged staged;
    std::string err;
    EXPECT_FALSE(appdata::stageImport(p, move, staged, err));
    EXPECT_EQ(err, c.reason);
    EXPECT_FALSE(exists(p.stagingDir));
    EXPECT_EQ(snapshot(p.userDir), user);
  }
}

// A file and a folder of one name clash on any file system, folding or not.
TEST(Clashes, AFileAndAFolderOfOneNameAreRefusedEverywhere) {
  TempDir dir;
  const appdata::Places p = placesBelow(dir.path());
  // The writer can't make such a folder, so the move file is built by hand.
  const std::string manifest = "quillory-move 1\nfrom jp\n" + appdata::sha256Bytes("f", 1) +
                               " 1 x\n" + appdata::sha256Bytes("g", 1) + " 1 x/y\n";
  std::string err;
  ASSERT_TRUE(appdata::writeZip(
      dir / "move.zip", {}, {{"quillory-move.txt", manifest}, {"Saves/x", "f"}, {"Saves/x/y", "g"}},
      err))
      << err;
  appdata::Staged staged;
  EXPECT_FALSE(appdata::stageImport(p, dir / "move.zip", staged, err));
  EXPECT_EQ(err, "the move file has x and x/y, which need x to be a file and a folder at once");
  EXPECT_FALSE(exists(p.stagingDir));
}

TEST_F(Folding, EveryRuleAppliesToEverySpellingOfItsName) {
  // Left out under any spelling: none of these is staged or counted.
  const Files leftOut = {
      {"IMGUI.INI", "window=1\n"},    {"VNT_DISC/game.bin", "disc"},
      {"Cache/x.bin", "cached"},      {"pac" + kKelvin + "_cache/p.bin", "cached"},
      {"Flight_Record_2.bin", "own"}, {"MEMORY_RECORD", "own"},
      {"Dawn_Cache.db-wal", "own"},   {".Quillory-old/f", "own"},
      {"REMAKE/m.bin", "own"},        {"slot.PART", "unfinished"},
  };
  Files files = leftOut;
  files.push_back({"saves/slot1.dat", "slot one"});
  appdata::Staged staged;
  std::string err;
  ASSERT_TRUE(appdata::stageImport(p, moveOf(files), staged, err)) << err;
  EXPECT_EQ(staged.fileCount, 1);
  EXPECT_EQ(snapshot(p.stagingDir), (Files{{"saves/slot1.dat", "slot one"}}));

  // The settings under another spelling are checked as the settings.
  EXPECT_FALSE(
      appdata::stageImport(p, moveOf({{"SETTINGS.TXT", "volume=3\n=oops\n"}}), staged, err));
  EXPECT_EQ(err, "a file to move doesn't look right: settings.txt has a line that isn't a setting");
  EXPECT_FALSE(exists(p.stagingDir));
}

TEST(CaseSensitive, OtherSpellingsOfRuleNamesAreOrdinaryFiles) {
  TempDir dir;
  const appdata::Places p = placesBelow(dir.path());
  put(dir / "old/SETTINGS.TXT", "not a settings file here\n");
  put(dir / "old/IMGUI.INI", "an ordinary file here");
  put(dir / "old/Cache/x.bin", "an ordinary folder here");
  std::string err;
  ASSERT_TRUE(appdata::writeMoveArchive(dir / "old", "jp", dir / "move.zip", nullptr, err)) << err;
  appdata::Staged staged;
  ASSERT_TRUE(appdata::stageImport(p, dir / "move.zip", staged, err)) << err;
  EXPECT_EQ(staged.fileCount, 3);
  EXPECT_EQ(snapshot(p.stagingDir), (Files{{"Cache/x.bin", "an ordinary folder here"},
                                           {"IMGUI.INI", "an ordinary file here"},
                                           {"SETTINGS.TXT", "not a settings file here\n"}}));
}

TEST_F(Folding, TheDiscListUnderAnotherSpellingIsFilteredAndMerged) {
  put(p.userDir + "/library.txt", "/discs/mine.iso\n/discs/shared.iso\n");
  put(p.userDir + "/saves/slot1.dat", "mine");
  const std::string move = moveOf({
      {"Library.txt", "~/Documents/discs/old.iso\n/discs/shared.iso\n/discs/theirs.iso\n"},
      {"saves/SLOT1.dat", "theirs"},
      {"saves/new.dat", "new"},
  });
  appdata::Staged staged;
  std::string err;
  ASSERT_TRUE(appdata::stageImport(p, move, staged, err)) << err;
  // The differing save counts as a conflict whatever its spelling; the list never does.
  EXPECT_EQ(staged.conflicts, (std::vector<std::string>{"saves/SLOT1.dat"}));
  ASSERT_TRUE(appdata::requestImport(p, staged, false, err)) << err;
  const std::string said = start();
  EXPECT_EQ(said.rfind("Moved your Quillory (EU) saves and settings here", 0), 0u) << said;
  EXPECT_EQ(slurp(p.userDir + "/library.txt"),
            "/discs/mine.iso\n/discs/shared.iso\n/discs/theirs.iso\n");
  EXPECT_EQ(slurp(p.userDir + "/saves/slot1.dat"), "mine") << "\"use mine\" kept the user's save";
  EXPECT_EQ(slurp(p.userDir + "/saves/new.dat"), "new");
  EXPECT_EQ(appdata::discsLeftBehind(), 1);
  EXPECT_FALSE(exists(p.stagingDir));
}

TEST_F(Folding, AFolderWhereAFileGoesIsFoundUnderAnySpelling) {
  put(p.userDir + "/SAVES/SLOT2.DAT/kept.txt", "a folder");
  appdata::Staged staged;
  std::string err;
  EXPECT_FALSE(appdata::stageImport(p, moveOf({{"saves/slot2.dat", "two"}}), staged, err));
  EXPECT_EQ(err, "saves/slot2.dat can't go into the user folder, where a folder has its name");
  EXPECT_FALSE(exists(p.stagingDir));
}

TEST_F(Folding, AFolderOfNonAsciiAndMixedCaseNamesMakesTheRoundTrip) {
  const Files source = {
      {"Caf\xc3\xa9/Cr\xc3\xa8me Br\xc3\xbbl\xc3\xa9\x65.dat", "composed"},
      {"Mixed/CaSe/File.TXT", "mixed case"},
      {"Saves/\xc3\x9cnic\xc3\xb6\x64\x65 Slot.gci", card('u')},
      {"d\xc3\xa9"
       "compos\xc3\xa9/" +
           kCafeDecomposed + ".sav",
       "decomposed"},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e/\xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96.dat", "japanese"},
      {"emoji \xf0\x9f\x8e\xae.sav", "emoji"},
      {"settings.txt", "volume=3\n"},
  };
  // The old app's folder is on the folding file system too.
  const std::string old = mount_->root() + "/Old";
  for (const auto& [name, content] : source) put(old + "/" + name, content);
  const auto before = snapshot(old);
  std::int32_t count = 0;
  std::string err;
  ASSERT_TRUE(appdata::writeMoveArchive(old, "jp", tmp / "move.zip", &count, err)) << err;
  EXPECT_EQ(count, static_cast<std::int32_t>(source.size()));
  appdata::Staged staged;
  ASSERT_TRUE(appdata::stageImport(p, tmp / "move.zip", staged, err)) << err;
  EXPECT_EQ(staged.fileCount, count);
  ASSERT_TRUE(appdata::requestImport(p, staged, true, err)) << err;
  const std::string said = start();
  EXPECT_EQ(said.rfind("Moved your Quillory (JP) saves and settings here (7 files", 0), 0u) << said;
  EXPECT_EQ(snapshot(p.userDir), before);
}

// A backup made where case and composition matter, restored here: names
// that fold together are refused before anything is moved, as staging
// refuses them, never restored with one of them lost.
TEST_F(Folding, ARestoreRefusesNamesThatFoldTogether) {
  struct Case {
    const char* what;
    Files entries;
    std::string clash;
  };
  const Case cases[] = {
      {"case",
       {{"Saves/a.dat", "lower"}, {"Saves/A.dat", "upper"}},
       "the backup has a.dat and A.dat, which are one name on this device"},
      {"composition",
       {{"Saves/" + kCafeComposed + ".dat", "composed"},
        {"Saves/" + kCafeDecomposed + ".dat", "decomposed"}},
       "the backup has " + kCafeComposed + ".dat and " + kCafeDecomposed +
           ".dat, which are one name on this device"},
      {"a file and a folder",
       {{"Saves/saves", "a file"}, {"Saves/SAVES/slot1.dat", "in a folder"}},
       "the backup has saves and SAVES/slot1.dat, which need SAVES to be a file and a folder at "
       "once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(p.backupDir);
    fs::remove_all(p.userDir);
    put(p.userDir + "/a.dat", "mine");
    const auto userBefore = snapshot(p.userDir);
    const std::string name = "quillory-backup-20261201-000000-manual.zip";
    const std::string made = tmp / "made.zip";  // on the case-sensitive side
    std::string err;
    ASSERT_TRUE(appdata::writeZip(made, {}, c.entries, err)) << err;
    fs::create_directories(p.backupDir);
    fs::copy_file(made, p.backupDir + "/" + name);
    ASSERT_TRUE(appdata::requestRestore(p, name, err)) << err;
    const std::string said = start();
    EXPECT_EQ(said.rfind("Nothing was restored: " + c.clash + " (what was there is also in ", 0),
              0u)
        << said;
    EXPECT_EQ(snapshot(p.userDir), userBefore);
    EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
    EXPECT_FALSE(exists(p.stagingDir));
  }
}

}  // namespace
