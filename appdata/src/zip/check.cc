// SPDX-License-Identifier: MIT
// Reading and verifying entry data, and checking whole archives.
#include "zip/check.h"

#include <appdata/appdata.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "foundations/crc32.h"
#include "foundations/files.h"
#include "foundations/read_buffer.h"
#include "outcomes/outcome.h"

namespace appdata {

namespace {

bool seekTo(std::FILE* file, std::uint64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Reads the local header of `record` and gives where its data starts. A
// read that fails sets `readError` to the system's error: that header is
// unread, not damaged.
bool findData(std::FILE* in, const ZipRecord& record, std::uint64_t& dataStart, int& readError) {
  readError = 0;
  if (in == nullptr) return false;
  std::clearerr(in);
  unsigned char header[kLocalHeader.size];
  if (!seekTo(in, record.offset)) return false;
  if (std::fread(header, 1, sizeof header, in) != sizeof header) {
    if (std::ferror(in)) readError = errno != 0 ? errno : EIO;
    return false;
  }
  if (get32(header) != kLocalHeader.signature) return false;
  dataStart = static_cast<std::uint64_t>(record.offset) + kLocalHeader.size + get16(header + 26) +
              get16(header + 28);
  return true;
}

// An entry's local header and data must end where the next local header (or
// the central directory) begins. Entries that share data would otherwise pass
// every check one by one and still unpack to far more than the archive holds.
bool fitsBefore(const ZipRecord& record, std::uint64_t dataStart, std::uint64_t limit) {
  return record.offset < limit && dataStart + record.packedSize <= limit;
}

// The same limit from the sorted offsets of all entries.
std::uint64_t limitBySorted(const std::vector<std::uint32_t>& sorted, std::uint32_t offset,
                            std::uint64_t centralOffset) {
  const auto same = std::equal_range(sorted.begin(), sorted.end(), offset);
  if (same.second - same.first > 1) return 0;
  if (same.second == sorted.end()) return centralOffset;
  return std::min<std::uint64_t>(*same.second, centralOffset);
}

bool emit(const EntrySink& sink, const unsigned char* data, std::size_t size) {
  if (sink.progress != nullptr) sink.progress->add(size);
  if (sink.digest != nullptr) sink.digest->update(data, size);
  if (sink.text != nullptr) sink.text->append(reinterpret_cast<const char*>(data), size);
  if (sink.take != nullptr) (*sink.take)(reinterpret_cast<const char*>(data), size);
  if (sink.file != nullptr) return std::fwrite(data, 1, size, sink.file) == size;
  return true;
}

// The reason `code` about the entry `name`.
Reason about(std::string_view name, ReasonCode code) { return because(code, {name}); }

// Why the entry `name` couldn't be read whole from `in`: a read that failed
// gives the system's error, one that found the file's end says it is cut short.
Reason shortRead(std::FILE* in, std::string_view name) {
  if (std::ferror(in))
    return because(ReasonCode::entryUnreadable, {name, errno != 0 ? errno : EIO});
  return about(name, ReasonCode::entryCutShort);
}

// Why the local header of the entry `name` wasn't found where its record says.
Reason headerProblem(std::string_view name, int readError) {
  if (readError != 0) return because(ReasonCode::entryUnreadable, {name, readError});
  return about(name, ReasonCode::zipDamagedAt);
}

// Streams the data of `entry` from `dataStart`, verifying it and passing it
// on (see readEntry). Stored data is read through `storedBuffer` when given
// (a caller reading many entries keeps one), in pieces as large as it is.
Reason readData(std::FILE* in, const ZipRecord& entry, std::string_view name,
                std::uint64_t dataStart, const EntrySink& sink,
                const PageBuffer* storedBuffer = nullptr) {
  // Encrypted data can't match its CRC; say why rather than call it damaged.
  if ((entry.flags & kFlagEncrypted) != 0) return about(name, ReasonCode::entryEncrypted);
  if (!seekTo(in, dataStart)) return about(name, ReasonCode::entryCutShort);
  std::uint32_t crc = kEmptyCrc;
  std::uint64_t count = 0;
  std::uint64_t remaining = entry.packedSize;
  const std::uint64_t allowed = static_cast<std::uint64_t>(entry.size) + 1;
  const bool ownBuffer = storedBuffer == nullptr || entry.method != kMethodStored;
  std::vector<unsigned char> input(ownBuffer ? kZipChunkSize : 0, 0);

  if (entry.method == kMethodDeflated) {
    std::vector<unsigned char> produced(kZipChunkSize, 0);
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit2(&stream, -15) != Z_OK) return because(ReasonCode::zipInflateFailed);
    Reason reason;
    for (;;) {
      if (stream.avail_in == 0 && remaining > 0) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kZipChunkSize));
        if (std::fread(input.data(), 1, want, in) != want) {
          reason = shortRead(in, name);
          break;
        }
        remaining -= want;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(want);
      }
      const auto room = static_cast<uInt>(std::min<std::uint64_t>(allowed - count, kZipChunkSize));
      stream.next_out = produced.data();
      stream.avail_out = room;
      const int result = inflate(&stream, Z_NO_FLUSH);
      const std::size_t made = room - stream.avail_out;
      const bool stalled =
          made == 0 && result != Z_STREAM_END && stream.avail_in == 0 && remaining == 0;
      // zlib says Z_BUF_ERROR when it can't go on for want of input: the data
      // ends before the stream does.
      if (stalled && result == Z_BUF_ERROR) {
        reason = about(name, ReasonCode::entryCutShort);
        break;
      }
      if (result != Z_OK && result != Z_STREAM_END) {
        reason = about(name, ReasonCode::entryDamaged);
        break;
      }
      if (made > 0) {
        crc = crc32Update(crc, produced.data(), made);
        count += made;
        if (count > entry.size) {
          reason = about(name, ReasonCode::entryCrcDiffers);
          break;
        }
        if (!emit(sink, produced.data(), made)) {
          reason = about(name, ReasonCode::entryCantBeWritten);
          break;
        }
      }
      if (result == Z_STREAM_END) break;
      if (stalled) {
        reason = about(name, ReasonCode::entryCutShort);
        break;
      }
    }
    inflateEnd(&stream);
    if (!reason.empty()) return reason;
  } else if (entry.method == kMethodStored) {
    unsigned char* const piece = ownBuffer ? input.data() : storedBuffer->data();
    const std::size_t pieceSize = ownBuffer ? kZipChunkSize : storedBuffer->size();
    while (remaining > 0) {
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::min<std::uint64_t>(remaining, pieceSize), allowed - count));
      if (std::fread(piece, 1, want, in) != want) return shortRead(in, name);
      remaining -= want;
      crc = crc32Update(crc, piece, want);
      count += want;
      if (count > entry.size) return about(name, ReasonCode::entryCrcDiffers);
      if (!emit(sink, piece, want)) return about(name, ReasonCode::entryCantBeWritten);
    }
  } else {
    return about(name, ReasonCode::entryPackedUnknown);
  }
  if (count != entry.size || crc != entry.crc) return about(name, ReasonCode::entryCrcDiffers);
  return Reason();
}

}  // namespace

