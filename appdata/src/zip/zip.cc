// Zip archives: the stored-zip writer, the central-directory reader, the
// checker and one-entry extraction.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "internal.h"

namespace fs = std::filesystem;

namespace appdata {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
// The end record plus the longest comment it can announce.
constexpr std::size_t kTailSize = kEndRecordSize + 65536;
// Keeps every offset and size we write within 32 bits, with room to spare.
constexpr std::uint64_t kLargestEnd = 0xFFFFFBF0;
constexpr std::size_t kChunkSize = 65536;

constexpr std::uint16_t kVersion = 20;
// "Made by" a Unix host (upper byte 3): readers then trust the UTF-8 flag and
// take the file mode from the upper 16 bits of the external attributes.
constexpr std::uint16_t kMadeByUnix = (3 << 8) | kVersion;
constexpr std::uint32_t kRegularFileMode = 0100644;  // S_IFREG, rw-r--r--
constexpr std::uint16_t kUtf8Name = 0x0800;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kDosTime = 0;       // 00:00:00
constexpr std::uint16_t kDosDate = 0x0021;  // 1 January 1980

const char kDiskFull[] = "the disk is full or the file can't be written";

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, CloseFile>;

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

std::uint16_t get16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t get32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(get16(bytes)) |
         (static_cast<std::uint32_t>(get16(bytes + 2)) << 16);
}

std::uint32_t addCrc(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  return crc32Update(crc, data, size);
}

std::uint32_t emptyCrc() { return static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0)); }

