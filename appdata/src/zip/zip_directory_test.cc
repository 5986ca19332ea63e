// SPDX-License-Identifier: MIT
// Reading the central directory: which end record reads an archive, ZIP64
// refused by name, damaged and cut directories, and a huge claimed directory
// read within a fixed bound.
//
// Contents:
//   Reader: the end record and its comment, one reading only, ZIP64, a count
//     of zero, damaged and cut directories
//   Memory: a huge claimed directory under an address-space limit
#include <appdata/appdata.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"
#include "zip/directory.h"
#include "zip_fixtures.h"

namespace fs = std::filesystem;
using namespace appdata_test;
using appdata::checkZip;
using appdata::extractZip;
using appdata::listZip;
using appdata::writeZip;
using appdata::ZipItem;

namespace {

class ZipReader : public WithTempDir {};

// ---- Reader -------------------------------------------------------------------

struct ListCase {
  const char* what;
  std::string bytes;
  std::string reason;  // empty: lists
  std::vector<std::string> names;
};

void expectListing(const std::string& zip, const ListCase& c) {
  SCOPED_TRACE(c.what);
  put(zip, c.bytes);
  std::vector<ZipItem> items{{"kept", 1}};
  std::string err;
  const bool listed = listZip(zip, items, err);
  if (c.reason.empty()) {
    ASSERT_TRUE(listed) << err;
    std::vector<std::string> names;
    for (std::size_t i = 1; i < items.size(); ++i) names.push_back(items[i].name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(items[0].name, "kept");
  } else {
    EXPECT_FALSE(listed);
    EXPECT_EQ(err, c.reason);
    EXPECT_EQ(items.size(), 1u);  // untouched
    EXPECT_EQ(checkZip(zip, -1), c.reason);
  }
}

const char kDamaged[] = "the zip is damaged";
const char kZip64[] = "it uses ZIP64, which this can't read";

// `archive` (which ends in an end record without a comment) with `comment`.
std::string withComment(std::string archive, const std::string& comment) {
  const std::size_t length = archive.size() - 2;
  archive[length] = static_cast<char>(comment.size() & 0xff);
  archive[length + 1] = static_cast<char>(comment.size() >> 8);
  return archive + comment;
}

// The end record is the one whose comment runs to the end of the file, or to
// zeros that pad its last block, and it lies within the last 22 + 65,536 bytes.
TEST_F(ZipReader, TheEndRecordsCommentRunsToTheEndOfTheFile) {
  ZipBuilder one;
  one.add(stored("a.txt", "alpha"));
  const std::string archive = one.finish();
  const std::string bare = endRecord(0, 0, 0);
  const ListCase cases[] = {
      {"empty file", "", kNoEnd, {}},
      {"21 bytes", bare.substr(0, 21), kNoEnd, {}},
      {"22 bytes of zeros", std::string(22, '\0'), kNoEnd, {}},
      {"bare end record", bare, "", {}},
      {"a comment", withComment(archive, "made by hand"), "", {"a.txt"}},
      {"the longest comment", withComment(archive, std::string(65535, 'z')), "", {"a.txt"}},
      {"a comment holding a signature", withComment(archive, "PK\x05\x06 and more"), "", {"a.txt"}},
      {"a comment cut off",
       withComment(archive, "sixteen bytes...").substr(0, archive.size() + 4),
       kNoEnd,
       {}},
      {"bytes after the record", archive + "z", kDamaged, {}},
      {"zeros padding the last block", archive + std::string(10000, '\0'), "", {"a.txt"}},
      {"zeros padding a comment",
       withComment(archive, "note") + std::string(300, '\0'),
       "",
       {"a.txt"}},
      {"zeros, then a byte", archive + std::string(300, '\0') + "z", kDamaged, {}},
      {"65,536 bytes after the record", archive + std::string(65536, 'z'), kDamaged, {}},
      {"65,537 bytes after the record", archive + std::string(65537, 'z'), kNoEnd, {}},
      {"a comment shorter than what follows",
       withComment(archive, "twelve bytes") + "more",
       kDamaged,
       {}},
  };
  for (const auto& c : cases) expectListing(tmp / "t.zip", c);
  EXPECT_EQ(checkZip(tmp / "missing.zip", -1), "the file can't be read");
  // A folder opens on some systems, and then can't be read.
  fs::create_directory(tmp / "folder.zip");
  EXPECT_EQ(checkZip(tmp / "folder.zip", -1), "the file can't be read");
  std::vector<ZipItem> items;
  std::string err;
  EXPECT_FALSE(listZip(tmp / "folder.zip", items, err));
  EXPECT_EQ(err, "the file can't be read");
}

// A second end record in a comment may point at a directory of its own. Only
// a record whose directory ends where the record begins reads the archive,
// and two that both do leave it with two readings: damaged.
TEST_F(ZipReader, OnlyOneEndRecordMayReadTheArchive) {
  ZipBuilder good;
  good.add(stored("good.txt", "good"));
  ZipBuilder evil;
  evil.add(stored("evil.txt", "evil"));
  const std::string real = good.finish();
  const auto sz = [](const std::string& s) { return static_cast<std::uint32_t>(s.size()); };

  // The comment holds an archive of its own, offsets as if at the file's start.
  const std::string evilWhole = evil.finish();
  const std::string nestedArchive = withComment(real, evilWhole);
  // The same, offsets adjusted so that its directory ends where its record begins.
  const std::string evilEntries = evil.body;
  const std::string evilCentral = centralRecord(stored("evil.txt", "evil"), sz(real));
  const std::string adjusted = withComment(
      real, evilEntries + evilCentral + endRecord(1, sz(evilCentral), sz(real) + sz(evilEntries)));
  // The same with a gap between that directory and its record.
  const std::string apart =
      withComment(real, evilEntries + evilCentral + "gap" +
                            endRecord(1, sz(evilCentral), sz(real) + sz(evilEntries)));
  // Only a fake record at the end of the comment, pointing back at the body.
  const std::string fakeRecord = withComment(real, endRecord(1, sz(good.central), 0));

  ZipBuilder two;
  two.add(stored("a", "1"));
  two.add(stored("b", "2"));
  const auto centralOffset = sz(two.body);
  const auto firstRecord = sz(centralRecord(stored("a", "1"), 0));
  const std::string head = two.body + two.central;
  const std::string onlyFirst = endRecord(1, firstRecord, centralOffset);
  const std::string both = endRecord(2, sz(two.central), centralOffset);

  const std::string stub = "#!/bin/sh\necho self-extracting\nexit 0\n";
  ZipBuilder prefixed;
  prefixed.body = stub;
  prefixed.add(stored("a.txt", "alpha"));

  const ListCase cases[] = {
      {"an archive in the comment", nestedArchive, "", {"good.txt"}},
      {"a fake record in the comment", fakeRecord, "", {"good.txt"}},
      {"a directory in the comment apart from its record", apart, "", {"good.txt"}},
      {"a directory and record in the comment that fit", adjusted, kDamaged, {}},
      {"a record after the end record", head + both + onlyFirst, kDamaged, {}},
      {"a record before the end record", head + onlyFirst + both, kDamaged, {}},
      {"a directory that ends before its record", head + "gap" + both, kDamaged, {}},
      {"prefixed, offsets adjusted", prefixed.finish(), "", {"a.txt"}},
      {"prefixed, offsets not adjusted", stub + good.finish(), kDamaged, {}},
  };
  for (const auto& c : cases) expectListing(tmp / "t.zip", c);
}

// ZIP64 keeps its real counts, sizes and offsets in records this reader
// doesn't read; such an archive is refused by name rather than half read.
TEST_F(ZipReader, Zip64ArchivesAreRefusedByName) {
  const auto sz = [](const std::string& s) { return static_cast<std::uint32_t>(s.size()); };
  ZipBuilder one;
  one.add(stored("a.txt", "alpha"));
  const std::uint32_t cdOffset = sz(one.body);
  const std::uint32_t cdSize = sz(one.central);
  // The ZIP64 end record and its locator, between the directory and the end record.
  const auto zip64Tail = [&](std::uint32_t count) {
    std::string record;
    le32(record, 0x06064b50);
    le32(record, 44);  // size of the rest of this record
    le32(record, 0);
    le16(record, 45);
    le16(record, 45);
    le32(record, 0);
    le32(record, 0);
    le32(record, count);
    le32(record, 0);
    le32(record, count);
    le32(record, 0);
    le32(record, cdSize);
    le32(record, 0);
    le32(record, cdOffset);
    le32(record, 0);
    std::string locator;
    le32(locator, 0x07064b50);
    le32(locator, 0);
    le32(locator, cdOffset + cdSize);
    le32(locator, 0);
    le32(locator, 1);
    return record + locator;
  };
  const std::string head = one.body + one.central;
  Member wide = stored("wide.bin", "data");
  wide.size = 0xffffffff;  // the real size is in a ZIP64 extra field
  ZipBuilder wideOne;
  wideOne.add(wide);
  ZipBuilder wideOffset;
  wideOffset.addLocal(stored("far.bin", "data"));
  wideOffset.addCentral(stored("far.bin", "data"), 0xffffffff);

  const ListCase cases[] = {
      {"locator and a counted end record",
       head + zip64Tail(1) + endRecord(1, cdSize, cdOffset),
       kZip64,
       {}},
      {"locator and the markers",
       head + zip64Tail(1) + endRecord(0xffff, 0xffffffff, 0xffffffff),
       kZip64,
       {}},
      {"count marker, no locator", head + "lost" + endRecord(0xffff, cdSize, cdOffset), kZip64, {}},
      {"count marker, fewer records", head + endRecord(0xffff, cdSize, cdOffset), kZip64, {}},
      {"count marker, records past it",
       [] {
         ZipBuilder b;
         for (int i = 0; i < 65536; ++i) b.add(stored("e", ""));
         b.count = 0xffff;
         return b.finish();
       }(),
       kZip64,
       {}},
      {"size marker", head + endRecord(1, 0xffffffff, cdOffset), kZip64, {}},
      {"offset marker", head + endRecord(1, cdSize, 0xffffffff), kZip64, {}},
      {"an entry's size", wideOne.finish(), kZip64, {}},
      {"an entry's offset", wideOffset.finish(), kZip64, {}},
      // A locator's signature inside a plain directory is only a name.
      {"a name holding the locator's signature",
       [] {
         ZipBuilder b;
         b.add(stored(std::string("PK\x06\x07", 4) + std::string(16, 'n'), "x"));
         return b.finish();
       }(),
       "",
       {std::string("PK\x06\x07", 4) + std::string(16, 'n')}},
  };
  for (const auto& c : cases) expectListing(tmp / "t.zip", c);

  // Nothing is unpacked from such an archive.
  put(tmp / "z64.zip", head + zip64Tail(1) + endRecord(1, cdSize, cdOffset));
  std::string text = "untouched";
  std::string err;
  EXPECT_FALSE(extractZip(tmp / "z64.zip", "a.txt", tmp / "out/a.txt", nullptr, err));
  EXPECT_EQ(err, kZip64);
  EXPECT_FALSE(exists(tmp / "out"));
  EXPECT_FALSE(extractZip(tmp / "z64.zip", "a.txt", "", &text, err));
  EXPECT_EQ(text, "untouched");
}

TEST_F(ZipReader, CountZeroIgnoresTheDirectory) {
  ZipBuilder two;
  two.add(stored("a", "1"));
  two.add(stored("b", "2"));
  const std::string zip = tmp / "zero.zip";
  put(zip, two.body + two.central +
               endRecord(0, static_cast<std::uint32_t>(two.central.size()),
                         static_cast<std::uint32_t>(two.body.size())));
  EXPECT_TRUE(namesIn(zip).empty());
  EXPECT_EQ(checkZip(zip, 2), "0 entries of 2");
  EXPECT_EQ(checkZip(zip, -1), "");
  EXPECT_EQ(checkZip(zip, 0), "");
}

TEST_F(ZipReader, DamagedDirectoriesAreRefusedWhenListing) {
  ZipBuilder two;
  two.add(stored("a.txt", "alpha"));
  two.add(stored("b.txt", "beta"));
  const std::string body = two.body;
  const std::string central = two.central;
  const auto cdSize = static_cast<std::uint32_t>(central.size());
  const auto cdOffset = static_cast<std::uint32_t>(body.size());
  std::string badSignature = central;
  badSignature[0] = 'X';
  std::string secondBad = central;
  secondBad[centralRecord(stored("a.txt", "alpha"), 0).size() + 1] = 'X';
  const std::string oneRecord = centralRecord(stored("a.txt", "alpha"), 0);
  std::string longName = oneRecord;
  longName[28] = 40;  // the name would run past the directory
  const std::string farOffset = centralRecord(stored("a.txt", "alpha"), 1000);
  Member huge = stored("a.txt", "alpha");
  const std::string hugeRecord = [&] {
    std::string r = centralRecord(huge, 0);
    r[23] = '\x7f';  // compressed size far past the end
    return r;
  }();
  const auto sz = [](const std::string& s) { return static_cast<std::uint32_t>(s.size()); };
  const ListCase cases[] = {
      {"whole", body + central + endRecord(2, cdSize, cdOffset), "", {"a.txt", "b.txt"}},
      {"directory past the end",
       body + central + endRecord(2, cdSize, cdOffset + 30),
       "the zip is damaged",
       {}},
      {"size past the end",
       body + central + endRecord(2, cdSize + 23, cdOffset),
       "the zip is damaged",
       {}},
      {"bad first signature",
       body + badSignature + endRecord(2, cdSize, cdOffset),
       "the zip is damaged",
       {}},
      {"bad second signature",
       body + secondBad + endRecord(2, cdSize, cdOffset),
       "the zip is damaged",
       {}},
      {"count above the records",
       body + central + endRecord(3, cdSize, cdOffset),
       "the zip is damaged",
       {}},
      {"record shorter than 46",
       body + oneRecord.substr(0, 40) + endRecord(1, 40, cdOffset),
       "the zip is damaged",
       {}},
      {"name runs past",
       body + longName + endRecord(1, sz(longName), cdOffset),
       "the zip is damaged",
       {}},
      {"offset past the end",
       body + farOffset + endRecord(1, sz(farOffset), cdOffset),
       "the zip is cut short",
       {}},
      {"size past the end of the file",
       body + hugeRecord + endRecord(1, sz(hugeRecord), cdOffset),
       "the zip is cut short",
       {}},
      {"bytes after the counted records",
       body + central + "junk" + endRecord(2, cdSize + 4, cdOffset),
       "",
       {"a.txt", "b.txt"}},
  };
  for (const auto& c : cases) expectListing(tmp / "t.zip", c);
}

TEST_F(ZipReader, EveryCutOfAnArchiveIsRefused) {
  put(tmp / "f", "file data");
  const std::string zip = tmp / "whole.zip";
  std::string err;
  ASSERT_TRUE(writeZip(zip, {{"Saves/f", tmp / "f"}}, {{"m.txt", "manifest"}}, err)) << err;
  const std::string whole = slurp(zip);
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    put(tmp / "cut.zip", whole.substr(0, length));
    std::vector<ZipItem> items;
    EXPECT_FALSE(listZip(tmp / "cut.zip", items, err));
    EXPECT_EQ(err, kNoEnd);
    EXPECT_EQ(checkZip(tmp / "cut.zip", -1), kNoEnd);
  }
}

// ---- Memory -------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define APPDATA_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define APPDATA_TEST_SANITIZED 1
#endif
#endif

// The address space this process maps now, from /proc/self/status.
std::uint64_t mappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 7, "VmSize:") == 0)
      return std::strtoull(line.c_str() + 7, nullptr, 10) << 10;
  }
  return 0;
}

