// The zip writer, reader, checker and extraction on archives built byte by
// byte here, so every field a case depends on is visible in the test.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;
using appdata::checkZip;
using appdata::extractZip;
using appdata::listZip;
using appdata::writeZip;
using appdata::ZipItem;

namespace {

const char kNoEnd[] = "it isn't a whole zip file (cut short?)";
const char kDiskFull[] = "the disk is full or the file can't be written";

std::uint32_t crcOf(const std::string& data) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                          reinterpret_cast<const Bytef*>(data.data()),
                                          static_cast<uInt>(data.size())));
}

// Raw deflate (no zlib header), as zip stores it.
std::string rawDeflate(const std::string& data, int level = 9) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Raw deflate of `count` zero bytes, streamed so the zeros never sit in memory.
std::string deflatedZeros(std::size_t count) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[65536];
  while (true) {
    const std::size_t piece = std::min(count, zeros.size());
    count -= piece;
    s.next_in = reinterpret_cast<Bytef*>(&zeros[0]);
    s.avail_in = static_cast<uInt>(piece);
    const int flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
    int result;
    do {
      s.next_out = reinterpret_cast<Bytef*>(buffer);
      s.avail_out = sizeof buffer;
      result = deflate(&s, flush);
      out.append(buffer, sizeof buffer - s.avail_out);
    } while (s.avail_out == 0);
    if (flush == Z_FINISH) {
      EXPECT_EQ(result, Z_STREAM_END);
      break;
    }
  }
  deflateEnd(&s);
  return out;
}

// One entry as it will sit in a fixture: its stored bytes and its record.
struct Member {
  std::string name;
  std::string packed;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
  std::uint16_t flags = 0x0800;
  std::uint16_t madeBy = 20;
  std::uint32_t external = 0;
};

Member stored(const std::string& name, const std::string& content) {
  return Member{name, content, 0, crcOf(content), static_cast<std::uint32_t>(content.size())};
}

Member deflated(const std::string& name, const std::string& content) {
  return Member{name, rawDeflate(content), 8, crcOf(content),
                static_cast<std::uint32_t>(content.size())};
}

void commonFields(std::string& out, const Member& m) {
  le16(out, 20);
  le16(out, m.flags);
  le16(out, m.method);
  le16(out, 0);
  le16(out, 0x0021);
  le32(out, m.crc);
  le32(out, static_cast<std::uint32_t>(m.packed.size()));
  le32(out, m.size);
  le16(out, static_cast<std::uint32_t>(m.name.size()));
  le16(out, 0);
}

std::string localRecord(const Member& m) {
  std::string out;
  le32(out, 0x04034b50);
  commonFields(out, m);
  return out + m.name + m.packed;
}

std::string centralRecord(const Member& m, std::uint32_t offset) {
  std::string out;
  le32(out, 0x02014b50);
  le16(out, m.madeBy);
  commonFields(out, m);
  le16(out, 0);
  le16(out, 0);
  le16(out, 0);
  le32(out, m.external);
  le32(out, offset);
  return out + m.name;
}

std::string endRecord(std::uint32_t count, std::uint32_t centralSize, std::uint32_t centralOffset,
                      std::uint32_t commentLength = 0) {
  std::string out;
  le32(out, 0x06054b50);
  le16(out, 0);
  le16(out, 0);
  le16(out, count);
  le16(out, count);
  le32(out, centralSize);
  le32(out, centralOffset);
  le16(out, commentLength);
  return out;
}

// Local records first, then the central records in the order added.
struct ZipBuilder {
  std::string body;
  std::string central;
  std::uint32_t count = 0;

  std::uint32_t add(const Member& m) {
    const std::uint32_t offset = addLocal(m);
    addCentral(m, offset);
    return offset;
  }
  std::uint32_t addLocal(const Member& m) {
    const auto offset = static_cast<std::uint32_t>(body.size());
    body += localRecord(m);
    return offset;
  }
  void addCentral(const Member& m, std::uint32_t offset) {
    central += centralRecord(m, offset);
    ++count;
  }
  std::string finish(const std::string& after = "") const {
    return body + central +
           endRecord(count, static_cast<std::uint32_t>(central.size()),
                     static_cast<std::uint32_t>(body.size())) +
           after;
  }
};