bool seekTo(std::FILE* file, std::uint64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// ---- Writer -------------------------------------------------------------------

struct ZipWriter {
  std::FILE* out = nullptr;
  // Page-aligned: the kernel copies a file into it twice as fast as into
  // memory 16 bytes off (what malloc gives).
  PageBuffer buffer{kReadSize};
  std::string central;
  std::uint32_t count = 0;
  // 64 bits so that the size guard sees the true position even past 4 GiB.
  std::uint64_t offset = 0;
  std::uint64_t copied = 0;
  std::uint64_t total = 0;
  // Bytes of the archive already handed to the kernel for write-back.
  std::uint64_t writeBackFrom = 0;
};

// Starts write-back of what was written since the last call, once 8 MiB have
// gathered, so the disk works while the next files are read and the final
// fsync has little left to wait for. Linux only; elsewhere the sync does it all.
// `end` is the archive's length so far.
void startWriteBack(ZipWriter& writer, std::uint64_t end) {
#if defined(__linux__)
  constexpr std::uint64_t kWindow = 8u << 20;
  if (end < writer.writeBackFrom + kWindow) return;
  if (std::fflush(writer.out) != 0) return;  // the final flush reports it
  (void)::sync_file_range(fileno(writer.out), static_cast<off_t>(writer.writeBackFrom),
                          static_cast<off_t>(end - writer.writeBackFrom), SYNC_FILE_RANGE_WRITE);
  writer.writeBackFrom = end;
#else
  (void)writer;
  (void)end;
#endif
}

// Sets aside the archive's whole length before any of it is written: the file
// system then allocates its blocks once rather than page by page as the data
// arrives, which makes the writes cheaper. The file's length stays what has
// been written. Linux only, and a hint: a refusal (a full disk, a file system
// without it) leaves the writes to say what is wrong.
void preallocate(ZipWriter& writer, std::uint64_t length) {
#if defined(__linux__)
  (void)::fallocate(fileno(writer.out), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
#else
  (void)writer;
  (void)length;
#endif
}

// True when `name` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing past U+10FFFF.

// Names that aren't UTF-8 go without the flag: readers that trust it refuse
// the whole archive, or skip the entry, when the bytes don't decode.
std::uint16_t nameFlags(const std::string& name) { return isUtf8(name) ? kUtf8Name : 0; }

void putCommonFields(std::string& out, std::uint32_t crc, std::uint32_t size,
                     const std::string& name) {
  put16(out, kVersion);
  put16(out, nameFlags(name));
  put16(out, kStored);
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, crc);
  put32(out, size);  // compressed
  put32(out, size);  // uncompressed
  put16(out, static_cast<std::uint32_t>(name.size() & 0xffff));
  put16(out, 0);  // extra field length
}

std::string localHeader(const std::string& name, std::uint32_t crc, std::uint32_t size) {
  std::string header;
  header.reserve(kLocalHeaderSize + name.size());
  put32(header, kLocalSignature);
  putCommonFields(header, crc, size, name);
  header += name;
  return header;
}

void appendCentralHeader(std::string& central, const std::string& name, std::uint32_t crc,
                         std::uint32_t size, std::uint32_t offset) {
  put32(central, kCentralSignature);
  put16(central, kMadeByUnix);
  putCommonFields(central, crc, size, name);
  put16(central, 0);                       // comment length
  put16(central, 0);                       // disk number start
  put16(central, 0);                       // internal attributes
  put32(central, kRegularFileMode << 16);  // external attributes
  put32(central, offset);
  central += name;
}

std::string endRecord(const ZipWriter& writer) {
  std::string end;
  put32(end, kEndSignature);
  put16(end, 0);  // this disk
  put16(end, 0);  // disk where the central directory starts
  put16(end, writer.count & 0xffff);
  put16(end, writer.count & 0xffff);
  put32(end, static_cast<std::uint32_t>(writer.central.size()));
  put32(end, static_cast<std::uint32_t>(writer.offset));
  put16(end, 0);  // comment length
  return end;
}

void reportCopied(const ZipWriter& writer) {
  const std::uint64_t percent = writer.total == 0 ? 0 : writer.copied * 90 / writer.total;
  // A file that grew after it was measured must not push the figure past 90.
  setPercent(static_cast<std::int32_t>(std::min<std::uint64_t>(percent, 90)));
}

bool writeAll(std::FILE* out, const void* data, std::size_t size) {
  return std::fwrite(data, 1, size, out) == size;
}

// Writes file data from the aligned copy buffer. Large pieces go to the file
// straight from it: through stdio they would first fill its 4 KiB buffer and
// then leave the buffer at an odd address for the kernel to copy from.
bool writeData(ZipWriter& writer, const unsigned char* data, std::size_t size) {
  constexpr std::size_t kDirectFrom = 64u << 10;
  if (size < kDirectFrom) return writeAll(writer.out, data, size);
  if (std::fflush(writer.out) != 0) return false;
  const int fd = fileno(writer.out);
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Writes one text entry.
bool writeText(ZipWriter& writer, const std::string& name, const std::string& text,
               std::string& reason) {
  const std::uint32_t crc =
      addCrc(emptyCrc(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  if (text.size() + writer.offset > kLargestEnd) {
    reason = name + " is too big for this backup";
    return false;
  }
  const auto size32 = static_cast<std::uint32_t>(text.size());
  const std::string header = localHeader(name, crc, size32);
  if (!writeAll(writer.out, header.data(), header.size()) ||
      !writeAll(writer.out, text.data(), text.size())) {
    reason = kDiskFull;
    return false;
  }
  appendCentralHeader(writer.central, name, crc, size32, static_cast<std::uint32_t>(writer.offset));
  writer.offset += kLocalHeaderSize + name.size() + text.size();
  ++writer.count;
  return true;
}

// True when the file's status still says what it said when it was opened:
// any write in between changes its size, its modification or change time.
bool unchangedSince(int fd, const struct stat& before) {
  struct stat after;
  if (::fstat(fd, &after) != 0) return false;
#if defined(__APPLE__)
  const auto& mtimeBefore = before.st_mtimespec;
  const auto& mtimeAfter = after.st_mtimespec;
  const auto& ctimeBefore = before.st_ctimespec;
  const auto& ctimeAfter = after.st_ctimespec;
#else
  const auto& mtimeBefore = before.st_mtim;
  const auto& mtimeAfter = after.st_mtim;
  const auto& ctimeBefore = before.st_ctim;
  const auto& ctimeAfter = after.st_ctim;
#endif
  return after.st_size == before.st_size && after.st_ino == before.st_ino &&
         mtimeAfter.tv_sec == mtimeBefore.tv_sec && mtimeAfter.tv_nsec == mtimeBefore.tv_nsec &&
         ctimeAfter.tv_sec == ctimeBefore.tv_sec && ctimeAfter.tv_nsec == ctimeBefore.tv_nsec;
}

// Copies one file into the archive, reading it once: its CRC-32 (and, when
// `digest` is given, its SHA-256) is taken from the bytes as they are copied.
// A file that fits the buffer is read whole before its header is written; a
// longer one gets its CRC-32 written into its header after the copy. A file
// that isn't `source.size` bytes long (when known), or that changes while it
// is read, fails the entry with a reason naming it.
bool copyFile(ZipWriter& writer, const ZipSource& source, std::string* digest,
              std::string& reason) {
  const std::string& name = source.name;
  const std::string& shown = source.shown.empty() ? name : source.shown;
  struct stat before;
  const int fd = openForReadingFd(source.path, &before);
  if (fd < 0) {
    reason = "couldn't read " + shown;
    return false;
  }
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } closeAtEnd{fd};
  const std::string changed = shown + " changed while it was being read";
  const auto size = static_cast<std::uint64_t>(before.st_size);
  if (source.size != kUnknownSize && size != source.size) {
    reason = changed;
    return false;
  }
  if (size + writer.offset > kLargestEnd) {
    reason = name + " is too big for this backup";
    return false;
  }
  adviseSequential(fd, size);
  const auto size32 = static_cast<std::uint32_t>(size);
  const std::uint64_t headerAt = writer.offset;
  unsigned char* buffer = writer.buffer.data();
  const std::size_t room = writer.buffer.size();
  std::uint32_t crc = emptyCrc();
  Sha256 sha;
  std::uint64_t count = 0;
  bool readFailed = false;
  bool wroteAll = true;
  // Reads never ask past one byte beyond the size measured, so a file that
  // keeps growing (a log, or the archive itself) can't fill the disk.
  auto readNext = [&](unsigned char* into, std::size_t limit) -> std::size_t {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(limit, size + 1 - count));
    if (want == 0) return 0;
    const long got = readSome(fd, into, want);
    if (got < 0) {
      readFailed = true;
      return 0;
    }
    return static_cast<std::size_t>(got);
  };

  if (size < room) {
    // Small: the whole file first, then its header and data in one go.
    std::size_t have = 0;
    for (;;) {
      const std::size_t got = readNext(buffer + have, room - have);
      if (got == 0) break;
      have += got;
      count += got;
    }
    if (!readFailed && count == size) {
      crc = addCrc(crc, buffer, have);
      if (digest != nullptr) sha.update(buffer, have);
      const std::string header = localHeader(name, crc, size32);
      wroteAll =
          writeAll(writer.out, header.data(), header.size()) && writeData(writer, buffer, have);
      if (wroteAll) startWriteBack(writer, headerAt + header.size() + have);
      writer.copied += have;
    }
  } else {
    const std::string header = localHeader(name, 0, size32);
    wroteAll = writeAll(writer.out, header.data(), header.size());
    while (wroteAll) {
      const std::size_t got = readNext(buffer, room);
      if (got == 0) break;
      crc = addCrc(crc, buffer, got);
      if (digest != nullptr) sha.update(buffer, got);
      count += got;
      wroteAll = writeData(writer, buffer, got);
      if (wroteAll) startWriteBack(writer, headerAt + header.size() + count);
      writer.copied += got;
      reportCopied(writer);
    }
    if (wroteAll && !readFailed && count == size) {
      // The CRC-32 sits 14 bytes into the local header.
      std::string field;
      put32(field, crc);
      wroteAll = std::fflush(writer.out) == 0 &&
                 ::pwrite(fileno(writer.out), field.data(), field.size(),
                          static_cast<off_t>(headerAt + 14)) == static_cast<ssize_t>(field.size());
    }
  }
  reportCopied(writer);
  if (readFailed) {
    reason = "couldn't read " + shown;
    return false;
  }
  if (!wroteAll) {
    reason = kDiskFull;
    return false;
  }
  if (count != size || !unchangedSince(fd, before)) {
    reason = changed;
    return false;
  }
  if (digest != nullptr) *digest = sha.hex();
  appendCentralHeader(writer.central, name, crc, size32, static_cast<std::uint32_t>(headerAt));
  writer.offset += kLocalHeaderSize + name.size() + size;
  ++writer.count;
  return true;
}

// Writes `size` zero bytes: the place kept for an entry written later.
bool writeZeros(ZipWriter& writer, std::uint64_t size) {
  std::memset(writer.buffer.data(), 0, writer.buffer.size());
  while (size > 0) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, writer.buffer.size()));
    if (!writeAll(writer.out, writer.buffer.data(), piece)) return false;
    size -= piece;
  }
  return true;
}

