// SPDX-License-Identifier: MIT
// Reading the central directory.
//
// Contents:
//   the end record: finding the one that reads the archive
//   DirectoryStream: the directory through one fixed buffer
//   walkDirectory: every record checked and handed on
//   ZipDirectory, readZipRecords, readZipDirectory, findEntry
//   listZip
#include "zip/directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "foundations/files.h"
#include "foundations/read_buffer.h"
#include "outcomes/outcome.h"

namespace appdata {

namespace {

constexpr ReasonCode kCantRead = ReasonCode::zipCantRead;
constexpr ReasonCode kNotWhole = ReasonCode::zipNotWhole;
constexpr ReasonCode kDamaged = ReasonCode::zipDamaged;
constexpr ReasonCode kUsesZip64 = ReasonCode::zipUsesZip64;

// The file can't be read, with the system's error kept for a caller that
// says it (a restore that waits for a backup it can't read).
Reason cantRead(int error) {
  Reason reason = because(kCantRead);
  reason.systemError = error;
  return reason;
}

// How an end record found in the tail reads the archive.
enum class Reading { kNone, kPlain, kZip64 };

// What the end record says of the central directory.
struct EndRecord {
  std::uint16_t count;
  std::uint32_t centralSize;
  std::uint32_t centralOffset;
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
  const bool locator = before != nullptr && get32(before) == kZip64Locator.signature;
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

// The bytes at the end of a zip that the end record was sought in, kept:
// a directory that lies within them is taken from there, not read again.
struct Tail {
  std::vector<unsigned char> bytes;
  std::uint64_t start = 0;  // where in the file bytes[0] lies
};

// Finds the one end record that reads the archive. Another writer's comment
// may hold the signature, or a whole second end record; a record counts only
// when its comment runs to the end of the file (or to zeros that pad it), and
// two that both read the archive leave it ambiguous. The bytes read go to `kept`.
bool findEndRecord(int in, std::uint64_t fileSize, EndRecord& found, Tail& kept, Reason& err) {
  const std::size_t tailSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kTailSize));
  if (tailSize < kEndRecord.size) {
    err = because(kNotWhole);
    return false;
  }
  // The locator of a record at the start of the tail lies just before it.
  const std::size_t readSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kTailSize + kZip64Locator.size));
  const std::size_t lead = readSize - tailSize;
  std::vector<unsigned char>& bytes = kept.bytes;
  bytes.assign(readSize, 0);
  kept.start = fileSize - readSize;
  const long got = readAt(in, bytes.data(), readSize, fileSize - readSize);
  if (got < 0 || static_cast<std::size_t>(got) != readSize) {
    err = got < 0 ? cantRead(errno) : because(kNotWhole);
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
  for (std::size_t at = tailSize - kEndRecord.size + 1; at-- > 0;) {
    if (get32(tail + at) != kEndRecord.signature) continue;
    anySignature = true;
    const std::size_t commentEnd = at + kEndRecord.size + get16(tail + at + 20);
    if (commentEnd > tailSize || commentEnd < dataEnd) {
      if (commentEnd > tailSize) runsPast = true;
      continue;
    }
    endsAtTheEnd = true;
    const std::uint64_t where = tailStart + at;
    const unsigned char* before =
        at + lead >= kZip64Locator.size ? tail + at - kZip64Locator.size : nullptr;
    const Reading here = readingOf(tail + at, where, before);
    if (here == Reading::kNone) continue;
    if (++readings > 1) {
      err = because(kDamaged);
      return false;
    }
    reading = here;
    found.count = get16(tail + at + 10);
    found.centralSize = get32(tail + at + 12);
    found.centralOffset = get32(tail + at + 16);
  }
  if (reading == Reading::kZip64) {
    err = because(kUsesZip64);
    return false;
  }
  if (reading == Reading::kNone) {
    // No signature, or only one whose comment the file cuts off, is a file
    // cut short; a record followed by other bytes, or one whose directory
    // isn't where it says, is damage.
    err = because(!anySignature || (runsPast && !endsAtTheEnd) ? kNotWhole : kDamaged);
    return false;
  }
  return true;
}