std::vector<std::string> namesIn(const std::string& zip) {
  std::vector<ZipItem> items;
  std::string err;
  EXPECT_TRUE(listZip(zip, items, err)) << err;
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  return names;
}

std::uintmax_t sizeOf(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// A sparse file of `size` bytes: takes no room on disk, reads as zeros.
bool makeSparse(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}

// A stored entry as our writer records it: made on Unix (host byte 3) as a
// regular file of mode 0644, the UTF-8 flag only on a name that is UTF-8.
Member written(const std::string& name, const std::string& content, bool utf8 = true) {
  Member m = stored(name, content);
  m.madeBy = 0x0314;
  m.external = 0100644u << 16;
  m.flags = utf8 ? 0x0800 : 0;
  return m;
}

class ZipWriter : public WithTempDir {};
class ZipReader : public WithTempDir {};
class ZipExtract : public WithTempDir {};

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
  std::string back;
  ASSERT_TRUE(extractZip(zip, "big", "", &back, err)) << err;
  EXPECT_TRUE(back == data);
  std::string step;
  EXPECT_EQ(appdata::progress(step), 90);
}

TEST_F(ZipWriter, SourceThatCantBeReadFailsAndKeepsTheEarlierArchive) {
  put(tmp / "ok", "fine");
  fs::create_directories(tmp / "folder");
  struct Case {
    const char* what;
    std::string source;
  } cases[] = {
      {"missing file", tmp / "missing"},
      {"folder", tmp / "folder"},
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
    EXPECT_EQ(err, "couldn't read Saves/x");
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

// Counts the bytes written into a pipe standing at `path` (the zip writer
// writes into a pipe it finds at its scratch name) until the writer closes it.
class PipeCounter {
 public:
  explicit PipeCounter(const std::string& path) : path_(path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    reader_ = std::thread([this] {
      const int fd = ::open(path_.c_str(), O_RDONLY);
      if (fd < 0) return;
      char buffer[65536];
      for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        count_ += static_cast<std::uint64_t>(got);
      ::close(fd);
    });
  }
  // Waits for the writer to be done; unblocks the reader if it never came.
  std::uint64_t count() {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    reader_.join();
    return count_;
  }
  ~PipeCounter() {
    if (reader_.joinable()) count();
  }

 private:
  std::string path_;
  std::uint64_t count_ = 0;
  std::thread reader_;
};

// The guard counts the entry's offset as well as its size. One byte over the
// limit fails before anything of the entry is written (the ".part" is a link
// to a file we can measure afterwards). Exactly at the limit the guard lets it
// through, and the first data write then fails on a full device; writing a
// real 4 GiB archive is left to nobody.
TEST_F(ZipWriter, SizeGuardStopsAtTheLimitBeforeWriting) {
  const std::uint64_t limit = 0xFFFFFBF0;
  const std::string text(100, 't');
  const std::uint64_t fileOffset = 30 + std::string("readme").size() + text.size();
  const std::string big = tmp / "big";

  {
    SCOPED_TRACE("one byte over");
    if (!makeSparse(big, limit - fileOffset + 1)) GTEST_SKIP() << "no sparse files here";
    const std::string zip = tmp / "over.zip";
    PipeCounter sink(zip + ".part");
    std::string err;
    EXPECT_FALSE(writeZip(zip, {{"Saves/big", big}}, {{"readme", text}}, err));
    EXPECT_EQ(err, "Saves/big is too big for this backup");
    EXPECT_EQ(sink.count(), 30 + 6 + text.size());  // only the text entry
    EXPECT_FALSE(exists(zip));
    EXPECT_FALSE(exists(zip + ".part"));
  }
  {
    SCOPED_TRACE("exactly at the limit");
    ASSERT_TRUE(makeSparse(big, limit - fileOffset));
    const std::string zip = tmp / "at.zip";
    std::string err;
    {
      FileSizeLimit full(1 << 20);
      EXPECT_FALSE(writeZip(zip, {{"Saves/big", big}}, {{"readme", text}}, err));
    }
    EXPECT_EQ(err, kDiskFull);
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

// The 16-bit count wraps; reading back sees the low bits and the write fails.
TEST_F(ZipWriter, MoreThan65535EntriesFailTheReadBack) {
  struct Case {
    std::uint32_t entries;
    std::string reason;
  } cases[] = {
      {65535, ""},
      {65536, "it didn't read back whole (0 entries of 65536)"},
      {65537, "it didn't read back whole (1 entries of 65537)"},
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

// Faults in the entries' data, one archive per case; the checker and both
// modes of extraction must give the same reason.
TEST_F(ZipReader, EntryDataFaultsHaveTheirReasons) {
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i * 7919 % 1000) + "\n";
  const Member good = stored("good", "fine");

  Member method12 = stored("m12", "data");
  method12.method = 12;
  Member storedShort = stored("short", "abcdef");
  storedShort.size = 7;
  Member storedLong = stored("long", "abcdef");
  storedLong.size = 5;
  Member badCrc = stored("crc", "abcdef");
  badCrc.crc ^= 1;
  Member cutDeflate = deflated("cut", big);
  cutDeflate.packed.resize(cutDeflate.packed.size() / 2);
  Member garbage = deflated("garbage", "some text");
  garbage.packed = std::string("\xff\xff\xff\xff\xff\xff", 6);
  Member wrongDeflatedSize = deflated("dsize", big);
  wrongDeflatedSize.size += 1;
  Member encrypted = stored("secret", "plain");  // flag set, bytes not what the CRC promises
  encrypted.flags |= 1;
  encrypted.packed = "\x12\x34\x56\x78\x9a";
  // Encrypted entries are named as such even when the bytes would pass.
  Member encryptedPlain = deflated("sealed", big);
  encryptedPlain.flags |= 1;

  struct Case {
    Member member;
    std::string reason;
  } cases[] = {
      {stored("plain", "hello"), ""},
      {stored("zero", ""), ""},
      {deflated("deflated", big), ""},
      {deflated("empty-deflated", ""), ""},
      {method12, "m12 is packed in a way this can't read"},
      {storedShort, "short doesn't read back whole (its CRC differs)"},
      {storedLong, "long doesn't read back whole (its CRC differs)"},
      {badCrc, "crc doesn't read back whole (its CRC differs)"},
      {cutDeflate, "cut is cut short"},
      {garbage, "garbage is damaged"},
      {wrongDeflatedSize, "dsize doesn't read back whole (its CRC differs)"},
      {encrypted, "secret is encrypted, which this can't read"},
      {encryptedPlain, "sealed is encrypted, which this can't read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member.name);
    ZipBuilder builder;
    builder.add(good);
    builder.add(c.member);
    const std::string zip = tmp / "case.zip";
    put(zip, builder.finish());
    EXPECT_EQ(namesIn(zip),
              (std::vector<std::string>{"good", c.member.name}));  // listing never reads data
    EXPECT_EQ(checkZip(zip, 2), c.reason);
    EXPECT_EQ(checkZip(zip, -1), c.reason);
    std::string text, err;
    EXPECT_EQ(extractZip(zip, c.member.name, "", &text, err), c.reason.empty());
    if (!c.reason.empty()) {
      EXPECT_EQ(err, c.reason);
    }
    err.clear();
    const std::string dest = tmp / ("out/" + c.member.name);
    EXPECT_EQ(extractZip(zip, c.member.name, dest, nullptr, err), c.reason.empty());
    if (c.reason.empty()) {
      EXPECT_EQ(slurp(dest), text);
    } else {
      EXPECT_EQ(err, c.reason);
    }
  }
}

TEST_F(ZipReader, CountAndLocalHeaderChecks) {
  ZipBuilder builder;
  builder.add(stored("a", "1"));
  builder.add(stored("b", "2"));
  builder.add(stored("c", "3"));
  const std::string zip = tmp / "three.zip";
  put(zip, builder.finish());
  EXPECT_EQ(checkZip(zip, 5), "3 entries of 5");
  EXPECT_EQ(checkZip(zip, 0), "3 entries of 0");
  EXPECT_EQ(checkZip(zip, 3), "");

  std::string bytes = builder.finish();
  const std::size_t second = localRecord(stored("a", "1")).size();
  bytes[second + 2] = 9;  // "PK\9\4"
  put(zip, bytes);
  EXPECT_EQ(checkZip(zip, 3), "the zip is damaged at b");
}

// Sizes and CRC come from the central directory, so a streamed entry (zeros in
// its local header, a descriptor after the data) reads like any other.
TEST_F(ZipReader, EntriesWithDataDescriptorsRead) {
  const std::string content(100000, 'q');
  Member streamed = deflated("streamed", content);
  Member local = streamed;
  local.flags |= 8;
  local.crc = 0;
  local.size = 0;
  ZipBuilder builder;
  std::string localBytes = localRecord(local);
  // Zero compressed size in the local header too.
  for (int i = 18; i < 22; ++i) localBytes[static_cast<std::size_t>(i)] = 0;
  builder.body += localBytes;
  std::string descriptor;
  le32(descriptor, 0x08074b50);
  le32(descriptor, streamed.crc);
  le32(descriptor, static_cast<std::uint32_t>(streamed.packed.size()));
  le32(descriptor, streamed.size);
  builder.body += descriptor;
  streamed.flags |= 8;
  builder.addCentral(streamed, 0);
  builder.add(stored("after", "x"));
  const std::string zip = tmp / "streamed.zip";
  put(zip, builder.finish());
  EXPECT_EQ(checkZip(zip, 2), "");
  std::string text, err;
  ASSERT_TRUE(extractZip(zip, "streamed", "", &text, err)) << err;
  EXPECT_TRUE(text == content);
}

// A small entry that inflates far past its recorded size is stopped at once:
// neither the file nor the text ever holds more than the recorded size.
TEST_F(ZipReader, InflatingPastTheRecordedSizeStopsEarly) {
  Member bomb{"bomb", deflatedZeros(64u << 20), 8, 0, 1000};
  Member storedBomb = stored("stored-bomb", std::string(1 << 20, 's'));
  storedBomb.size = 10;
  for (const Member& m : {bomb, storedBomb}) {
    SCOPED_TRACE(m.name);
    ZipBuilder builder;
    builder.add(m);
    const std::string zip = tmp / "bomb.zip";
    put(zip, builder.finish());
    const std::string reason = m.name + " doesn't read back whole (its CRC differs)";
    EXPECT_EQ(checkZip(zip, 1), reason);
    const std::string dest = tmp / ("out/" + m.name);
    std::string err;
    EXPECT_FALSE(extractZip(zip, m.name, dest, nullptr, err));
    EXPECT_EQ(err, reason);
    EXPECT_LE(sizeOf(dest), m.size);
    std::string text;
    EXPECT_FALSE(extractZip(zip, m.name, "", &text, err));
    EXPECT_EQ(err, reason);
    EXPECT_LE(text.size(), m.size);
  }
}

// Entries that share bytes would each check out alone and still unpack to far
// more than the archive holds; they are refused before any data is read.
TEST_F(ZipReader, OverlappingEntriesAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
    std::vector<std::string> victims;  // entries that can't be unpacked
  };
  std::vector<Case> cases;
  {
    // Two records pointing at one local header.
    ZipBuilder b;
    const Member m = stored("a", "shared");
    const std::uint32_t offset = b.add(m);
    Member alias = m;
    alias.name = "a";
    b.addCentral(alias, offset);
    cases.push_back({"same offset, same name", b.finish(), "the zip is damaged at a", {"a"}});
  }
  {
    ZipBuilder b;
    const std::uint32_t offset = b.add(deflated("one", std::string(50000, 'z')));
    Member other = deflated("one", std::string(50000, 'z'));
    other.name = "two";
    b.addCentral(other, offset);
    cases.push_back(
        {"same offset, other name", b.finish(), "the zip is damaged at one", {"one", "two"}});
  }
  {
    // "outer" stores the whole local record of "inner": each is sound alone.
    const Member inner = stored("inner", std::string(1000, 'i'));
    const Member outer = stored("outer", localRecord(inner));
    ZipBuilder b;
    const std::uint32_t outerOffset = b.addLocal(outer);
    const auto innerOffset = static_cast<std::uint32_t>(30 + outer.name.size());
    b.addCentral(outer, outerOffset);
    b.addCentral(inner, innerOffset);
    cases.push_back(
        {"one entry quotes the next", b.finish(), "the zip is damaged at outer", {"outer"}});
  }
  {
    // The same, with the quoted entry listed first: the limit of "outer"
    // comes from a record read before it.
    const Member inner = stored("inner", std::string(1000, 'i'));
    const Member outer = stored("outer", localRecord(inner));
    ZipBuilder b;
    const std::uint32_t outerOffset = b.addLocal(outer);
    b.addCentral(inner, static_cast<std::uint32_t>(30 + outer.name.size()));
    b.addCentral(outer, outerOffset);
    cases.push_back(
        {"the quoted entry listed first", b.finish(), "the zip is damaged at outer", {"outer"}});
  }
  {
    // The last entry's data would run into the central directory.
    ZipBuilder b;
    b.add(stored("first", "1"));
    Member last = stored("last", "abcd");
    const std::uint32_t offset = b.addLocal(last);
    last.packed += "ZZZZ";  // recorded 8 bytes, 4 of them the directory's
    b.addCentral(last, offset);
    cases.push_back({"into the directory", b.finish(), "the zip is damaged at last", {"last"}});
  }
  {
    // A method-12 entry comes first, yet the overlap later on is what is found:
    // nothing is read before every entry's place is known.
    ZipBuilder b;
    Member odd = stored("odd", "x");
    odd.method = 12;
    b.add(odd);
    const std::uint32_t offset = b.add(stored("dup", "y"));
    b.addCentral(stored("dup2", "y"), offset);
    cases.push_back(
        {"found before any data", b.finish(), "the zip is damaged at dup", {"dup", "dup2"}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = tmp / "overlap.zip";
    put(zip, c.bytes);
    EXPECT_EQ(checkZip(zip, -1), c.reason);
    for (const auto& name : c.victims) {
      std::string err;
      const std::string dest = tmp / ("out/" + name);
      EXPECT_FALSE(extractZip(zip, name, dest, nullptr, err));
      EXPECT_EQ(err, "the zip is damaged at " + name);
      EXPECT_EQ(slurp(dest), "");
      std::string text = "junk";
      EXPECT_FALSE(extractZip(zip, name, "", &text, err));
      EXPECT_EQ(text, "");
    }
  }
}

// What real writers do must still pass: gaps between entries, and a central
// directory in another order than the data.
TEST_F(ZipReader, GapsAndReorderedDirectoriesAreNoOverlap) {
  ZipBuilder b;
  const Member a = stored("a", "alpha");
  const Member c = deflated("c", std::string(70000, 'c'));
  const std::uint32_t aOffset = b.addLocal(a);
  b.body += "gap bytes that belong to nobody";
  const std::uint32_t cOffset = b.addLocal(c);
  b.body += "more gap";
  b.addCentral(c, cOffset);
  b.addCentral(a, aOffset);
  const std::string zip = tmp / "gaps.zip";
  put(zip, b.finish());
  EXPECT_EQ(checkZip(zip, 2), "");
  for (const std::string name : {"a", "c"}) {
    std::string err;
    EXPECT_TRUE(extractZip(zip, name, tmp / ("out/" + name), nullptr, err)) << err;
  }
  EXPECT_EQ(slurp(tmp / "out/a"), "alpha");
  EXPECT_EQ(slurp(tmp / "out/c"), std::string(70000, 'c'));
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

// ---- Extraction ---------------------------------------------------------------

TEST_F(ZipExtract, NamesMatchExactlyAndTheFirstDuplicateWins) {
  ZipBuilder b;
  b.add(stored("Saves/a.txt", "first"));
  b.add(stored("Saves/a.txt", "second"));
  b.add(stored("dir/", ""));
  const std::string zip = tmp / "names.zip";
  put(zip, b.finish());
  struct Case {
    std::string name;
    std::string content;  // "<none>": not in it
  } cases[] = {
      {"Saves/a.txt", "first"},
      {"saves/a.txt", "<none>"},
      {"Saves/a.txt/", "<none>"},
      {"Saves/a.tx", "<none>"},
      {"", "<none>"},
      {"dir/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "before";
    std::string err;
    const bool found = extractZip(zip, c.name, "", &text, err);
    if (c.content == "<none>") {
      EXPECT_FALSE(found);
      EXPECT_EQ(err, c.name + " isn't in it");
      EXPECT_EQ(text, "before");
    } else {
      EXPECT_TRUE(found) << err;
      EXPECT_EQ(text, c.content);
    }
  }
}

TEST_F(ZipExtract, TextStaysUntouchedWhenTheArchiveCantBeRead) {
  const std::pair<std::string, std::string> cases[] = {
      {tmp / "missing.zip", "the file can't be read"},
      {tmp / "short.zip", kNoEnd},
      {tmp / "empty.zip", "a isn't in it"},
  };
  put(tmp / "short.zip", "PK");
  put(tmp / "empty.zip", endRecord(0, 0, 0));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::string text = "before";
    std::string err;
    EXPECT_FALSE(extractZip(c.first, "a", "", &text, err));
    EXPECT_EQ(err, c.second);
    EXPECT_EQ(text, "before");
    EXPECT_FALSE(extractZip(c.first, "a", tmp / "out/a", nullptr, err));
    EXPECT_EQ(err, c.second);
    EXPECT_FALSE(exists(tmp / "out"));
  }
}

// Into memory up to a size: a larger entry is left unread, and the reasons
// are extractZip's.
TEST_F(ZipExtract, SmallEntriesOnlyGoIntoMemoryUpToTheLimit) {
  ZipBuilder b;
  b.add(stored("four", "abcd"));
  b.add(deflated("many", std::string(5000, 'm')));
  Member damaged = stored("damaged", "wxyz");
  damaged.crc ^= 1;
  b.add(damaged);
  put(tmp / "sizes.zip", b.finish());
  const struct {
    const char* name;
    std::uint64_t limit;
    bool unpacked, tooLarge;
    std::string text, reason;
  } cases[] = {
      {"four", 4, true, false, "abcd", ""},
      {"four", 3, false, true, "before", ""},
      {"many", 5000, true, false, std::string(5000, 'm'), ""},
      {"many", 4999, false, true, "before", ""},
      {"damaged", 4, false, false, "wxyz", "damaged doesn't read back whole (its CRC differs)"},
      {"absent", 4, false, false, "before", "absent isn't in it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.limit));
    std::string text = "before";
    std::string err;
    bool tooLarge = !c.tooLarge;
    EXPECT_EQ(appdata::extractSmallEntry(tmp / "sizes.zip", c.name, c.limit, text, tooLarge, err),
              c.unpacked);
    EXPECT_EQ(tooLarge, c.tooLarge);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(err, c.reason);
  }
}

// The entry's bytes reach the stream only once all of it is verified: up to
// 1 MiB in memory (no scratch file, so a scratch folder that isn't there
// doesn't matter), above that through the scratch file, which goes again.
TEST_F(ZipExtract, ToAStreamOnlyOnceTheWholeEntryIsVerified) {
  const std::string mebibyte(1u << 20, 'm');
  std::string larger = mebibyte + "x";
  for (std::size_t i = 0; i < larger.size(); i += 4099) larger[i] = static_cast<char>(i % 251);
  ZipBuilder b;
  b.add(stored("four", "abcd"));
  b.add(stored("mebibyte", mebibyte));
  b.add(deflated("larger", larger));
  Member damaged = stored("damaged", "wxyz");
  damaged.crc ^= 1;
  b.add(damaged);
  Member damagedLarge = stored("damaged-large", larger);
  damagedLarge.crc ^= 1;
  b.add(damagedLarge);
  const std::string zip = tmp / "stream.zip";
  put(zip, b.finish());
  fs::create_directories(tmp / "scratch");
  const struct {
    const char* name;
    const char* scratchFolder;
    bool unpacked;
    std::string text, reason;
  } cases[] = {
      {"four", "scratch", true, "abcd", ""},
      {"mebibyte", "missing", true, mebibyte, ""},
      {"larger", "scratch", true, larger, ""},
      {"larger", "missing", false, "", "couldn't make " + (tmp / "missing/entry")},
      {"damaged", "scratch", false, "", "damaged doesn't read back whole (its CRC differs)"},
      {"damaged-large", "scratch", false, "",
       "damaged-large doesn't read back whole (its CRC differs)"},
      {"absent", "scratch", false, "", "absent isn't in it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.scratchFolder);
    const std::string scratch = tmp / (std::string(c.scratchFolder) + "/entry");
    std::FILE* out = std::fopen((tmp / "out").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::string err;
    EXPECT_EQ(appdata::extractZipToStream(zip, c.name, out, scratch, err), c.unpacked);
    std::fclose(out);
    EXPECT_EQ(err, c.reason);
    EXPECT_TRUE(slurp(tmp / "out") == c.text) << slurp(tmp / "out").size();
    EXPECT_FALSE(exists(scratch));
  }
  EXPECT_TRUE(fs::is_empty(tmp / "scratch"));

  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const char* name : {"four", "larger"}) {
    SCOPED_TRACE(name);
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::string err;
    EXPECT_FALSE(appdata::extractZipToStream(zip, name, full, tmp / "scratch/entry", err));
    EXPECT_EQ(err, "the output can't be written");
    EXPECT_TRUE(std::ferror(full));
    std::fclose(full);
    EXPECT_FALSE(exists(tmp / "scratch/entry"));
  }
}

TEST_F(ZipExtract, WritesFilesAndMakesTheirFolders) {
  std::string big;
  for (int i = 0; big.size() < 500000; ++i) big += static_cast<char>(i * 31 % 251);
  ZipBuilder b;
  b.add(stored("zero", ""));
  b.add(deflated("big", big));
  b.add(stored("small", "small"));
  const std::string zip = tmp / "files.zip";
  put(zip, b.finish());
  std::string err = "left alone on success";
  ASSERT_TRUE(extractZip(zip, "big", tmp / "deep/er/big", nullptr, err));
  EXPECT_EQ(err, "left alone on success");
  EXPECT_TRUE(slurp(tmp / "deep/er/big") == big);
  ASSERT_TRUE(extractZip(zip, "zero", tmp / "zero", nullptr, err));
  EXPECT_TRUE(exists(tmp / "zero"));
  EXPECT_EQ(slurp(tmp / "zero"), "");
  std::string text = "before";
  ASSERT_TRUE(extractZip(zip, "zero", "", &text, err));
  EXPECT_EQ(text, "");
  put(tmp / "old", "longer content to be replaced");
  ASSERT_TRUE(extractZip(zip, "small", tmp / "old", nullptr, err));
  EXPECT_EQ(slurp(tmp / "old"), "small");

  // A bare name is relative to the working folder.
  char here[PATH_MAX];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  const bool bare = extractZip(zip, "small", "bare", nullptr, err);
  ASSERT_EQ(::chdir(here), 0);
  EXPECT_TRUE(bare) << err;
  EXPECT_EQ(slurp(tmp / "bare"), "small");
}

TEST_F(ZipExtract, FailuresLeaveWhatTheyWrote) {
  ZipBuilder b;
  b.add(stored("ok", "fine"));
  Member bad = stored("bad", "abc");
  bad.crc ^= 0x10;
  b.add(bad);
  b.add(stored("big", std::string(200000, 'b')));
  std::string bytes = b.finish();
  std::string damaged = bytes;
  damaged[0] = 'Q';  // first local header
  const std::string zip = tmp / "f.zip";
  const std::string broken = tmp / "damaged.zip";
  put(zip, bytes);
  put(broken, damaged);

  std::string err;
  std::string text = "junk";
  EXPECT_FALSE(extractZip(zip, "bad", "", &text, err));
  EXPECT_EQ(err, "bad doesn't read back whole (its CRC differs)");
  EXPECT_EQ(text, "abc");  // emptied first, then what was appended
  EXPECT_FALSE(extractZip(zip, "bad", tmp / "bad", nullptr, err));
  EXPECT_EQ(slurp(tmp / "bad"), "abc");

  put(tmp / "was-here", "old content");
  EXPECT_FALSE(extractZip(broken, "ok", tmp / "was-here", nullptr, err));
  EXPECT_EQ(err, "the zip is damaged at ok");
  EXPECT_EQ(slurp(tmp / "was-here"), "");

  fs::create_directories(tmp / "a-folder");
  EXPECT_FALSE(extractZip(zip, "ok", tmp / "a-folder", nullptr, err));
  EXPECT_EQ(err, "couldn't make " + (tmp / "a-folder"));
  put(tmp / "plain-file", "x");
  EXPECT_FALSE(extractZip(zip, "ok", tmp / "plain-file/under", nullptr, err));
  EXPECT_EQ(err, "couldn't make " + (tmp / "plain-file/under"));

  // Large writes go straight to the device and fail there; a small entry
  // fails only when it is flushed.
  EXPECT_FALSE(extractZip(zip, "big", "/dev/full", nullptr, err));
  EXPECT_EQ(err, "couldn't write big");
  EXPECT_FALSE(extractZip(zip, "ok", "/dev/full", nullptr, err));
  EXPECT_EQ(err, "the disk is full");
}

// ---- Durability -----------------------------------------------------------------

// Run by the test below inside strace; does nothing useful on its own.
TEST(ZipDurability, DISABLED_WriteAndExtractForTrace) {
  const char* dir = std::getenv("ZIP_TRACE_DIR");
  ASSERT_NE(dir, nullptr);
  const std::string folder = dir;
  put(folder + "/data", "data");
  std::string err;
  ASSERT_TRUE(writeZip(folder + "/traced.zip", {{"data", folder + "/data"}}, {}, err)) << err;
  ASSERT_TRUE(extractZip(folder + "/traced.zip", "data", folder + "/unpacked", nullptr, err))
      << err;
}

// Lines of `log` from the first one containing `needle`, or none.
std::vector<std::string> linesFrom(const std::string& log, const std::string& needle) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  bool found = false;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (!found && line.find(needle) != std::string::npos) found = true;
    if (found) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The fd a line like `openat(AT_FDCWD, "path", ...) = 5` returned, or -1.
int returnedFd(const std::string& line) {
  const std::size_t eq = line.rfind(" = ");
  return eq == std::string::npos ? -1 : std::atoi(line.c_str() + eq + 3);
}

TEST_F(ZipWriter, RenamedArchiveAndUnpackedFileAreSynced) {
  if (!haveTool("strace")) GTEST_SKIP() << "strace is missing";
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  const std::string log = tmp / "trace.log";
  std::string output;
  // LeakSanitizer can't run under ptrace; the traced child only has to work.
  const int status =
      run("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 ZIP_TRACE_DIR=" +
              shellQuote(tmp.path()) + " strace -f -qq -s 4096 -o " + shellQuote(log) +
              " -e trace=openat,open,rename,renameat,renameat2,fsync,fdatasync,fcntl " +
              shellQuote(self) +
              " --gtest_also_run_disabled_tests --gtest_filter=ZipDurability.DISABLED_*",
          &output);
  ASSERT_EQ(status, 0) << output;
  const std::string trace = slurp(log);

  // The folder is opened and synced after the rename.
  const std::vector<std::string> afterRename =
      linesFrom(trace, "traced.zip.part\", \"" + (tmp / "traced.zip"));
  ASSERT_FALSE(afterRename.empty()) << trace;
  int folderFd = -1;
  bool folderSynced = false;
  for (const auto& line : afterRename) {
    if (folderFd < 0 && line.find("\"" + tmp.path() + "\"") != std::string::npos &&
        line.find("O_DIRECTORY") != std::string::npos) {
      folderFd = returnedFd(line);
    } else if (folderFd >= 0 &&
               line.find("fsync(" + std::to_string(folderFd) + ")") != std::string::npos) {
      folderSynced = true;
      break;
    }
  }
  EXPECT_TRUE(folderSynced) << trace;

  // The unpacked file is synced through its own descriptor.
  const std::vector<std::string> fromUnpack = linesFrom(trace, "/unpacked\"");
  ASSERT_FALSE(fromUnpack.empty()) << trace;
  const int fileFd = returnedFd(fromUnpack.front());
  bool fileSynced = false;
  for (const auto& line : fromUnpack) {
    if (line.find("fsync(" + std::to_string(fileFd) + ")") != std::string::npos) fileSynced = true;
  }
  EXPECT_TRUE(fileSynced) << trace;
}

}  // namespace

namespace {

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

TEST_F(ZipExtract, ALinkAtTheDestinationIsReplacedNotFollowed) {
  const std::string zip = tmp / "z.zip";
  std::string err;
  ASSERT_TRUE(writeZip(zip, {}, {{"Saves/a", "from the zip"}}, err)) << err;
  put(tmp / "elsewhere/kept", "untouched");
  fs::create_directories(tmp / "Staging");
  ASSERT_EQ(::symlink((tmp / "elsewhere/kept").c_str(), (tmp / "Staging/a").c_str()), 0);
  ASSERT_EQ(::symlink((tmp / "elsewhere/new").c_str(), (tmp / "Staging/b").c_str()), 0);
  EXPECT_TRUE(extractZip(zip, "Saves/a", tmp / "Staging/a", nullptr, err)) << err;
  EXPECT_TRUE(extractZip(zip, "Saves/a", tmp / "Staging/b", nullptr, err)) << err;
  EXPECT_EQ(slurp(tmp / "Staging/a"), "from the zip");
  EXPECT_EQ(slurp(tmp / "Staging/b"), "from the zip");
  EXPECT_EQ(slurp(tmp / "elsewhere/kept"), "untouched");
  EXPECT_FALSE(exists(tmp / "elsewhere/new"));
}

}  // namespace