// ---- Reader -------------------------------------------------------------------

const char kCantRead[] = "the file can't be read";
const char kNotWhole[] = "it isn't a whole zip file (cut short?)";
const char kDamaged[] = "the zip is damaged";
const char kUsesZip64[] = "it uses ZIP64, which this can't read";

constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kZip64LocatorSize = 20;
// What a ZIP64 archive writes in a field whose real value lies elsewhere.
constexpr std::uint16_t kCountMarker = 0xffff;
constexpr std::uint32_t kSizeMarker = 0xffffffff;
constexpr std::uint16_t kEncrypted = 0x0001;

// How an end record found in the tail reads the archive.
enum class Reading { kNone, kPlain, kZip64 };

struct EndRecord {
  std::uint16_t count = 0;
  std::uint32_t centralSize = 0;
  std::uint32_t centralOffset = 0;
};

// An end record at `where` in the file, whose comment reaches exactly to the
// end, reads the archive plainly when its directory ends where it begins, and
// as ZIP64 when the ZIP64 locator sits before it or its fields hold the ZIP64
// markers. Anything else is a signature that happens to be there.
Reading readingOf(const unsigned char* record, std::uint64_t where, const unsigned char* before) {
  const std::uint16_t count = get16(record + 10);
  const std::uint32_t size = get32(record + 12);
  const std::uint32_t offset = get32(record + 16);
  const bool markers = size == kSizeMarker || offset == kSizeMarker;
  if (!markers && static_cast<std::uint64_t>(offset) + size == where) return Reading::kPlain;
  const bool locator = before != nullptr && get32(before) == kZip64LocatorSignature;
  if (locator || markers || count == kCountMarker) return Reading::kZip64;
  return Reading::kNone;
}

// pread(2) until `size` bytes are in, the file ends or a read fails: the
// bytes read, or -1 on an error.
long readAt(int fd, unsigned char* data, std::size_t size, std::uint64_t offset) {
  std::size_t have = 0;
  while (have < size) {
    const ssize_t got = ::pread(fd, data + have, size - have, static_cast<off_t>(offset + have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return static_cast<long>(have);
}

// Finds the one end record that reads the archive. Another writer's comment
// may hold the signature, or a whole second end record; a record counts only
// when its comment runs to the end of the file (or to zeros that pad it), and
// two that both read the archive leave it ambiguous.
bool findEndRecord(int in, std::uint64_t fileSize, EndRecord& found, std::string& err) {
  const std::size_t tailSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kTailSize));
  if (tailSize < kEndRecordSize) {
    err = kNotWhole;
    return false;
  }
  // The locator of a record at the start of the tail lies just before it.
  const std::size_t readSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kTailSize + kZip64LocatorSize));
  const std::size_t lead = readSize - tailSize;
  std::vector<unsigned char> bytes(readSize, 0);
  const long got = readAt(in, bytes.data(), readSize, fileSize - readSize);
  if (got < 0 || static_cast<std::size_t>(got) != readSize) {
    err = got < 0 ? kCantRead : kNotWhole;
    return false;
  }
  const unsigned char* tail = bytes.data() + lead;
  const std::uint64_t tailStart = fileSize - tailSize;

  // Writers that fill a last block (bsdtar to a pipe) pad with zeros, which
  // hold no signature and so can't make a second reading.
  std::size_t dataEnd = tailSize;
  while (dataEnd > 0 && tail[dataEnd - 1] == 0) --dataEnd;

  int readings = 0;
  Reading reading = Reading::kNone;
  bool endsAtTheEnd = false;  // some record's comment runs to the end
  bool runsPast = false;      // some record's comment runs past the end
  bool anySignature = false;
  for (std::size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
    if (get32(tail + at) != kEndSignature) continue;
    anySignature = true;
    const std::size_t commentEnd = at + kEndRecordSize + get16(tail + at + 20);
    if (commentEnd > tailSize || commentEnd < dataEnd) {
      if (commentEnd > tailSize) runsPast = true;
      continue;
    }
    endsAtTheEnd = true;
    const std::uint64_t where = tailStart + at;
    const unsigned char* before =
        at + lead >= kZip64LocatorSize ? tail + at - kZip64LocatorSize : nullptr;
    const Reading here = readingOf(tail + at, where, before);
    if (here == Reading::kNone) continue;
    if (++readings > 1) {
      err = kDamaged;
      return false;
    }
    reading = here;
    found.count = get16(tail + at + 10);
    found.centralSize = get32(tail + at + 12);
    found.centralOffset = get32(tail + at + 16);
  }
  if (reading == Reading::kZip64) {
    err = kUsesZip64;
    return false;
  }
  if (reading == Reading::kNone) {
    // No signature, or only one whose comment the file cuts off, is a file
    // cut short; a record followed by other bytes, or one whose directory
    // isn't where it says, is damage.
    err = !anySignature || (runsPast && !endsAtTheEnd) ? kNotWhole : kDamaged;
    return false;
  }
  return true;
}

// The central directory read front to back through one fixed buffer, so that
// memory never follows the size the end record claims. What it gives points
// into the buffer and holds until the next call.
class DirectoryStream {
 public:
  // The buffer holds the longest name whole, with room to read ahead.
  DirectoryStream(int in, std::uint64_t start, std::uint64_t size)
      : in_(in), position_(start), left_(size), buffer_(2 * kChunkSize) {}