Reason readEntry(std::FILE* in, const ZipDirectory& directory, const ZipRecord& record,
                 std::string_view name, const EntrySink& sink) {
  std::uint64_t dataStart = 0;
  int readError = 0;
  if (!findData(in, record, dataStart, readError) ||
      !fitsBefore(record, dataStart,
                  limitBySorted(directory.sortedOffsets, record.offset, directory.centralOffset))) {
    return headerProblem(name, readError);
  }
  return readData(in, record, name, dataStart, sink);
}

namespace {

// Each entry of a pair reads this much a turn.
constexpr std::size_t kPairPiece = 256u << 10;

// One stored entry of a pair on its way, as readData's stored loop reads it.
struct PairLane {
  PairedEntry* entry = nullptr;
  unsigned char* piece = nullptr;
  std::uint64_t at = 0;  // where its next bytes are in the zip
  std::uint64_t remaining = 0;
  std::uint64_t count = 0;
  std::uint32_t crc = kEmptyCrc;
  std::size_t got = 0;  // the bytes of this turn in `piece`
  bool active = true;

  // Reads this turn's piece into `got` and verifies what it can; false when
  // the entry is done, whole or not.
  bool read(int fd) {
    const ZipRecord& record = entry->record;
    const std::uint64_t allowed = static_cast<std::uint64_t>(record.size) + 1;
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::min<std::uint64_t>(remaining, kPairPiece), allowed - count));
    if (want == 0) {
      if (count != record.size || crc != record.crc)
        entry->reason = about(entry->name, ReasonCode::entryCrcDiffers);
      return false;
    }
    std::size_t have = 0;
    while (have < want) {
      const ssize_t n = ::pread(fd, piece + have, want - have, static_cast<off_t>(at + have));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        entry->reason = because(ReasonCode::entryUnreadable, {entry->name, errno});
        return false;
      }
      if (n == 0) {
        entry->reason = about(entry->name, ReasonCode::entryCutShort);
        return false;
      }
      have += static_cast<std::size_t>(n);
    }
    at += want;
    remaining -= want;
    crc = crc32Update(crc, piece, want);
    count += want;
    if (count > record.size) {
      entry->reason = about(entry->name, ReasonCode::entryCrcDiffers);
      return false;
    }
    got = want;
    return true;
  }
};

