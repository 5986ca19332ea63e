// SPDX-License-Identifier: MIT
// The space check: sizes as sentences show them, the free space of a file
// system, and every large write refused before it begins on a disk without
// room for it (a small tmpfs), with nothing written and the needs/free
// sentence.
#include "foundations/space.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "internal.h"
#include "small_disk.h"
#include "startup_fixtures.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;

namespace {

// Checks how sizes are worded and that backup, import, move file and restore refuse a write that
// won't fit. sparse() makes large sources that take up no space, a 40 MiB disk is the target, and
// needsFree() builds the expected sentence with the library's own margin and rounding. The disk
// tests then compare the message and check that nothing was left behind. They are skipped where
// the small disk can't be had.
constexpr std::uint64_t kMiB = 1 << 20;

// A file of `size` bytes that takes no disk space; it reads as zeros.
void sparse(const std::string& path, std::uint64_t size) {
  // resize_file only works on a file that exists, so an empty one is put there first.
  put(path, "");
  std::error_code ec;
  fs::resize_file(path, size, ec);
  // An ASSERT leaves only this helper, not the test that called it, and needs a function returning
  // void.
  ASSERT_FALSE(ec) << ec.message();
}

// The one backup in `dir` labelled `label`.
std::string backupNamedIn(const std::string& dir, const std::string& label) {
  for (const std::string& name : regularFilesIn(dir)) {
    if (appdata::endsWith(name, "-" + label + ".zip")) return name;
  }
  // The text can't equal a real backup name, so a failed comparison shows which label was missing.
  return "<none labelled " + label + ">";
}

// What the check says of a write of `bytes` on `disk`: needs, then free.
std::string needsFree(const std::string& subject, std::uint64_t bytes, const SmallDisk& disk) {
  // The free figure is read when this runs, so it matches the library's sentence only while the
  // disk holds what it held during the check. For 60 MiB the need is 62,914,560 + 1,048,576 +
  // 983,040 = 64,946,176 bytes, shown as "65 MB".
  return subject + " needs " + appdata::readableSize(appdata::withMargin(bytes), true) + ", " +
         appdata::readableSize(disk.freeBytes()) + " are free";
}

// Rounding a need up and free space down keeps the sentence from promising room that isn't there.
// Rounding can also carry into the next unit: 999,999 bytes round up to 1000 KB, which must read
// "1 MB", and 99.99 GB rounds up to "100 GB", losing its decimal.
TEST(ReadableSize, DecimalUnitsRoundedUpForANeedAndDownForWhatIsFree) {
  struct Case {
    std::uint64_t bytes;
    const char* up;
    const char* down;
  } cases[] = {
      {0, "0 bytes", "0 bytes"},
      {1, "1 byte", "1 byte"},
      {999, "999 bytes", "999 bytes"},
      {1001, "2 KB", "1 KB"},
      {640'000, "640 KB", "640 KB"},
      {999'999, "1 MB", "999 KB"},
      {812'000'000, "812 MB", "812 MB"},
      {812'000'001, "813 MB", "812 MB"},
      {999'999'999, "1.0 GB", "999 MB"},
      {4'294'967'296, "4.3 GB", "4.2 GB"},
      {45'000'000'000, "45.0 GB", "45.0 GB"},
      {99'990'000'000, "100 GB", "99.9 GB"},
      {120'000'000'000, "120 GB", "120 GB"},
  };
  for (const Case& c : cases) {
    // Both expectations run for every case, so the trace names the byte count that failed.
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(appdata::readableSize(c.bytes, true), c.up);
    EXPECT_EQ(appdata::readableSize(c.bytes, false), c.down);
  }
}

class OnASmallDisk : public WithTempDir {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running.
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
  }
  // The base class is built first, so tmp exists when the disk is made in it, and the disk is torn
  // down before tmp is.
  SmallDisk disk{tmp.path(), 40};
};

TEST_F(OnASmallDisk, FreeSpaceOfANameNotThereYetIsItsFolders) {
  std::uint64_t free = 0;
  // Neither the file nor its two folders exist, so freeSpace() climbs three times before statvfs
  // answers for the root.
  ASSERT_TRUE(appdata::freeSpace(disk.root() + "/not/there/yet.zip", free));
  EXPECT_EQ(free, disk.freeBytes());
  EXPECT_GT(free, 39 * kMiB);
  const auto room = [&](std::uint64_t bytes) {
    return appdata::roomProblem(disk.root() + "/a.zip", bytes, appdata::ReasonCode::roomNeeded);
  };
  // With its margin 30 MiB comes to about 31.5 MiB, which fits in the 39 MiB or more that are
  // free; 60 MiB comes to about 61.9 MiB.
  EXPECT_TRUE(room(30 * kMiB).empty());
  const appdata::Reason noRoom = room(60 * kMiB);
  EXPECT_EQ(noRoom.code, appdata::ReasonCode::roomNeeded);
  EXPECT_EQ(noRoom.text(), needsFree("it", 60 * kMiB, disk));
  // The margin counts: what only just fits without it doesn't.
  EXPECT_FALSE(room(free - 1000).empty());
}

TEST_F(OnASmallDisk, ABackupTooLargeForItIsRefusedUpFrontAndWritesNothing) {
  appdata::Places p = places();
  p.backupDir = disk.root() + "/Backups";
  // Six files of 10 MiB make 60 MiB, more than the whole disk holds.
  for (int i = 0; i < 6; ++i) sparse(p.userDir + "/saves/part" + std::to_string(i), 10 * kMiB);
  put(p.userDir + "/settings.txt", "volume=3\n");
  const std::uint64_t free = disk.freeBytes();

  std::string err;
  EXPECT_EQ(appdata::backup(p, "nightly", err), "");
  // The 1024 bytes stand in for the settings file and headers. 64,946,176 bytes are 53,824 short
  // of 65 MB, so such a small addition leaves the rounded figure alone.
  const std::string needs = needsFree("it", 60 * kMiB + 1024, disk);
  // The margin's 1/64 makes the figure; the few hundred bytes of headers don't.
  EXPECT_EQ(err, needs);
  EXPECT_EQ(disk.freeBytes(), free);
  EXPECT_TRUE(regularFilesIn(p.backupDir).empty());

  // The first start says so, writes no marker and tries again next time.
  std::string message;
  stdoutOf([&] { message = appdata::atStart(p); });
  EXPECT_EQ(message, "Quillory couldn't back up your saves before the update: " + needs +
                         ". Nothing was changed. Free some space; it tries again at the next "
                         "start.");
  // A marker written here would end the retries, so its absence and needsWork() are checked
  // together.
  EXPECT_FALSE(exists(p.stateDir + kFirstStartMarker));
  EXPECT_TRUE(regularFilesIn(p.backupDir).empty());
  EXPECT_TRUE(appdata::needsWork(p));

  // With room, the same start makes it.
  p.backupDir = tmp / "Backups";
  // Only the backup folder changes, which shows that the refused start left nothing in the way of
  // the next one.
  stdoutOf([&] { message = appdata::atStart(p); });
  EXPECT_EQ(message, "");
  EXPECT_EQ(regularFilesIn(p.backupDir).size(), 1u);
}

TEST_F(OnASmallDisk, AnImportWhoseBackupDoesntFitMovesNothing) {
  appdata::Places p = places();
  p.backupDir = disk.root() + "/Backups";
  // With the marker in place the start isn't a first one, so the refusal comes from the import's
  // own backup.
  put(p.stateDir + kFirstStartMarker, "made earlier");
  sparse(p.userDir + "/saves/big.dat", 50 * kMiB);
  put(tmp / "old/settings.txt", "volume=7\n");
  std::string err;
  // Writing, staging and requesting must all succeed, so that the only thing left to fail is the
  // backup at the start.
  ASSERT_TRUE(appdata::writeMoveArchive(tmp / "old", "jp", tmp / "move.zip", nullptr, err)) << err;
  appdata::Staged staged;
  ASSERT_TRUE(appdata::stageImport(p, tmp / "move.zip", staged, err)) << err;
  ASSERT_TRUE(appdata::requestImport(p, staged, true, err)) << err;

  std::string message;
  stdoutOf([&] { message = appdata::atStart(p); });
  EXPECT_EQ(message, "Nothing was moved: the backup that comes first couldn't be made (" +
                         needsFree("it", 50 * kMiB + 1024, disk) +
                         "). Free some space and import again.");
  EXPECT_FALSE(exists(p.userDir + "/settings.txt"));
  EXPECT_TRUE(regularFilesIn(p.backupDir).empty());
}

TEST_F(OnASmallDisk, AMoveFileTooLargeForItIsNeitherWrittenNorHashed) {
  sparse(tmp / "old/saves/a.dat", 30 * kMiB);
  sparse(tmp / "old/saves/b.dat", 30 * kMiB);
  const std::string out = disk.root() + "/move.zip";
  const std::uint64_t free = disk.freeBytes();
  // The count starts at a value no archive could give, so finding -1 afterwards shows it was never
  // set.
  std::int32_t count = -1;
  std::string err;
  EXPECT_FALSE(appdata::writeMoveArchive(tmp / "old", "jp", out, &count, err));
  // Only the start and the free figure are compared, which leaves the exact need open.
  EXPECT_EQ(err.substr(0, 9), "it needs ");
  EXPECT_NE(err.find(appdata::readableSize(free) + " are free"), std::string::npos) << err;
  EXPECT_EQ(count, -1);
  EXPECT_FALSE(exists(out));
  // The unfinished file under its temporary name must be gone too, not just the final one.
  EXPECT_FALSE(exists(out + ".part"));
}

TEST_F(OnASmallDisk, StagingWithoutRoomToUnpackLeavesNoStagingFolder) {
  // The staged files are renamed into the user folder: both on the small disk.
  appdata::Places p = places();
  p.userDir = disk.root() + "/Saves";
  p.stagingDir = disk.root() + "/Staging";
  fs::create_directories(p.userDir);
  // The sources and the archive lie outside the small disk, so only unpacking runs out of room.
  for (int i = 0; i < 6; ++i) sparse(tmp / "old/saves/s" + std::to_string(i), 10 * kMiB);
  std::string err;
  ASSERT_TRUE(appdata::writeMoveArchive(tmp / "old", "jp", tmp / "move.zip", nullptr, err)) << err;
  appdata::Staged staged;
  const std::uint64_t free = disk.freeBytes();
  EXPECT_FALSE(appdata::stageImport(p, tmp / "move.zip", staged, err));
  // No allowance is added here: the need is the 60 MiB of the unpacked files plus the margin.
  EXPECT_EQ(err, needsFree("unpacking it", 60 * kMiB, disk));
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_EQ(disk.freeBytes(), free);
}

TEST_F(OnASmallDisk, ARestoreWithoutRoomToUnpackChangesNothing) {
  appdata::Places p = places();
  p.userDir = disk.root() + "/Saves";
  p.stagingDir = disk.root() + "/Staging";
  put(p.stateDir + kFirstStartMarker, "made earlier");
  put(p.userDir + "/settings.txt", "volume=3\n");
  // A backup of a larger folder, made elsewhere.
  appdata::Places elsewhere = placesBelow(tmp / "elsewhere");
  for (int i = 0; i < 6; ++i) sparse(elsewhere.userDir + "/s" + std::to_string(i), 10 * kMiB);
  std::string err;
  const std::string name = appdata::backup(elsewhere, "big", err);
  ASSERT_FALSE(name.empty()) << err;
  fs::create_directories(p.backupDir);
  // The request names a backup in this set's own folder, so the one made elsewhere is copied there
  // first.
  fs::copy_file(elsewhere.backupDir + "/" + name, p.backupDir + "/" + name);
  ASSERT_TRUE(appdata::requestRestore(p, name, err)) << err;

  std::string message;
  stdoutOf([&] { message = appdata::atStart(p); });
  // The safety backup is made before the room check fails, and the message must name it. Its full
  // name isn't known beforehand, so it is looked up by label.
  const std::string safety = backupNamedIn(p.backupDir, "before-restore");
  EXPECT_EQ(message, "Nothing was restored: " + needsFree("unpacking the backup", 60 * kMiB, disk) +
                         " (what was there is also in " + safety +
                         "). Free some space and try again.");
  EXPECT_EQ(snapshot(p.userDir),
            (std::vector<std::pair<std::string, std::string>>{{"settings.txt", "volume=3\n"}}));
  EXPECT_FALSE(exists(p.stagingDir));
  // The request is used up although it failed, so the next start doesn't try it again.
  EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
}

}  // namespace