  // The next `size` bytes of the directory, or nullptr when the directory ends
  // first (see unreadable()) or the file can't be read.
  const unsigned char* take(std::size_t size) {
    while (end_ - at_ < size) {
      if (!refill()) return nullptr;
    }
    const unsigned char* bytes = buffer_.data() + at_;
    at_ += size;
    return bytes;
  }

  // take() for bytes the directory must still hold: none is read when it
  // can't.
  const unsigned char* takeWithin(std::size_t size) {
    if (size > remaining()) {
      left_ = 0;
      at_ = end_;
      return nullptr;
    }
    return take(size);
  }

  // Passes over `size` bytes; running past the end is caught by the next take.
  void skip(std::uint64_t size) {
    const std::uint64_t buffered = end_ - at_;
    if (size <= buffered) {
      at_ += static_cast<std::size_t>(size);
      return;
    }
    size -= buffered;
    at_ = end_;
    if (size >= left_) {
      left_ = 0;
      return;
    }
    left_ -= size;
    position_ += size;
  }

  std::uint64_t remaining() const { return left_ + (end_ - at_); }
  bool unreadable() const { return unreadable_; }

 private:
  // Keeps the bytes not yet taken and reads more after them.
  bool refill() {
    if (left_ == 0) return false;
    const std::size_t kept = end_ - at_;
    if (kept > 0 && at_ > 0) std::memmove(buffer_.data(), buffer_.data() + at_, kept);
    at_ = 0;
    end_ = kept;
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size() - kept));
    const long got = readAt(in_, buffer_.data() + kept, want, position_);
    if (got < 0 || static_cast<std::size_t>(got) != want) {
      // A directory that ends early in a file that shrank is only damage.
      unreadable_ = got < 0;
      left_ = 0;
      return false;
    }
    left_ -= want;
    position_ += want;
    end_ += want;
    return true;
  }

  int in_;
  std::uint64_t position_;  // where in the file the bytes after the buffer lie
  std::uint64_t left_;      // directory bytes not yet in the buffer
  std::vector<unsigned char> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool unreadable_ = false;
};

// One central-directory record as the parser hands it on. The name points
// into the parser's buffer and holds only until the next record.
struct RecordView {
  const char* name = nullptr;
  std::size_t nameLength = 0;
  std::uint32_t crc = 0;
  std::uint32_t packedSize = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;

  bool named(const std::string& wanted) const {
    return nameLength == wanted.size() && std::memcmp(name, wanted.data(), nameLength) == 0;
  }
};

// An Entry of the fields every kind of directory record shares, named `name`.
template <typename Record>
Entry entryOf(const Record& record, std::string_view name) {
  Entry entry;
  entry.name.assign(name);
  entry.crc = record.crc;
  entry.packedSize = record.packedSize;
  entry.size = record.size;
  entry.offset = record.offset;
  entry.method = record.method;
  entry.flags = record.flags;
  return entry;
}

Entry entryOf(const RecordView& record) {
  return entryOf(record, std::string_view(record.name, record.nameLength));
}