bool pairable(const PairedEntry& entry) {
  return entry.record.method == kMethodStored && (entry.record.flags & kFlagEncrypted) == 0 &&
         entry.sink.digest != nullptr;
}

}  // namespace

Reason readEntryPair(std::FILE* in, const ZipDirectory& directory, PairedEntry& first,
                     PairedEntry& second, std::vector<unsigned char>& buffer) {
  PairedEntry* const entries[2] = {&first, &second};
  std::uint64_t starts[2] = {0, 0};
  for (PairedEntry* entry : entries) entry->reason = Reason();
  for (std::size_t k = 0; k < 2; ++k) {
    const ZipRecord& record = entries[k]->record;
    int readError = 0;
    if (!findData(in, record, starts[k], readError) ||
        !fitsBefore(
            record, starts[k],
            limitBySorted(directory.sortedOffsets, record.offset, directory.centralOffset))) {
      entries[k]->reason = headerProblem(entries[k]->name, readError);
    }
  }
  if (!first.reason.empty() || !second.reason.empty() || !pairable(first) || !pairable(second)) {
    if (first.reason.empty())
      first.reason = readData(in, first.record, first.name, starts[0], first.sink);
    if (!first.reason.empty()) return first.reason;
    if (second.reason.empty()) {
      second.reason = readData(in, second.record, second.name, starts[1], second.sink);
    }
    return second.reason;
  }

  buffer.resize(2 * kPairPiece);
  PairLane lanes[2];
  for (std::size_t k = 0; k < 2; ++k) {
    lanes[k].entry = entries[k];
    lanes[k].piece = buffer.data() + k * kPairPiece;
    lanes[k].at = starts[k];
    lanes[k].remaining = entries[k]->record.packedSize;
  }
  const int fd = fileno(in);
  while (lanes[0].active || lanes[1].active) {
    for (PairLane& lane : lanes) {
      lane.got = 0;
      if (lane.active) lane.active = lane.read(fd);
    }
    // The digests are fed apart from the sinks, both at once.
    if (lanes[0].got > 0 && lanes[1].got > 0) {
      updateBoth(*first.sink.digest, lanes[0].piece, lanes[0].got, *second.sink.digest,
                 lanes[1].piece, lanes[1].got);
    } else {
      for (PairLane& lane : lanes) {
        if (lane.got > 0) lane.entry->sink.digest->update(lane.piece, lane.got);
      }
    }
    for (PairLane& lane : lanes) {
      if (lane.got == 0) continue;
      EntrySink rest = lane.entry->sink;
      rest.digest = nullptr;
      if (!emit(rest, lane.piece, lane.got)) {
        lane.entry->reason = about(lane.entry->name, ReasonCode::entryCantBeWritten);
        lane.active = false;
      }
    }
  }
  return first.reason.empty() ? second.reason : first.reason;
}

