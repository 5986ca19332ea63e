// SPDX-License-Identifier: MIT
// The stored-zip writer.
//
// Contents:
//   the writer's state, write-back and preallocation
//   headers and the end record
//   text entries, file entries (copyFile), the kept place of a late entry
//   writeZipOf, writeZip
#include "zip/writer.h"

#include <appdata/appdata.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "foundations/crc32.h"
#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/progress.h"
#include "foundations/read_buffer.h"
#include "foundations/sha256.h"
#include "foundations/sync.h"
#include "foundations/text.h"
#include "zip/check.h"
#include "zip/format.h"

namespace fs = std::filesystem;

namespace appdata {

namespace {

constexpr std::string_view kDiskFull = "the disk is full or the file can't be written";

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

// Names that aren't UTF-8 go without the flag: readers that trust it refuse
// the whole archive, or skip the entry, when the bytes don't decode.
std::uint16_t nameFlags(const std::string& name) {
  return static_cast<std::uint16_t>(isUtf8(name) ? kFlagUtf8Name : 0);
}

void putCommonFields(std::string& out, std::uint32_t crc, std::uint32_t size,
                     const std::string& name) {
  put16(out, kZipVersion);
  put16(out, nameFlags(name));
  put16(out, kMethodStored);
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
  header.reserve(kLocalHeader.size + name.size());
  put32(header, kLocalHeader.signature);
  putCommonFields(header, crc, size, name);
  header += name;
  return header;
}

void appendCentralHeader(std::string& central, const std::string& name, std::uint32_t crc,
                         std::uint32_t size, std::uint32_t offset) {
  put32(central, kCentralHeader.signature);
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
  put32(end, kEndRecord.signature);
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
      crc32Update(kEmptyCrc, reinterpret_cast<const unsigned char*>(text.data()), text.size());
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
  writer.offset += kLocalHeader.size + name.size() + text.size();
  ++writer.count;
  return true;
}

// True when the file's status still says what it said when it was opened:
// any write in between changes its size, its modification or change time.
bool unchangedSince(int fd, const struct stat& before) {
  struct stat after;
  if (::fstat(fd, &after) != 0) return false;
  const auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
#if defined(__APPLE__)
  const bool sameTimes = same(after.st_mtimespec, before.st_mtimespec) &&
                         same(after.st_ctimespec, before.st_ctimespec);
#else
  const bool sameTimes = same(after.st_mtim, before.st_mtim) && same(after.st_ctim, before.st_ctim);
#endif
  return after.st_size == before.st_size && after.st_ino == before.st_ino && sameTimes;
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
  const FdHandle closeAtEnd(fd);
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
  std::uint32_t crc = kEmptyCrc;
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
      crc = crc32Update(crc, buffer, have);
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
      crc = crc32Update(crc, buffer, got);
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
  writer.offset += kLocalHeader.size + name.size() + size;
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

}  // namespace

bool writeZipOf(const std::string& zip, const std::vector<ZipSource>& files, const Pairs& texts,
                const LateEntry* late, std::vector<std::string>* digests, std::string& err) {
  const std::string temp = zip + std::string(names::kPartSuffix);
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
  std::uint64_t length = writer.total + kEndRecord.size;
  auto addEntry = [&length](const std::string& name, std::uint64_t size) {
    length += kLocalHeader.size + kCentralHeader.size + 2 * name.size() + size;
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
    if (kLocalHeader.size + late->name.size() + late->size > kLargestEnd) {
      ok = false;
      reason = late->name + " is too big for this backup";
    } else {
      ok = writeZeros(writer, kLocalHeader.size + late->name.size() + late->size);
      if (!ok) reason = kDiskFull;
      writer.offset += kLocalHeader.size + late->name.size() + late->size;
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
          crc32Update(kEmptyCrc, reinterpret_cast<const unsigned char*>(text.data()), text.size());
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

}  // namespace appdata