struct CloseFd {
  int fd;
  ~CloseFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the central directory of `zip` and checks all of it, handing every
// record in order to `visitor`: first visitor.expect(n), with n the most
// records the directory can hold, then visitor.record(view) for each. Nothing
// is kept per record here, so a caller after one name allocates nothing for
// the others. `centralOffset` receives where the directory starts (local
// headers must lie before it). On false `err` holds the reason, and what was
// visited is to be thrown away.
template <typename Visitor>
bool walkDirectory(const std::string& zip, Visitor& visitor, std::uint64_t& centralOffset,
                   std::string& err) {
  // A folder opens for reading on some systems and then fails every read.
  const CloseFd in{openForReadingFd(zip, nullptr)};
  if (in.fd < 0) {
    err = kCantRead;
    return false;
  }
  const off_t end = ::lseek(in.fd, 0, SEEK_END);
  if (end < 0) {
    err = kCantRead;
    return false;
  }
  const std::uint64_t fileSize = static_cast<std::uint64_t>(end);
  EndRecord record;
  if (!findEndRecord(in.fd, fileSize, record, err)) return false;
  centralOffset = record.centralOffset;
  const std::uint32_t centralSize = record.centralSize;
  if (centralOffset + centralSize > fileSize) {
    err = kDamaged;
    return false;
  }
  if (record.count == 0) return true;

  DirectoryStream directory(in.fd, centralOffset, centralSize);
  // A count of 65,535 is also what ZIP64 writes when the real count is
  // larger: records that run out before it, or go on past it, say that.
  const bool countMarker = record.count == kCountMarker;
  const auto damaged = [&](std::string& reason) {
    reason = directory.unreadable() ? kCantRead : countMarker ? kUsesZip64 : kDamaged;
    return false;
  };
  // Every record takes at least its fixed part: a count larger than the
  // directory can hold announces no more than the directory's real records.
  visitor.expect(std::min<std::size_t>(record.count, centralSize / kCentralHeaderSize));
  for (std::uint32_t i = 0; i < record.count; ++i) {
    const unsigned char* fixed = directory.take(kCentralHeaderSize);
    if (fixed == nullptr || get32(fixed) != kCentralSignature) return damaged(err);
    RecordView view;
    view.nameLength = get16(fixed + 28);
    const std::uint16_t extraLength = get16(fixed + 30);
    const std::uint16_t commentLength = get16(fixed + 32);
    view.crc = get32(fixed + 16);
    view.packedSize = get32(fixed + 20);
    view.size = get32(fixed + 24);
    view.offset = get32(fixed + 42);
    view.method = get16(fixed + 10);
    view.flags = get16(fixed + 8);
    // `fixed` goes stale here: taking the name may move the buffer.
    const unsigned char* name = directory.takeWithin(view.nameLength);
    if (name == nullptr) return damaged(err);
    view.name = reinterpret_cast<const char*>(name);
    // The real sizes and offset of such an entry sit in a ZIP64 extra field.
    if (view.packedSize == kSizeMarker || view.size == kSizeMarker || view.offset == kSizeMarker) {
      err = kUsesZip64;
      return false;
    }
    if (static_cast<std::uint64_t>(view.offset) + view.packedSize > fileSize) {
      err = "the zip is cut short";
      return false;
    }
    visitor.record(view);
    directory.skip(static_cast<std::uint64_t>(extraLength) + commentLength);
  }
  const unsigned char* next = countMarker ? directory.take(4) : nullptr;
  if (next != nullptr && get32(next) == kCentralSignature) {
    err = kUsesZip64;
    return false;
  }
  return true;
}

// Collects every record as an Entry.
struct EntryCollector {
  std::vector<Entry>& entries;
  void expect(std::size_t most) { entries.reserve(entries.size() + most); }
  void record(const RecordView& view) { entries.push_back(entryOf(view)); }
};

// The central directory of `zip`, and where it starts (local headers must lie
// before it).
bool readDirectory(const std::string& zip, std::vector<Entry>& entries,
                   std::uint64_t& centralOffset, std::string& err) {
  EntryCollector collector{entries};
  return walkDirectory(zip, collector, centralOffset, err);
}

// Reads the local header of `entry` and gives where its data starts.
bool findData(std::FILE* in, const Entry& entry, std::uint64_t& dataStart) {
  if (in == nullptr) return false;
  std::clearerr(in);
  unsigned char header[kLocalHeaderSize];
  if (!seekTo(in, entry.offset) || std::fread(header, 1, sizeof header, in) != sizeof header ||
      get32(header) != kLocalSignature) {
    return false;
  }
  dataStart = static_cast<std::uint64_t>(entry.offset) + kLocalHeaderSize + get16(header + 26) +
              get16(header + 28);
  return true;
}

// An entry's local header and data must end where the next local header (or
// the central directory) begins. Entries that share data would otherwise pass
// every check one by one and still unpack to far more than the archive holds.
bool fitsBefore(const Entry& entry, std::uint64_t dataStart, std::uint64_t limit) {
  return entry.offset < limit && dataStart + entry.packedSize <= limit;
}

// The same limit from the sorted offsets of all entries.
std::uint64_t limitBySorted(const std::vector<std::uint32_t>& sorted, std::uint32_t offset,
                            std::uint64_t centralOffset) {
  const auto same = std::equal_range(sorted.begin(), sorted.end(), offset);
  if (same.second - same.first > 1) return 0;
  if (same.second == sorted.end()) return centralOffset;
  return std::min<std::uint64_t>(*same.second, centralOffset);
}

// Where verified bytes go: nowhere (a check), a text or a file.
struct Output {
  std::string* text = nullptr;
  std::FILE* file = nullptr;
  Sha256* digest = nullptr;  // also takes the bytes, when given
  const std::function<void(const char*, std::size_t)>* take = nullptr;  // also given the bytes
};

bool emit(const Output& output, const unsigned char* data, std::size_t size) {
  if (output.digest != nullptr) output.digest->update(data, size);
  if (output.text != nullptr) output.text->append(reinterpret_cast<const char*>(data), size);
  if (output.take != nullptr) (*output.take)(reinterpret_cast<const char*>(data), size);
  if (output.file != nullptr) return writeAll(output.file, data, size);
  return true;
}

std::string crcDiffers(const Entry& entry) {
  return entry.name + " doesn't read back whole (its CRC differs)";
}

// Streams the data of `entry` from `dataStart`, verifying it and passing it
// on. Never produces more than one byte past the recorded size, so a small
// entry can't inflate into gigabytes. Returns the reason, empty when whole.
// Stored data is read through `storedBuffer` when given (a caller reading
// many entries keeps one), in pieces as large as it is.
std::string readData(std::FILE* in, const Entry& entry, std::uint64_t dataStart,
                     const Output& output, const PageBuffer* storedBuffer = nullptr) {
  // Encrypted data can't match its CRC; say why rather than call it damaged.
  if ((entry.flags & kEncrypted) != 0) return entry.name + " is encrypted, which this can't read";
  if (!seekTo(in, dataStart)) return entry.name + " is cut short";
  std::uint32_t crc = emptyCrc();
  std::uint64_t count = 0;
  std::uint64_t remaining = entry.packedSize;
  const std::uint64_t allowed = static_cast<std::uint64_t>(entry.size) + 1;
  const bool ownBuffer = storedBuffer == nullptr || entry.method != kStored;
  std::vector<unsigned char> input(ownBuffer ? kChunkSize : 0, 0);

  if (entry.method == kDeflated) {
    std::vector<unsigned char> produced(kChunkSize, 0);
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit2(&stream, -15) != Z_OK) return "zlib";
    std::string reason;
    for (;;) {
      if (stream.avail_in == 0 && remaining > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunkSize));
        if (std::fread(input.data(), 1, want, in) != want) {
          reason = entry.name + " is cut short";
          break;
        }
        remaining -= want;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(want);
      }
      const auto room = static_cast<uInt>(std::min<std::uint64_t>(allowed - count, kChunkSize));
      stream.next_out = produced.data();
      stream.avail_out = room;
      const int result = inflate(&stream, Z_NO_FLUSH);
      const std::size_t made = room - stream.avail_out;
      const bool stalled =
          made == 0 && result != Z_STREAM_END && stream.avail_in == 0 && remaining == 0;
      // zlib says Z_BUF_ERROR when it can't go on for want of input: the data
      // ends before the stream does.
      if (stalled && result == Z_BUF_ERROR) {
        reason = entry.name + " is cut short";
        break;
      }
      if (result != Z_OK && result != Z_STREAM_END) {
        reason = entry.name + " is damaged";
        break;
      }
      if (made > 0) {
        crc = addCrc(crc, produced.data(), made);
        count += made;
        if (count > entry.size) {
          reason = crcDiffers(entry);
          break;
        }
        if (!emit(output, produced.data(), made)) {
          reason = "couldn't write " + entry.name;
          break;
        }
      }
      if (result == Z_STREAM_END) break;
      if (stalled) {
        reason = entry.name + " is cut short";
        break;
      }
    }
    inflateEnd(&stream);
    if (!reason.empty()) return reason;
  } else if (entry.method == kStored) {
    unsigned char* const piece = ownBuffer ? input.data() : storedBuffer->data();
    const std::size_t pieceSize = ownBuffer ? kChunkSize : storedBuffer->size();
    while (remaining > 0) {
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::min<std::uint64_t>(remaining, pieceSize), allowed - count));
      if (std::fread(piece, 1, want, in) != want) return entry.name + " is cut short";
      remaining -= want;
      crc = addCrc(crc, piece, want);
      count += want;
      if (count > entry.size) return crcDiffers(entry);
      if (!emit(output, piece, want)) return "couldn't write " + entry.name;
    }
  } else {
    return entry.name + " is packed in a way this can't read";
  }
  if (count != entry.size || crc != entry.crc) return crcDiffers(entry);
  return std::string();
}