// Runs `work` in a child whose address space may grow by at most `room`
// bytes; gives what the child wrote to its pipe, or a note on how it died.
std::string underMemoryLimit(std::uint64_t room, const std::function<std::string()>& work) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return "<no pipe>";
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    const rlimit limit{mappedBytes() + room, mappedBytes() + room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    std::string said;
    try {
      said = work();
    } catch (const std::bad_alloc&) {
      said = "<out of memory>";
    }
    (void)!::write(pipeEnds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string said;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) said.append(buffer, got);
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status))
    return said + "<killed by signal " + std::to_string(WTERMSIG(status)) + ">";
  if (WEXITSTATUS(status) != 0) return said + "<exit " + std::to_string(WEXITSTATUS(status)) + ">";
  return said;
}

class ZipMemory : public WithTempDir {};

// A central directory that claims 3 GiB of a sparse file (a few KiB on disk)
// is read in pieces: listing, checking, unpacking and staging stay within a
// small address space, where reading it whole would need 3 GiB.
TEST_F(ZipMemory, AHugeClaimedDirectoryIsReadWithinAFixedBound) {
#ifdef APPDATA_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  const std::uint64_t fileSize = 3ull << 30;
  const std::string manifest = "quillory-move 1\nfrom jp\n";
  ZipBuilder real;
  real.add(stored("quillory-move.txt", manifest));
  const auto centralOffset = static_cast<std::uint32_t>(real.body.size());
  const std::uint64_t endAt = fileSize - 22;
  const std::string end =
      endRecord(1, static_cast<std::uint32_t>(endAt - centralOffset), centralOffset);
  // The same claim with nothing but zeros where the directory should be.
  const std::string zerosEnd = endRecord(1, static_cast<std::uint32_t>(endAt), 0);
  const struct {
    const char* what;
    std::string head;
    std::string end;
    std::string said;
  } cases[] = {
      {"one real record, then zeros", real.body + real.central, end,
       "list 1 quillory-move.txt|check |text " + manifest + "|file |stage 0 files|"},
      {"zeros only", "", zerosEnd,
       "list the zip is damaged|check the zip is damaged|text the zip is damaged|file the zip is "
       "damaged|stage this isn't a Quillory move file (the zip is damaged)|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = tmp / "huge.zip";
    ASSERT_TRUE(makeSparse(zip, fileSize));
    {
      std::fstream file(zip, std::ios::in | std::ios::out | std::ios::binary);
      file.write(c.head.data(), static_cast<std::streamsize>(c.head.size()));
      file.seekp(static_cast<std::streamoff>(endAt));
      file.write(c.end.data(), static_cast<std::streamsize>(c.end.size()));
      ASSERT_TRUE(file.good());
    }
    ASSERT_EQ(sizeOf(zip), fileSize);
    const std::string said = underMemoryLimit(256u << 20, [&] {
      std::string out, err;
      std::vector<ZipItem> items;
      out += "list " +
             (listZip(zip, items, err)
                  ? std::to_string(items.size()) + " " + (items.empty() ? "" : items[0].name)
                  : err) +
             "|";
      out += "check " + checkZip(zip, -1) + "|";
      std::string text;
      err.clear();
      out += "text " + (extractZip(zip, "quillory-move.txt", "", &text, err) ? text : err) + "|";
      err.clear();
      out += "file " +
             (extractZip(zip, "quillory-move.txt", tmp / "out/m.txt", nullptr, err) ? "" : err) +
             "|";
      appdata::Staged staged;
      err.clear();
      out += "stage " +
             (appdata::stageImport(places(), zip, staged, err)
                  ? std::to_string(staged.fileCount) + " files"
                  : err) +
             "|";
      return out;
    });
    EXPECT_EQ(said, c.said);
  }
}

}  // namespace
