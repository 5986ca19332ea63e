// Zip archives: the stored-zip writer, the central-directory reader, the
// checker and one-entry extraction.
#include <fcntl.h>
#include <sys/types.h>
#include <zlib.h>

#include <algorithm>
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
constexpr std::size_t kCopyBufferSize = 1048576;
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

// The folder whose entry a rename onto `path` changes.
std::string entryFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ---- Writer -------------------------------------------------------------------

struct ZipWriter {
  std::FILE* out = nullptr;
  std::vector<unsigned char> buffer;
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
void startWriteBack(ZipWriter& writer) {
#if defined(__linux__)
  constexpr std::uint64_t kWindow = 8u << 20;
  const off_t at = ftello(writer.out);
  if (at < 0 || static_cast<std::uint64_t>(at) < writer.writeBackFrom + kWindow) return;
  if (std::fflush(writer.out) != 0) return;  // the final flush reports it
  const auto end = static_cast<std::uint64_t>(at);
  (void)::sync_file_range(fileno(writer.out), static_cast<off_t>(writer.writeBackFrom),
                          static_cast<off_t>(end - writer.writeBackFrom), SYNC_FILE_RANGE_WRITE);
  writer.writeBackFrom = end;
#else
  (void)writer;
#endif
}

// True when `name` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing past U+10FFFF.
bool isUtf8(const std::string& name) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  const std::size_t size = name.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char lead = bytes[i];
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    if (size - i < length) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf) return false;
    }
    i += length;
  }
  return true;
}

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
  put16(central, 0);  // comment length
  put16(central, 0);  // disk number start
  put16(central, 0);  // internal attributes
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

// Writes one entry: `text` is its content, or else `source` names its file.
bool writeEntry(ZipWriter& writer, const std::string& name, const std::string* text,
                const std::string* source, std::string& reason) {
  unsigned char* buffer = writer.buffer.data();
  std::uint32_t crc = emptyCrc();
  std::uint64_t size = 0;
  FileHandle input;
  if (source != nullptr) {
    input.reset(std::fopen(source->c_str(), "rb"));
    if (!input) {
      reason = "couldn't read " + name;
      return false;
    }
    // First pass: the CRC and size go into the local header, before the data.
    for (;;) {
      const std::size_t got = std::fread(buffer, 1, kCopyBufferSize, input.get());
      if (got == 0) break;
      crc = addCrc(crc, buffer, got);
      size += got;
    }
    if (std::ferror(input.get())) {
      reason = "couldn't read " + name;
      return false;
    }
    std::rewind(input.get());
  } else {
    size = text->size();
    crc = addCrc(crc, reinterpret_cast<const unsigned char*>(text->data()), text->size());
  }

  if (size + writer.offset > kLargestEnd) {
    reason = name + " is too big for this backup";
    return false;
  }
  const auto size32 = static_cast<std::uint32_t>(size);

  const std::string header = localHeader(name, crc, size32);
  bool whole = writeAll(writer.out, header.data(), header.size());
  if (whole && text != nullptr) {
    whole = writeAll(writer.out, text->data(), text->size());
  } else if (whole) {
    std::uint64_t copiedHere = 0;
    bool ended = false;
    for (;;) {
      const std::size_t got = std::fread(buffer, 1, kCopyBufferSize, input.get());
      if (got == 0) {
        ended = !std::ferror(input.get());
        break;
      }
      const bool wrote = writeAll(writer.out, buffer, got);
      if (wrote) startWriteBack(writer);
      copiedHere += got;
      writer.copied += got;
      reportCopied(writer);
      // A source that keeps growing (a log, or the archive itself) must not
      // fill the disk: the entry has failed once it is longer than measured.
      if (!wrote || copiedHere > size) break;
    }
    whole = ended && copiedHere == size;
  }
  input.reset();
  if (!whole) {
    reason = kDiskFull;
    return false;
  }

  appendCentralHeader(writer.central, name, crc, size32, static_cast<std::uint32_t>(writer.offset));
  writer.offset += kLocalHeaderSize + name.size() + size;
  ++writer.count;
  return true;
}

// ---- Reader -------------------------------------------------------------------