// Checks where `entry` lies, then reads its data.
std::string readOneEntry(std::FILE* in, const ZipDirectory& directory, const Entry& entry,
                         const Output& output) {
  std::uint64_t dataStart = 0;
  if (!findData(in, entry, dataStart) ||
      !fitsBefore(entry, dataStart,
                  limitBySorted(directory.sortedOffsets, entry.offset, directory.centralOffset))) {
    return "the zip is damaged at " + entry.name;
  }
  return readData(in, entry, dataStart, output);
}

// checkZip reading stored data through `buffer` (page-aligned; the writer
// lends its own, so a read-back takes no second one).
std::string checkZipThrough(const std::string& zip, int expected, const PageBuffer& buffer) {
  std::vector<Entry> entries;
  std::uint64_t centralOffset = 0;
  std::string reason;
  if (!readDirectory(zip, entries, centralOffset, reason)) return reason;
  if (expected >= 0 && entries.size() != static_cast<std::size_t>(expected)) {
    return std::to_string(entries.size()) + " entries of " + std::to_string(expected);
  }
  FileHandle in(std::fopen(zip.c_str(), "rb"));
  // Unbuffered, stored data goes straight from the file into the aligned
  // buffer in large reads; the local headers take one small read each.
  if (in) std::setvbuf(in.get(), nullptr, _IONBF, 0);

  // Where every entry lies is settled before any data is inflated.
  std::vector<std::uint32_t> sorted;
  sorted.reserve(entries.size());
  for (const Entry& entry : entries) sorted.push_back(entry.offset);
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::uint64_t> dataStarts(entries.size(), 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (!findData(in.get(), entry, dataStarts[i]) ||
        !fitsBefore(entry, dataStarts[i], limitBySorted(sorted, entry.offset, centralOffset))) {
      return "the zip is damaged at " + entry.name;
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    reason = readData(in.get(), entries[i], dataStarts[i], Output(),
                      buffer.size() > 0 ? &buffer : nullptr);
    if (!reason.empty()) return reason;
  }
  return std::string();
}

}  // namespace