// The central directory read front to back through one fixed buffer, so that
// memory never follows the size the end record claims. What it gives points
// into the buffer and holds until the next call.
class DirectoryStream {
 public:
  // The buffer holds the longest name whole, with room to read ahead; a
  // directory that lies within `tail` starts there whole.
  DirectoryStream(int in, std::uint64_t start, std::uint64_t size, const Tail& tail)
      : in_(in), position_(start), left_(size), buffer_(2 * kZipChunkSize) {
    if (start >= tail.start && start + size <= tail.start + tail.bytes.size() &&
        size <= buffer_.size()) {
      const auto at = static_cast<std::size_t>(start - tail.start);
      std::memcpy(buffer_.data(), tail.bytes.data() + at, static_cast<std::size_t>(size));
      end_ = static_cast<std::size_t>(size);
      position_ += size;
      left_ = 0;
    }
  }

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
  bool unreadable() const { return error_ != 0; }
  int error() const { return error_; }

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
      if (got < 0) error_ = errno;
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
  int error_ = 0;  // the system's, when a read failed
};

}  // namespace

bool walkDirectory(const std::string& zip, RecordVisitor& visitor, std::uint64_t& centralOffset,
                   Reason& err) {
  // A folder opens for reading on some systems and then fails every read.
  const FdHandle in(openForReadingFd(zip, nullptr));
  if (in.get() < 0) {
    err = cantRead(errno);
    return false;
  }
  return walkDirectory(in.get(), visitor, centralOffset, err);
}

bool walkDirectory(int in, RecordVisitor& visitor, std::uint64_t& centralOffset, Reason& err) {
  // The size, not the position: a caller's descriptor may be anywhere.
  struct stat info;
  const off_t end = ::fstat(in, &info) == 0 ? info.st_size : -1;
  if (end < 0) {
    err = cantRead(errno);
    return false;
  }
  const std::uint64_t fileSize = static_cast<std::uint64_t>(end);
  EndRecord record{};
  Tail tail;
  if (!findEndRecord(in, fileSize, record, tail, err)) return false;
  centralOffset = record.centralOffset;
  const std::uint32_t centralSize = record.centralSize;
  if (centralOffset + centralSize > fileSize) {
    err = because(kDamaged);
    return false;
  }
  if (record.count == 0) return true;

  DirectoryStream directory(in, centralOffset, centralSize, tail);
  // A count of 65,535 is also what ZIP64 writes when the real count is
  // larger: records that run out before it, or go on past it, say that.
  const bool countMarker = record.count == kCountMarker;
  const auto damaged = [&](Reason& reason) {
    reason = directory.unreadable() ? cantRead(directory.error())
                                    : because(countMarker ? kUsesZip64 : kDamaged);
    return false;
  };
  // Every record takes at least its fixed part: a count larger than the
  // directory can hold announces no more than the directory's real records.
  visitor.expect(std::min<std::size_t>(record.count, centralSize / kCentralHeader.size));
  for (std::uint32_t i = 0; i < record.count; ++i) {
    const unsigned char* fixed = directory.take(kCentralHeader.size);
    if (fixed == nullptr || get32(fixed) != kCentralHeader.signature) return damaged(err);
    ZipRecord view;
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
    // The real sizes and offset of such an entry sit in a ZIP64 extra field.
    if (view.packedSize == kSizeMarker || view.size == kSizeMarker || view.offset == kSizeMarker) {
      err = because(kUsesZip64);
      return false;
    }
    if (static_cast<std::uint64_t>(view.offset) + view.packedSize > fileSize) {
      err = because(ReasonCode::zipCutShort);
      return false;
    }
    visitor.record(view, std::string_view(reinterpret_cast<const char*>(name), view.nameLength));
    directory.skip(static_cast<std::uint64_t>(extraLength) + commentLength);
  }
  const unsigned char* next = countMarker ? directory.take(4) : nullptr;
  if (next != nullptr && get32(next) == kCentralHeader.signature) {
    err = because(kUsesZip64);
    return false;
  }
  return true;
}

ZipItem ZipDirectory::itemAt(std::size_t index) const {
  ZipItem item;
  item.name.assign(nameOf(index));
  item.size = records[index].size;
  return item;
}

