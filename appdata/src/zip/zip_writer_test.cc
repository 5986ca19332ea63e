// SPDX-License-Identifier: MIT
// The zip writer on real files: the layout it writes, its failures and their
// reasons, the size guard, and what it syncs.
//
// Contents:
//   Writer: the layout, the UTF-8 flag, sources that can't be read or change,
//     a full disk, the size guard, the entry count
//   Durability: what is synced, under strace
//   Scratch names: a link at the ".part" name
#include <appdata/appdata.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundations/progress.h"
#include "foundations/space.h"
#include "foundations/sync.h"
#include "self_trace.h"
#include "test_util.h"
#include "zip/writer.h"
#include "zip_fixtures.h"

namespace fs = std::filesystem;
using namespace appdata_test;
using appdata::checkZip;
using appdata::extractZip;
using appdata::listZip;
using appdata::writeZip;
using appdata::ZipItem;

namespace {

const char kDiskFull[] = "the disk is full or the file can't be written";

class ZipWriter : public WithTempDir {};

// ---- Writer -------------------------------------------------------------------

TEST_F(ZipWriter, EmptyListsGiveABareEndRecord) {
  const std::string zip = tmp / "empty.zip";
  std::string err;
  ASSERT_TRUE(writeZip(zip, {}, {}, err)) << err;
  EXPECT_EQ(slurp(zip), endRecord(0, 0, 0));
  EXPECT_EQ(slurp(zip).size(), 22u);
  EXPECT_FALSE(exists(zip + ".part"));
  EXPECT_TRUE(namesIn(zip).empty());
  EXPECT_EQ(checkZip(zip, 0), "");
}

// Texts come first, every header field is as documented, an empty file gets
// CRC 0 and sizes 0, and offsets chain through the archive.
TEST_F(ZipWriter, WritesTextsThenFilesInTheDocumentedLayout) {
  put(tmp / "a.gci", "memory card bytes");
  put(tmp / "empty", "");
  const std::string zip = tmp / "out.zip";
  std::string err;
  ASSERT_TRUE(writeZip(zip, {{"Saves/a.gci", tmp / "a.gci"}, {"Saves/empty", tmp / "empty"}},
                       {{"readme.txt", "hello\n"}}, err))
      << err;

  ZipBuilder expected;
  expected.add(written("readme.txt", "hello\n"));
  expected.add(written("Saves/a.gci", "memory card bytes"));
  const Member empty = written("Saves/empty", "");
  EXPECT_EQ(empty.crc, 0u);
  expected.add(empty);
  EXPECT_EQ(slurp(zip), expected.finish());
  EXPECT_EQ(namesIn(zip), (std::vector<std::string>{"readme.txt", "Saves/a.gci", "Saves/empty"}));
  EXPECT_EQ(checkZip(zip, 3), "");
}

// The UTF-8 flag is a promise about the name's bytes; a name that breaks it
// is written with the flag clear, as the raw bytes it is.
TEST_F(ZipWriter, FlagsOnlyNamesThatAreUtf8) {
  const struct {
    const char* what;
    std::string name;
    bool utf8;
  } cases[] = {
      {"ascii", "Saves/a.txt", true},
      {"two-byte letters", "Saves/\xc3\xa9t\xc3\xa9.txt", true},
      {"three-byte sign", "Saves/\xe2\x82\xac", true},
      {"four-byte emoji", "Saves/\xf0\x9f\x98\x80", true},
      {"highest code point", "Saves/\xf4\x8f\xbf\xbf", true},
      {"latin-1", "Saves/\xe9t\xe9.txt", false},
      {"stray continuation", "Saves/\x80", false},
      {"overlong slash", "Saves/\xc0\xaf", false},
      {"overlong three-byte", "Saves/\xe0\x80\xaf", false},
      {"surrogate", "Saves/\xed\xa0\x80", false},
      {"past U+10FFFF", "Saves/\xf4\x90\x80\x80", false},
      {"cut short at the end", "Saves/\xe2\x82", false},
      {"cut short before ascii", "Saves/\xe2\x82x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = tmp / "names.zip";
    std::string err;
    ASSERT_TRUE(writeZip(zip, {}, {{c.name, "data"}}, err)) << err;
    ZipBuilder expected;
    expected.add(written(c.name, "data", c.utf8));
    EXPECT_EQ(slurp(zip), expected.finish());
    EXPECT_EQ(namesIn(zip), std::vector<std::string>{c.name});
  }
}

TEST_F(ZipWriter, LargeFileCrossesCopyBufferBoundaries) {
  std::string data;
  for (std::size_t i = 0; data.size() < 3 * 1048576 + 17; ++i)
    data += static_cast<char>((i * 2654435761u) >> 13);
  put(tmp / "big", data);
  const std::string zip = tmp / "big.zip";
  std::string err;
  ASSERT_TRUE(writeZip(zip, {{"big", tmp / "big"}}, {}, err)) << err;
  // Read before the unpacking below, which is a step of its own.
  std::string step;
  EXPECT_EQ(appdata::progress(step), 90);
  std::string back;
  ASSERT_TRUE(extractZip(zip, "big", "", &back, err)) << err;
  EXPECT_TRUE(back == data);
}

TEST_F(ZipWriter, SourceThatCantBeReadFailsAndKeepsTheEarlierArchive) {
  put(tmp / "ok", "fine");
  fs::create_directories(tmp / "folder");
  struct Case {
    const char* what;
    std::string source;
    const char* why;
  } cases[] = {
      {"missing file", tmp / "missing", "no such file or directory"},
      {"folder", tmp / "folder", "is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = tmp / "out.zip";
    put(zip, "earlier archive");
    appdata::setPercent(7);
    std::string err = "untouched";
    EXPECT_FALSE(writeZip(
        zip, {{"Saves/ok", tmp / "ok"}, {"Saves/x", c.source}, {"Saves/later", tmp / "ok"}},
        {{"readme.txt", "r"}}, err));
    EXPECT_EQ(err, "couldn't read Saves/x (" + std::string(c.why) + ")");
    EXPECT_EQ(slurp(zip), "earlier archive");
    EXPECT_FALSE(exists(zip + ".part"));
    std::string step;
    EXPECT_EQ(appdata::progress(step), 90);  // set at the end of the entries, even when one failed
  }
}

TEST_F(ZipWriter, MissingFolderMeansTheFileCantBeMade) {
  std::string err;
  EXPECT_FALSE(writeZip(tmp / "no/such/folder/out.zip", {}, {{"a", "b"}}, err));
  EXPECT_EQ(err, "the file can't be made there");
  EXPECT_FALSE(exists(tmp / "no"));
}

TEST_F(ZipWriter, SuccessReplacesAnEarlierArchiveAndReusesAStalePart) {
  const std::string zip = tmp / "out.zip";
  put(zip, "earlier archive");
  put(zip + ".part",
      "left by a crash, longer than the new archive will be ..........................");
  std::string err;
  ASSERT_TRUE(writeZip(zip, {}, {{"a.txt", "new"}}, err)) << err;
  EXPECT_EQ(namesIn(zip), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(checkZip(zip, 1), "");
  EXPECT_FALSE(exists(zip + ".part"));
}

// A FIFO measures 0 bytes and then gives 5: the writer must not take a file
// that isn't the size it had when it was opened.
TEST_F(ZipWriter, SourceThatChangesSizeWhileReadFails) {
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    // Non-blocking open fails until the reader is there; give up after a while
    // rather than hang if it never comes.
    for (int tries = 0; tries < 2000; ++tries) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        EXPECT_EQ(::write(fd, "12345", 5), 5);
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "writeZip never opened the FIFO";
  });
  const std::string zip = tmp / "out.zip";
  std::string err;
  EXPECT_FALSE(writeZip(zip, {{"Saves/fifo", fifo}}, {}, err));
  writer.join();
  EXPECT_EQ(err, "Saves/fifo changed while it was being read");
  EXPECT_FALSE(exists(zip));
  EXPECT_FALSE(exists(zip + ".part"));
}

// While it lives, a write past `bytes` into any file fails (EFBIG), even for
// root: a full disk without a device of its own.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved_;
    tight.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  void (*handler_)(int) = nullptr;
};

// An archive past what 32-bit offsets can reach is refused from the sizes
// alone, before its ".part" is made (a pipe standing there would see it).
// Exactly at the limit it goes ahead, and the first data write then fails on
// a full device; writing a real 4 GiB archive is left to nobody.
TEST_F(ZipWriter, SizeGuardStopsAtTheLimitBeforeWriting) {
  const std::uint64_t limit = 0xFFFFFBF0;
  const std::string text(100, 't');
  // The end record, and each entry's two headers with its name twice.
  const std::uint64_t overhead = 22 + (30 + 46 + 2 * 6 + text.size()) + (30 + 46 + 2 * 9);
  const std::string big = tmp / "big";

  {
    SCOPED_TRACE("one byte over");
    if (!makeSparse(big, limit - overhead + 1)) GTEST_SKIP() << "no sparse files here";
    const std::string zip = tmp / "over.zip";
    ASSERT_EQ(::mkfifo((zip + ".part").c_str(), 0600), 0);
    std::string err;
    EXPECT_FALSE(writeZip(zip, {{"Saves/big", big}}, {{"readme", text}}, err));
    EXPECT_EQ(err, "the zip would be more than 4 GiB in all, more than a zip can hold");
    struct stat still;
    EXPECT_EQ(::lstat((zip + ".part").c_str(), &still), 0);
    EXPECT_TRUE(S_ISFIFO(still.st_mode)) << "the scratch name was touched";
    EXPECT_FALSE(exists(zip));
  }
  {
    SCOPED_TRACE("exactly at the limit");
    ASSERT_TRUE(makeSparse(big, limit - overhead));
    const std::string zip = tmp / "at.zip";
    std::string err;
    {
      FileSizeLimit full(1 << 20);
      EXPECT_FALSE(writeZip(zip, {{"Saves/big", big}}, {{"readme", text}}, err));
    }
    // A disk without 4 GiB free says so before the limit is reached.
    const std::string noRoom =
        appdata::roomProblem(zip, limit, appdata::ReasonCode::roomNeeded).text();
    EXPECT_EQ(err, noRoom.empty() ? std::string(kDiskFull) : noRoom);
    EXPECT_FALSE(exists(zip + ".part"));
  }
}

TEST_F(ZipWriter, WriteAndRenameFailuresHaveTheirReasons) {
  put(tmp / "data", std::string(300000, 'd'));
  {
    SCOPED_TRACE("device full");
    const std::string zip = tmp / "full.zip";
    std::string err;
    {
      FileSizeLimit full(4096);
      EXPECT_FALSE(writeZip(zip, {{"data", tmp / "data"}}, {{"a", "b"}}, err));
    }
    EXPECT_EQ(err, kDiskFull);
    EXPECT_FALSE(exists(zip + ".part"));
  }
  {
    SCOPED_TRACE("small archive that fails only at the flush");
    const std::string zip = tmp / "full2.zip";
    std::string err;
    {
      FileSizeLimit full(16);
      EXPECT_FALSE(writeZip(zip, {}, {{"a", "b"}}, err));
    }
    EXPECT_EQ(err, kDiskFull);
  }
  {
    SCOPED_TRACE("final name taken by a folder");
    const std::string zip = tmp / "taken.zip";
    put(zip + "/inside", "x");
    std::string err;
    EXPECT_FALSE(writeZip(zip, {{"data", tmp / "data"}}, {}, err));
    EXPECT_EQ(err, "the finished file couldn't take its name");
    EXPECT_FALSE(exists(zip + ".part"));
    EXPECT_EQ(slurp(zip + "/inside"), "x");
  }
}

// The 16-bit count would wrap: more entries are refused before anything is written.
TEST_F(ZipWriter, MoreThan65535EntriesFailTheReadBack) {
  struct Case {
    std::uint32_t entries;
    std::string reason;
  } cases[] = {
      {65535, ""},
      {65536, "the zip would hold more than 65,535 files, more than a zip can hold"},
      {65537, "the zip would hold more than 65,535 files, more than a zip can hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    std::vector<std::pair<std::string, std::string>> texts;
    for (std::uint32_t i = 0; i < c.entries; ++i) texts.emplace_back(std::to_string(i), "");
    const std::string zip = tmp / "many.zip";
    std::string err;
    EXPECT_EQ(writeZip(zip, {}, texts, err), c.reason.empty());
    if (c.reason.empty()) {
      EXPECT_EQ(checkZip(zip, 65535), "");
    } else {
      EXPECT_EQ(err, c.reason);
      EXPECT_FALSE(exists(zip + ".part"));
    }
    std::error_code ec;
    fs::remove(zip, ec);
  }
}

// ---- Durability -----------------------------------------------------------------

// Run by the test below inside strace; does nothing useful on its own.
TEST(ZipDurability, DISABLED_WriteAndExtractForTrace) {
  const std::string folder = traceTarget();
  put(folder + "/data", "data");
  std::string err;
  ASSERT_TRUE(writeZip(folder + "/traced.zip", {{"data", folder + "/data"}}, {}, err)) << err;
  ASSERT_TRUE(extractZip(folder + "/traced.zip", "data", folder + "/unpacked", nullptr, err))
      << err;
}

TEST_F(ZipWriter, RenamedArchiveAndUnpackedFileAreSynced) {
  const Trace trace =
      traceSelf("ZipDurability.DISABLED_WriteAndExtractForTrace", tmp.path(),
                "-e trace=openat,open,rename,renameat,renameat2,fsync,fdatasync,fcntl");
  if (!trace.ran) GTEST_SKIP() << trace.whyNot;
  ASSERT_EQ(trace.status, 0) << trace.output;
  // Durable: where the drive keeps a cache, the full flush (fdatasync stands
  // in for F_FULLFSYNC) after the sync; elsewhere the sync itself.
  const std::string flush = appdata::driveKeepsCache() ? "fdatasync" : "fsync";
  bool renamed = false, archiveSyncedBeforeRename = false, folderSyncedAfter = false;
  bool unpackedSynced = false;
  for (const TracedCall& call : trace.calls) {
    if (call.name.rfind("rename", 0) == 0 && call.names(tmp / "traced.zip.part") &&
        call.names(tmp / "traced.zip")) {
      renamed = true;
    } else if (call.name == flush && !call.failed()) {
      if (!renamed && call.names(tmp / "traced.zip.part")) archiveSyncedBeforeRename = true;
      if (renamed && call.names(tmp.path())) folderSyncedAfter = true;
      if (call.names(tmp / "unpacked")) unpackedSynced = true;
    }
  }
  EXPECT_TRUE(renamed) << trace.log;
  EXPECT_TRUE(archiveSyncedBeforeRename) << trace.log;
  // The folder is synced after the rename, and the unpacked file through its
  // own descriptor.
  EXPECT_TRUE(folderSyncedAfter) << trace.log;
  EXPECT_TRUE(unpackedSynced) << trace.log;
}

// ---- Scratch names ---------------------------------------------------------------

// A dangling link at the ".part" name once sent a backup outside the backup
// folder; the name is now replaced.
TEST_F(ZipWriter, ALinkAtThePartNameIsReplacedNotFollowed) {
  put(tmp / "data", "d");
  put(tmp / "elsewhere/kept", "untouched");
  const std::string zip = tmp / "b/backup.zip";
  put(tmp / "b/other", "");
  ASSERT_EQ(::symlink((tmp / "elsewhere/written.zip").c_str(), (zip + ".part").c_str()), 0);
  std::string err;
  EXPECT_TRUE(writeZip(zip, {{"Saves/data", tmp / "data"}}, {{"readme", "r"}}, err)) << err;
  EXPECT_EQ(checkZip(zip, 2), "");
  EXPECT_FALSE(exists(tmp / "elsewhere/written.zip"));

  const std::string second = tmp / "b/second.zip";
  ASSERT_EQ(::symlink((tmp / "elsewhere/kept").c_str(), (second + ".part").c_str()), 0);
  EXPECT_TRUE(writeZip(second, {}, {{"readme", "r"}}, err)) << err;
  EXPECT_EQ(slurp(tmp / "elsewhere/kept"), "untouched");
}

}  // namespace