bool writeZipOf(const std::string& zip, const std::vector<ZipSource>& files, const Pairs& texts,
                const LateEntry* late, std::vector<std::string>* digests, std::string& err) {
  const std::string temp = zip + ".part";
  ZipWriter writer;
  // Never through a link standing at the scratch name: the backup would land
  // wherever it points.
  writer.out = createScratchFile(temp);
  if (writer.out == nullptr) {
    err = "the file can't be made there";
    return false;
  }
  for (const auto& file : files) {
    if (file.size != kUnknownSize) {
      writer.total += file.size;
      continue;
    }
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file.path, ec);
    if (!ec) writer.total += size;
  }
  if (writer.buffer.size() == 0) {
    std::fclose(writer.out);
    std::error_code ec;
    fs::remove(temp, ec);
    err = "there isn't memory enough to write it";
    return false;
  }
  if (digests != nullptr) digests->assign(files.size(), std::string());
  // The archive's length when every file is as long as it was listed.
  std::uint64_t length = writer.total + kEndRecordSize;
  auto addEntry = [&length](const std::string& name, std::uint64_t size) {
    length += kLocalHeaderSize + kCentralHeaderSize + 2 * name.size() + size;
  };
  for (const auto& file : files) addEntry(file.name, 0);
  for (const auto& text : texts) addEntry(text.first, text.second.size());
  if (late != nullptr) addEntry(late->name, late->size);
  preallocate(writer, length);

  std::string reason;
  bool ok = true;
  std::string lateCentral;
  if (late != nullptr) {
    // Its place is kept now; what goes there is known once the files are in.
    if (kLocalHeaderSize + late->name.size() + late->size > kLargestEnd) {
      ok = false;
      reason = late->name + " is too big for this backup";
    } else {
      ok = writeZeros(writer, kLocalHeaderSize + late->name.size() + late->size);
      if (!ok) reason = kDiskFull;
      writer.offset += kLocalHeaderSize + late->name.size() + late->size;
      ++writer.count;
    }
  }
  for (const auto& text : texts) {
    if (!ok) break;
    ok = writeText(writer, text.first, text.second, reason);
  }
  for (std::size_t i = 0; ok && i < files.size(); ++i) {
    ok = copyFile(writer, files[i], digests != nullptr ? &(*digests)[i] : nullptr, reason);
  }
  if (ok && late != nullptr) {
    const std::string text = late->make(digests != nullptr ? *digests : std::vector<std::string>());
    if (text.size() != late->size) {
      ok = false;
      reason = late->name + " came out longer or shorter than its place";
    } else {
      const std::uint32_t crc =
          addCrc(emptyCrc(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
      const auto size32 = static_cast<std::uint32_t>(text.size());
      const std::string block = localHeader(late->name, crc, size32) + text;
      ok = std::fflush(writer.out) == 0 && ::pwrite(fileno(writer.out), block.data(), block.size(),
                                                    0) == static_cast<ssize_t>(block.size());
      if (!ok) reason = kDiskFull;
      appendCentralHeader(lateCentral, late->name, crc, size32, 0);
    }
  }
  setPercent(90);

  if (ok) {
    writer.central.insert(0, lateCentral);
    const std::string end = endRecord(writer);
    ok = writeAll(writer.out, writer.central.data(), writer.central.size()) &&
         writeAll(writer.out, end.data(), end.size()) && std::fflush(writer.out) == 0 &&
         syncFile(writer.out);
    if (!ok) reason = kDiskFull;
  }
  const bool closed = std::fclose(writer.out) == 0;
  if (ok && !closed) {
    ok = false;
    reason = kDiskFull;
  }
  if (ok) {
    const std::string found = checkZipThrough(temp, static_cast<int>(writer.count), writer.buffer);
    if (!found.empty()) {
      reason = "it didn't read back whole (" + found + ")";
    } else if (std::rename(temp.c_str(), zip.c_str()) != 0) {
      reason = "the finished file couldn't take its name";
    } else {
      // The new name must survive a power cut as well as the data does.
      syncDir(entryFolder(zip));
      return true;
    }
  }
  std::error_code ec;
  fs::remove(temp, ec);
  err = reason;
  return false;
}

bool writeZip(const std::string& zip, const std::vector<std::pair<std::string, std::string>>& files,
              const std::vector<std::pair<std::string, std::string>>& texts, std::string& err) {
  std::vector<ZipSource> sources;
  sources.reserve(files.size());
  for (const auto& file : files) {
    ZipSource source;
    source.name = file.first;
    source.path = file.second;
    sources.push_back(std::move(source));
  }
  return writeZipOf(zip, sources, texts, nullptr, nullptr, err);
}

bool readEntries(const std::string& zip, std::vector<Entry>& entries, std::string& err) {
  std::uint64_t centralOffset = 0;
  return readDirectory(zip, entries, centralOffset, err);
}

bool listZip(const std::string& zip, std::vector<ZipItem>& items, std::string& err) {
  // Straight into the items: one copy of each name, no Entry in between.
  struct ItemCollector {
    std::vector<ZipItem>& items;
    void expect(std::size_t most) { items.reserve(items.size() + most); }
    void record(const RecordView& view) {
      items.emplace_back();
      items.back().name.assign(view.name, view.nameLength);
      items.back().size = view.size;
    }
  };
  const std::size_t before = items.size();
  ItemCollector collector{items};
  std::uint64_t centralOffset = 0;
  if (!walkDirectory(zip, collector, centralOffset, err)) {
    items.resize(before);
    return false;
  }
  return true;
}

std::string checkZip(const std::string& zip, int expected) {
  const PageBuffer buffer(kReadSize);
  return checkZipThrough(zip, expected, buffer);
}

Entry ZipDirectory::entryAt(std::size_t index) const {
  return entryOf(records[index], nameOf(index));
}

void ZipDirectory::add(const Entry& entry) {
  Record record;
  record.crc = entry.crc;
  record.packedSize = entry.packedSize;
  record.size = entry.size;
  record.offset = entry.offset;
  record.nameAt = static_cast<std::uint32_t>(names.size());
  record.nameLength = static_cast<std::uint16_t>(entry.name.size());
  record.method = entry.method;
  record.flags = entry.flags;
  names.append(entry.name);
  records.push_back(record);
}

bool readZipDirectory(const std::string& zip, ZipDirectory& directory, std::string& err) {
  directory = ZipDirectory();
  // Straight into the records: no Entry, and no string of its own, by the entry.
  struct RecordCollector {
    ZipDirectory& directory;
    void expect(std::size_t most) { directory.records.reserve(most); }
    void record(const RecordView& view) {
      ZipDirectory::Record record;
      record.crc = view.crc;
      record.packedSize = view.packedSize;
      record.size = view.size;
      record.offset = view.offset;
      // A zip holds at most 65,535 names of at most 65,535 bytes: below 2^32.
      record.nameAt = static_cast<std::uint32_t>(directory.names.size());
      record.nameLength = static_cast<std::uint16_t>(view.nameLength);
      record.method = view.method;
      record.flags = view.flags;
      directory.names.append(view.name, view.nameLength);
      directory.records.push_back(record);
    }
  };
  RecordCollector collector{directory};
  if (!walkDirectory(zip, collector, directory.centralOffset, err)) return false;
  directory.names.shrink_to_fit();
  const std::vector<ZipDirectory::Record>& records = directory.records;
  directory.sortedOffsets.reserve(records.size());
  directory.byName.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    directory.sortedOffsets.push_back(records[i].offset);
    directory.byName.push_back(static_cast<std::uint32_t>(i));
  }
  std::sort(directory.sortedOffsets.begin(), directory.sortedOffsets.end());
  // Equal names keep their directory order, so a lookup finds the first.
  std::sort(directory.byName.begin(), directory.byName.end(),
            [&directory](std::uint32_t a, std::uint32_t b) {
              const int order = directory.nameOf(a).compare(directory.nameOf(b));
              return order < 0 || (order == 0 && a < b);
            });
  return true;
}

bool findEntry(const ZipDirectory& directory, const std::string& name, Entry& entry) {
  const std::string_view wanted(name);
  const auto found = std::lower_bound(directory.byName.begin(), directory.byName.end(), wanted,
                                      [&directory](std::uint32_t index, std::string_view sought) {
                                        return directory.nameOf(index) < sought;
                                      });
  if (found == directory.byName.end() || directory.nameOf(*found) != wanted) return false;
  entry = directory.entryAt(*found);
  return true;
}