// The central directory of `zip`, and where it starts (local headers must lie
// before it).
bool readDirectory(const std::string& zip, std::vector<Entry>& entries,
                   std::uint64_t& centralOffset, std::string& err) {
  FileHandle in(std::fopen(zip.c_str(), "rb"));
  if (!in) {
    err = "the file can't be read";
    return false;
  }
  std::uint64_t fileSize = 0;
  if (fseeko(in.get(), 0, SEEK_END) == 0) {
    const off_t end = ftello(in.get());
    if (end > 0) fileSize = static_cast<std::uint64_t>(end);
  }
  const std::size_t tailSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kTailSize));
  if (tailSize < kEndRecordSize) {
    err = "it isn't a whole zip file (cut short?)";
    return false;
  }
  std::vector<unsigned char> tail(tailSize, 0);
  if (seekTo(in.get(), fileSize - tailSize)) {
    // A short read leaves zeros, which hold no signature.
    (void)std::fread(tail.data(), 1, tailSize, in.get());
  }
  const unsigned char* end = nullptr;
  for (std::size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
    if (get32(tail.data() + at) == kEndSignature) {
      end = tail.data() + at;
      break;
    }
  }
  if (end == nullptr) {
    err = "it isn't a whole zip file (cut short?)";
    return false;
  }
  const std::uint16_t count = get16(end + 10);
  const std::uint32_t centralSize = get32(end + 12);
  centralOffset = get32(end + 16);
  if (centralOffset + centralSize > fileSize) {
    err = "the zip is damaged";
    return false;
  }
  std::vector<unsigned char> central(centralSize, 0);
  std::clearerr(in.get());
  if (seekTo(in.get(), centralOffset)) {
    // Bytes not read stay zero and fail the record checks below.
    (void)std::fread(central.data(), 1, centralSize, in.get());
  }
  if (count == 0) return true;

  entries.reserve(entries.size() + count);
  std::uint64_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + kCentralHeaderSize > centralSize || get32(central.data() + at) != kCentralSignature) {
      err = "the zip is damaged";
      return false;
    }
    const unsigned char* record = central.data() + at;
    const std::uint16_t nameLength = get16(record + 28);
    const std::uint16_t extraLength = get16(record + 30);
    const std::uint16_t commentLength = get16(record + 32);
    if (at + kCentralHeaderSize + nameLength > centralSize) {
      err = "the zip is damaged";
      return false;
    }
    Entry entry;
    entry.name.assign(reinterpret_cast<const char*>(record + kCentralHeaderSize), nameLength);
    entry.crc = get32(record + 16);
    entry.packedSize = get32(record + 20);
    entry.size = get32(record + 24);
    entry.offset = get32(record + 42);
    entry.method = get16(record + 10);
    at += kCentralHeaderSize + nameLength + extraLength + commentLength;
    if (static_cast<std::uint64_t>(entry.offset) + entry.packedSize > fileSize) {
      err = "the zip is cut short";
      return false;
    }
    entries.push_back(std::move(entry));
  }
  return true;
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
};

bool emit(const Output& output, const unsigned char* data, std::size_t size) {
  if (output.text != nullptr) output.text->append(reinterpret_cast<const char*>(data), size);
  if (output.file != nullptr) return writeAll(output.file, data, size);
  return true;
}

std::string crcDiffers(const Entry& entry) {
  return entry.name + " doesn't read back whole (its CRC differs)";
}

// Streams the data of `entry` from `dataStart`, verifying it and passing it
// on. Never produces more than one byte past the recorded size, so a small
// entry can't inflate into gigabytes. Returns the reason, empty when whole.
std::string readData(std::FILE* in, const Entry& entry, std::uint64_t dataStart,
                     const Output& output) {
  if (!seekTo(in, dataStart)) return entry.name + " is cut short";
  std::uint32_t crc = emptyCrc();
  std::uint64_t count = 0;
  std::uint64_t remaining = entry.packedSize;
  const std::uint64_t allowed = static_cast<std::uint64_t>(entry.size) + 1;
  std::vector<unsigned char> input(kChunkSize, 0);
  std::vector<unsigned char> produced(kChunkSize, 0);

  if (entry.method == kDeflated) {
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
    while (remaining > 0) {
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::min<std::uint64_t>(remaining, kChunkSize), allowed - count));
      if (std::fread(input.data(), 1, want, in) != want) return entry.name + " is cut short";
      remaining -= want;
      crc = addCrc(crc, input.data(), want);
      count += want;
      if (count > entry.size) return crcDiffers(entry);
      if (!emit(output, input.data(), want)) return "couldn't write " + entry.name;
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

}  // namespace