namespace {

// checkZipThrough on the zip open as `in` (unbuffered), its directory read
// into `directory`.
Reason checkOpenZip(std::FILE* in, int expected, const PageBuffer& buffer, bool report,
                    ZipDirectory& directory) {
  Reason reason;
  if (!readZipRecords(fileno(in), directory, reason)) return reason;
  const std::size_t count = directory.count();
  if (expected >= 0 && count != static_cast<std::size_t>(expected)) {
    return because(ReasonCode::zipEntryCount, {count, expected});
  }

  // Where every entry lies is settled before any data is inflated.
  std::vector<std::uint64_t> dataStarts(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const ZipRecord& record = directory.records[i];
    int readError = 0;
    if (!findData(in, record, dataStarts[i], readError) ||
        !fitsBefore(
            record, dataStarts[i],
            limitBySorted(directory.sortedOffsets, record.offset, directory.centralOffset))) {
      return headerProblem(directory.nameOf(i), readError);
    }
  }
  std::uint64_t total = 0;
  for (const ZipRecord& record : directory.records) total += record.size;
  BytesProgress progress(total, 0, 100);
  EntrySink sink;
  if (report) sink.progress = &progress;
  for (std::size_t i = 0; i < count; ++i) {
    reason = readData(in, directory.records[i], directory.nameOf(i), dataStarts[i], sink,
                      buffer.size() > 0 ? &buffer : nullptr);
    if (!reason.empty()) return reason;
  }
  return Reason();
}

}  // namespace

Reason checkZipThrough(const std::string& zip, int expected, const PageBuffer& buffer, bool report,
                       ZipDirectory* kept) {
  // A folder opens for reading on some systems and then fails every read.
  const int fd = openForReadingFd(zip, nullptr);
  FileHandle in(fd < 0 ? nullptr : ::fdopen(fd, "rb"));
  if (!in) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    Reason reason = because(ReasonCode::zipCantRead);
    reason.systemError = error;  // for a caller that says it
    return reason;
  }
  // Unbuffered, stored data goes straight from the file into the aligned
  // buffer in large reads; the local headers take one small read each.
  std::setvbuf(in.get(), nullptr, _IONBF, 0);
  ZipDirectory directory;
  Reason reason = checkOpenZip(in.get(), expected, buffer, report, directory);
  if (reason.empty() && kept != nullptr) *kept = std::move(directory);
  return reason;
}

Reason checkZipInStep(const std::string& zip, int expected) {
  const PageBuffer buffer(kReadSize);
  return checkZipThrough(zip, expected, buffer);
}

Reason checkZipInStep(std::FILE* in, ZipDirectory& directory) {
  std::setvbuf(in, nullptr, _IONBF, 0);
  const PageBuffer buffer(kReadSize);
  Reason reason = checkOpenZip(in, -1, buffer, false, directory);
  if (!reason.empty()) directory = ZipDirectory();
  return reason;
}

bool checkZip(const std::string& zip, int expected, Outcome& outcome) {
  beginStep("check");
  const PageBuffer buffer(kReadSize);
  Reason reason = checkZipThrough(zip, expected, buffer, true);
  const bool sound = reason.empty();
  if (sound) setPercent(100);
  outcome =
      outcomeOf(sound ? Kind::nothingToDo : Kind::failed, Changed::nothing, std::move(reason));
  return sound;
}

std::string checkZip(const std::string& zip, int expected) {
  Outcome outcome;
  checkZip(zip, expected, outcome);
  return outcome.sentence();
}

}  // namespace appdata