namespace {

// The directory of `zip` as far as unpacking `name` needs it: that entry, the
// local headers that share its offset, and the next offset after it. One pass
// finds them with no list of every name, while every record still gets the
// checks a listing gives it.
bool directoryFor(const std::string& zip, const std::string& name, ZipDirectory& directory,
                  std::string& err) {
  struct Finder {
    explicit Finder(const std::string& wanted) : name(wanted) {}
    const std::string& name;
    bool found = false;
    Entry entry;
    std::vector<std::uint32_t> offsetsBefore;  // of the records before it
    std::size_t sharing = 0;                   // records at its offset
    std::uint64_t next = ~std::uint64_t{0};    // the least offset past it
    void expect(std::size_t) {}
    void record(const RecordView& view) {
      if (!found) {
        if (!view.named(name)) {
          offsetsBefore.push_back(view.offset);
          return;
        }
        found = true;
        entry = entryOf(view);
      }
      note(view.offset);
    }
    void note(std::uint64_t offset) {
      if (offset == entry.offset) ++sharing;
      if (offset > entry.offset && offset < next) next = offset;
    }
  };
  Finder finder(name);
  if (!walkDirectory(zip, finder, directory.centralOffset, err)) return false;
  if (!finder.found) {
    err = name + " isn't in it";
    return false;
  }
  for (const std::uint32_t offset : finder.offsetsBefore) finder.note(offset);
  // The offsets as the sorted list of every offset would show them around it.
  directory.sortedOffsets.assign(finder.sharing, finder.entry.offset);
  using Offset = decltype(directory.sortedOffsets)::value_type;
  if (finder.next != ~std::uint64_t{0})
    directory.sortedOffsets.push_back(static_cast<Offset>(finder.next));
  directory.add(finder.entry);
  directory.byName.push_back(0);
  return true;
}

}  // namespace

bool extractZip(const std::string& zip, const std::string& name, const std::string& dest,
                std::string* into, std::string& err) {
  ZipDirectory directory;
  if (!directoryFor(zip, name, directory, err)) return false;
  return extractEntry(zip, directory, name, dest, into, err);
}

bool extractZipTo(const std::string& zip, const std::string& name, const std::string& dest,
                  const UnpackOptions& options, std::string& err) {
  ZipDirectory directory;
  if (!directoryFor(zip, name, directory, err)) return false;
  return unpackEntry(zip, directory, name, dest, options, err);
}

bool extractZipToStream(const std::string& zip, const std::string& name, std::FILE* out,
                        const std::string& scratch, std::string& err) {
  static const char kOutputFails[] = "the output can't be written";
  constexpr std::uint64_t kInMemory = 1u << 20;
  ZipDirectory directory;
  if (!directoryFor(zip, name, directory, err)) return false;
  if (directory.records.front().size <= kInMemory) {
    std::string text;
    if (!extractEntry(zip, directory, name, std::string(), &text, err)) return false;
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
      err = kOutputFails;
      return false;
    }
    return true;
  }
  // The scratch copy goes once it is read: syncing it would only wait for the disk.
  UnpackOptions unsynced;
  unsynced.makeFolder = false;
  unsynced.sync = false;
  bool good = unpackEntry(zip, directory, name, scratch, unsynced, err);
  if (good) {
    FileHandle in(std::fopen(scratch.c_str(), "rb"));
    std::vector<char> piece(in ? kChunkSize : 0);
    std::size_t got = 0;
    while (in && (got = std::fread(piece.data(), 1, piece.size(), in.get())) > 0) {
      if (std::fwrite(piece.data(), 1, got, out) != got) break;
    }
    if (!in || std::ferror(in.get())) {
      good = false;
      err = "the unpacked copy of " + name + " can't be read back";
    } else if (got > 0 || std::fflush(out) != 0) {
      good = false;
      err = kOutputFails;
    }
  }
  std::error_code ec;
  fs::remove(scratch, ec);
  return good;
}

bool extractSmallEntry(const std::string& zip, const std::string& name, std::uint64_t limit,
                       std::string& into, bool& tooLarge, std::string& err) {
  tooLarge = false;
  ZipDirectory directory;
  if (!directoryFor(zip, name, directory, err)) return false;
  if (directory.records.front().size > limit) {
    tooLarge = true;
    return false;
  }
  return extractEntry(zip, directory, name, std::string(), &into, err);
}

bool extractEntry(const std::string& zip, const ZipDirectory& directory, const std::string& name,
                  const std::string& dest, std::string* into, std::string& err) {
  if (into == nullptr) return unpackEntry(zip, directory, name, dest, UnpackOptions(), err);
  Entry entry;
  if (!findEntry(directory, name, entry)) {
    err = name + " isn't in it";
    return false;
  }
  FileHandle in(std::fopen(zip.c_str(), "rb"));
  into->clear();
  Output output;
  output.text = into;
  const std::string reason = readOneEntry(in.get(), directory, entry, output);
  if (!reason.empty()) {
    err = reason;
    return false;
  }
  return true;
}

bool streamEntry(const std::string& zip, const ZipDirectory& directory, const std::string& name,
                 const std::function<void(const char* data, std::size_t size)>& take,
                 std::string& err) {
  Entry entry;
  if (!findEntry(directory, name, entry)) {
    err = name + " isn't in it";
    return false;
  }
  FileHandle in(std::fopen(zip.c_str(), "rb"));
  Output output;
  output.take = &take;
  const std::string reason = readOneEntry(in.get(), directory, entry, output);
  if (!reason.empty()) {
    err = reason;
    return false;
  }
  return true;
}

bool unpackEntry(const std::string& zip, const ZipDirectory& directory, const std::string& name,
                 const std::string& dest, const UnpackOptions& options, std::string& err) {
  Entry entry;
  if (!findEntry(directory, name, entry)) {
    err = name + " isn't in it";
    return false;
  }
  FileHandle opened;
  std::FILE* in = options.archive;
  if (in == nullptr) {
    opened.reset(std::fopen(zip.c_str(), "rb"));
    in = opened.get();
  }

  if (options.makeFolder) {
    const std::string folder = folderOf(dest);
    if (!folder.empty()) makeDirs(folder);
  }
  std::FILE* out = createScratchFile(dest);
  if (out == nullptr) {
    err = "couldn't make " + dest;
    return false;
  }
  Output output;
  output.file = out;
  Sha256 digest;
  if (options.digest != nullptr) output.digest = &digest;
  std::string reason = readOneEntry(in, directory, entry, output);
  const bool flushed = std::fflush(out) == 0;
  bool finished = false;
  if (reason.empty() && flushed) {
    const bool synced = !options.sync || syncFd(fileno(out));
    const bool closed = std::fclose(out) == 0;
    finished = synced && closed;
  } else {
    std::fclose(out);
  }
  if (!finished) {
    err = reason.empty() ? std::string("the disk is full") : reason;
    return false;
  }
  if (options.digest != nullptr) *options.digest = digest.hex();
  return true;
}

}  // namespace appdata