bool writeZip(const std::string& zip, const std::vector<std::pair<std::string, std::string>>& files,
              const std::vector<std::pair<std::string, std::string>>& texts, std::string& err) {
  const std::string temp = zip + ".part";
  ZipWriter writer;
  writer.out = std::fopen(temp.c_str(), "wb");
  if (writer.out == nullptr) {
    err = "the file can't be made there";
    return false;
  }
  for (const auto& file : files) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file.second, ec);
    if (!ec) writer.total += size;
  }
  writer.buffer.assign(kCopyBufferSize, 0);

  std::string reason;
  bool ok = true;
  for (const auto& text : texts) {
    ok = writeEntry(writer, text.first, &text.second, nullptr, reason);
    if (!ok) break;
  }
  if (ok) {
    for (const auto& file : files) {
      ok = writeEntry(writer, file.first, nullptr, &file.second, reason);
      if (!ok) break;
    }
  }
  setPercent(90);

  if (ok) {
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
    const std::string found = checkZip(temp, static_cast<int>(writer.count));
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

bool readEntries(const std::string& zip, std::vector<Entry>& entries, std::string& err) {
  std::uint64_t centralOffset = 0;
  return readDirectory(zip, entries, centralOffset, err);
}

bool listZip(const std::string& zip, std::vector<ZipItem>& items, std::string& err) {
  std::vector<Entry> entries;
  if (!readEntries(zip, entries, err)) return false;
  items.reserve(items.size() + entries.size());
  for (const Entry& entry : entries) {
    ZipItem item;
    item.name = entry.name;
    item.size = entry.size;
    items.push_back(std::move(item));
  }
  return true;
}

std::string checkZip(const std::string& zip, int expected) {
  std::vector<Entry> entries;
  std::uint64_t centralOffset = 0;
  std::string reason;
  if (!readDirectory(zip, entries, centralOffset, reason)) return reason;
  if (expected >= 0 && entries.size() != static_cast<std::size_t>(expected)) {
    return std::to_string(entries.size()) + " entries of " + std::to_string(expected);
  }
  FileHandle in(std::fopen(zip.c_str(), "rb"));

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
    reason = readData(in.get(), entries[i], dataStarts[i], Output());
    if (!reason.empty()) return reason;
  }
  return std::string();
}

bool readZipDirectory(const std::string& zip, ZipDirectory& directory, std::string& err) {
  directory = ZipDirectory();
  if (!readDirectory(zip, directory.entries, directory.centralOffset, err)) return false;
  directory.sortedOffsets.reserve(directory.entries.size());
  directory.firstByName.reserve(directory.entries.size());
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    directory.sortedOffsets.push_back(directory.entries[i].offset);
    directory.firstByName.emplace(directory.entries[i].name, i);  // keeps the first of duplicates
  }
  std::sort(directory.sortedOffsets.begin(), directory.sortedOffsets.end());
  return true;
}

bool extractZip(const std::string& zip, const std::string& name, const std::string& dest,
                std::string* into, std::string& err) {
  ZipDirectory directory;
  if (!readZipDirectory(zip, directory, err)) return false;
  return extractEntry(zip, directory, name, dest, into, err);
}

bool extractEntry(const std::string& zip, const ZipDirectory& directory, const std::string& name,
                  const std::string& dest, std::string* into, std::string& err) {
  const auto found = directory.firstByName.find(name);
  if (found == directory.firstByName.end()) {
    err = name + " isn't in it";
    return false;
  }
  const Entry& entry = directory.entries[found->second];
  FileHandle in(std::fopen(zip.c_str(), "rb"));

  if (into != nullptr) {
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

  const std::string folder = folderOf(dest);
  if (!folder.empty()) makeDirs(folder);
  std::FILE* out = std::fopen(dest.c_str(), "wb");
  if (out == nullptr) {
    err = "couldn't make " + dest;
    return false;
  }
  Output output;
  output.file = out;
  std::string reason = readOneEntry(in.get(), directory, entry, output);
  const bool flushed = std::fflush(out) == 0;
  bool finished = false;
  if (reason.empty() && flushed) {
    const bool synced = syncFd(fileno(out));
    const bool closed = std::fclose(out) == 0;
    finished = synced && closed;
  } else {
    std::fclose(out);
  }
  if (!finished) {
    err = reason.empty() ? std::string("the disk is full") : reason;
    return false;
  }
  return true;
}

}  // namespace appdata