void ZipDirectory::add(const ZipRecord& record, std::string_view name) {
  records.push_back(record);
  // A zip holds at most 65,535 names of at most 65,535 bytes: below 2^32.
  records.back().nameAt = static_cast<std::uint32_t>(names.size());
  records.back().nameLength = static_cast<std::uint16_t>(name.size());
  names.append(name);
}

bool readZipRecords(const std::string& zip, ZipDirectory& directory, Reason& err) {
  const FdHandle in(openForReadingFd(zip, nullptr));
  if (in.get() < 0) {
    directory = ZipDirectory();
    err = cantRead(errno);
    return false;
  }
  return readZipRecords(in.get(), directory, err);
}

bool readZipRecords(int in, ZipDirectory& directory, Reason& err) {
  directory = ZipDirectory();
  // Straight into the records: no string of its own by the entry.
  struct Collector final : RecordVisitor {
    explicit Collector(ZipDirectory& into) : directory(into) {}
    ZipDirectory& directory;
    void expect(std::size_t most) override { directory.records.reserve(most); }
    void record(const ZipRecord& record, std::string_view name) override {
      directory.add(record, name);
    }
  };
  Collector collector(directory);
  if (!walkDirectory(in, collector, directory.centralOffset, err)) return false;
  directory.names.shrink_to_fit();
  directory.sortedOffsets.reserve(directory.records.size());
  for (const ZipRecord& record : directory.records) {
    directory.sortedOffsets.push_back(record.offset);
  }
  std::sort(directory.sortedOffsets.begin(), directory.sortedOffsets.end());
  return true;
}

bool readZipDirectory(const std::string& zip, ZipDirectory& directory, Reason& err) {
  if (!readZipRecords(zip, directory, err)) return false;
  indexByName(directory);
  return true;
}

void indexByName(ZipDirectory& directory) {
  directory.byName.clear();
  directory.byName.reserve(directory.records.size());
  for (std::size_t i = 0; i < directory.records.size(); ++i) {
    directory.byName.push_back(static_cast<std::uint32_t>(i));
  }
  // Equal names keep their directory order, so a lookup finds the first.
  std::sort(directory.byName.begin(), directory.byName.end(),
            [&directory](std::uint32_t a, std::uint32_t b) {
              const int order = directory.nameOf(a).compare(directory.nameOf(b));
              return order < 0 || (order == 0 && a < b);
            });
}

bool findEntry(const ZipDirectory& directory, std::string_view name, ZipRecord& record) {
  const auto found = std::lower_bound(directory.byName.begin(), directory.byName.end(), name,
                                      [&directory](std::uint32_t index, std::string_view sought) {
                                        return directory.nameOf(index) < sought;
                                      });
  if (found == directory.byName.end() || directory.nameOf(*found) != name) return false;
  record = directory.records[*found];
  return true;
}

bool readZipDirectory(const std::string& zip, ZipDirectory& directory, std::string& err) {
  Reason why;
  if (readZipDirectory(zip, directory, why)) return true;
  err = why.text();
  return false;
}

bool listZip(const std::string& zip, std::vector<ZipItem>& items, Outcome& outcome) {
  // Straight into the items: one copy of each name, nothing in between.
  struct Collector final : RecordVisitor {
    explicit Collector(std::vector<ZipItem>& into) : items(into) {}
    std::vector<ZipItem>& items;
    void expect(std::size_t most) override { items.reserve(items.size() + most); }
    void record(const ZipRecord& record, std::string_view name) override {
      items.emplace_back();
      items.back().name.assign(name);
      items.back().size = record.size;
    }
  };
  const std::size_t before = items.size();
  Collector collector(items);
  std::uint64_t centralOffset = 0;
  Reason why;
  if (!walkDirectory(zip, collector, centralOffset, why)) {
    items.resize(before);
    outcome = outcomeOf(Kind::failed, Changed::nothing, std::move(why));
    return false;
  }
  outcome = outcomeOf(Kind::nothingToDo, Changed::nothing, Reason());
  return true;
}

bool listZip(const std::string& zip, std::vector<ZipItem>& items, std::string& err) {
  Outcome outcome;
  if (listZip(zip, items, outcome)) return true;
  err = outcome.sentence();
  return false;
}

}  // namespace appdata
