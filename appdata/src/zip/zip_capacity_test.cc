// SPDX-License-Identifier: MIT
// What no stored zip can hold (more than 65,535 files, more than 4 GiB in
// all, one file past 4 GiB) is named up front, before a byte is read or
// written: by a backup, by the first start (once, not at every start), by an
// import's backup, and by a move file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "internal.h"
#include "startup_fixtures.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;
const char kTooMany[] = "the backup would hold more than 65,535 files, more than a zip can hold";
const char kTooLarge[] = "the backup would be more than 4 GiB in all, more than a zip can hold";

void sparse(const std::string& path, std::uint64_t size) {
  put(path, "");
  std::error_code ec;
  fs::resize_file(path, size, ec);
  ASSERT_FALSE(ec) << ec.message();
}

// `count` empty files below `dir`, a hundred to a folder.
void manyFiles(const std::string& dir, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string folder = dir + "/f" + std::to_string(i / 100);
    if (i % 100 == 0) fs::create_directories(folder);
    const int fd = ::creat((folder + "/" + std::to_string(i)).c_str(), 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
}

class Capacity : public Startup {};

TEST_F(Capacity, MoreFilesThanAZipCountsAreRefusedByTheirCount) {
  // 65,535 files and the readme: one entry more than a zip counts.
  manyFiles(p.userDir, 65535);
  std::string err;
  EXPECT_EQ(appdata::backup(p, "nightly", err), "");
  EXPECT_EQ(err, kTooMany);
  EXPECT_TRUE(regularFilesIn(p.backupDir).empty());

  // One fewer fits.
  fs::remove(p.userDir + "/f0/0");
  const std::string name = appdata::backup(p, "nightly", err);
  ASSERT_FALSE(name.empty()) << err;
  EXPECT_EQ(appdata::checkZip(p.backupDir + "/" + name, 65535), "");
}

TEST_F(Capacity, MoreThanFourGibibytesInAllAreRefusedBeforeAnyFileIsRead) {
  // 17 files of 250 MiB, each small enough for a backup, too many together.
  for (int i = 0; i < 17; ++i) sparse(user("discs/part" + std::to_string(i) + ".dat"), 250 * kMiB);
  handOver(tmp.path());
  // Were a file read first, its reason would be "couldn't read" (it can be
  // looked at, not opened).
  lockAway(user("discs/part0.dat"));
  const std::string err = asUnprivileged([&] {
    std::string reason;
    testing::internal::CaptureStdout();
    appdata::backup(p, "nightly", reason);
    testing::internal::GetCapturedStdout();
    return reason;
  });
  EXPECT_EQ(err, kTooLarge);
  EXPECT_TRUE(regularFilesIn(p.backupDir).empty());
}

TEST_F(Capacity, TheFirstStartSaysSoOnceAndGoesOn) {
  manyFiles(p.userDir, 65600);
  EXPECT_EQ(start(), std::string("Quillory couldn't back up your saves before the update: ") +
                         kTooMany +
                         ". Nothing was changed, and this backup isn't tried again; an import or a "
                         "restore, which backs up the saves folder first, needs it to hold less.");
  EXPECT_EQ(slurp(p.stateDir + kFirstStartMarker), std::string("not made: ") + kTooMany);
  EXPECT_NE(out.find("not tried again"), std::string::npos) << out;
  EXPECT_TRUE(regularFilesIn(p.backupDir).empty());
  EXPECT_FALSE(appdata::needsWork(p));
  EXPECT_EQ(start(), "");

  // An import can't back the folder up either, and says what would let it.
  put(tmp / "old/settings.txt", "volume=7\n");
  std::string err;
  ASSERT_TRUE(appdata::writeMoveArchive(tmp / "old", "jp", tmp / "move.zip", nullptr, err)) << err;
  appdata::Staged staged;
  ASSERT_TRUE(appdata::stageImport(p, tmp / "move.zip", staged, err)) << err;
  ASSERT_TRUE(appdata::requestImport(p, staged, true, err)) << err;
  EXPECT_EQ(start(),
            std::string("Nothing was moved: the backup that comes first couldn't be made (") +
                kTooMany + "). Remove some files from the saves folder and import again.");
  EXPECT_FALSE(exists(user("settings.txt")));
  EXPECT_TRUE(regularFilesIn(p.backupDir).empty());
}

TEST_F(Capacity, AMoveFileRefusesWhatNoZipHoldsBeforeHashingIt) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::uint64_t>> files;
    std::string reason;
  } cases[] = {
      {"one file past 4 GiB",
       {{"a.dat", 1}, {"saves/huge.dat", 5ull << 30}},
       "saves/huge.dat is more than 4 GiB, more than a zip can hold"},
      {"two files of 2.5 GiB",
       {{"a.dat", 5ull << 29}, {"b.dat", 5ull << 29}},
       "the move file would be more than 4 GiB in all, more than a zip can hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& file : c.files) sparse(dir / ("old/" + file.first), file.second);
    handOver(dir.path());
    lockAway(dir / ("old/" + c.files[0].first));
    const std::string out = dir / "out/move.zip";
    fs::create_directories(dir / "out");
    handOver(dir / "out");
    const std::string err = asUnprivileged([&] {
      std::string reason;
      std::int32_t count = -1;
      if (appdata::writeMoveArchive(dir / "old", "jp", out, &count, reason))
        return std::string("made");
      return count == -1 ? reason : "count set";
    });
    EXPECT_EQ(err, c.reason);
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(out + ".part"));
  }
}

}  // namespace
