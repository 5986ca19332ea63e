// SPDX-License-Identifier: MIT
// Copying files into the archive in one or two lanes.
//
// With two lanes, two files are open at once and read piece by piece in
// turns, so that their SHA-256 blocks can be compressed in pairs. Each file's
// place in the archive is known before it is read, from the sizes it was
// listed with, so both lanes write straight to their places and the archive
// comes out byte for byte as one lane writes it. A file whose size isn't the
// listed one fails the archive anyway, so no place can be taken wrongly.
// Sources of unknown size, or without digests to take, go through one lane,
// each file placed after the one before.
#include "zip/copy_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "foundations/crc32.h"
#include "foundations/files.h"
#include "foundations/platform.h"
#include "zip/format.h"

namespace appdata {

std::string ZipSources::entryName(std::size_t index) const {
  return entryPrefix + std::string((*names)[index]);
}

std::string ZipSources::path(std::size_t index) const {
  if (paths != nullptr) return std::string((*paths)[index]);
  return root + "/" + std::string((*names)[index]);
}

std::string ZipSources::shown(std::size_t index) const {
  return showEntryNames ? entryName(index) : std::string((*names)[index]);
}

namespace {

// True when the file's status still says what it said when it was opened:
// any write in between changes its size, its modification or change time.
bool unchangedSince(const struct stat& after, const struct stat& before) {
  return after.st_size == before.st_size && after.st_ino == before.st_ino &&
         sameTimes(after, before);
}

// One file on its way into the archive.
struct Lane {
  unsigned char* buffer = nullptr;
  std::size_t room = 0;
  bool busy = false;
  std::size_t index = 0;
  FdHandle fd;
  struct stat before {};
  std::string entry;
  std::uint64_t size = 0;
  std::uint64_t headerAt = 0;
  std::uint64_t dataAt = 0;
  std::uint64_t count = 0;    // bytes read
  std::uint64_t written = 0;  // bytes of data in the archive
  std::uint32_t crc = kEmptyCrc;
  Sha256 sha;
  std::size_t piece = 0;  // the bytes of the last read, in `buffer`
  bool last = false;      // the last read ended the file
};

class Copier {
 public:
  Copier(ArchiveOut& archive, const ZipSources& sources, std::vector<Sha256Digest>* digests,
         Reason& reason)
      : archive_(archive), sources_(sources), digests_(digests), reason_(reason) {}

  bool run();

 private:
  bool start(Lane& lane);
  bool read(Lane& lane);
  void digest();
  bool settle(Lane& lane);
  bool finish(Lane& lane);
  std::uint64_t writtenEnd() const;

  ArchiveOut& archive_;
  const ZipSources& sources_;
  std::vector<Sha256Digest>* digests_;
  Reason& reason_;
  Lane lanes_[2];
  std::size_t laneCount_ = 1;
  std::size_t next_ = 0;
  std::uint64_t nextOffset_ = 0;
};

bool Copier::start(Lane& lane) {
  lane.index = next_++;
  lane.entry = sources_.entryName(lane.index);
  const int fd = openForReadingFd(sources_.path(lane.index), &lane.before);
  const int error = errno;
  lane.fd.reset(fd);
  if (fd < 0) {
    reason_ = because(ReasonCode::fileUnreadable, {sources_.shown(lane.index), error});
    return false;
  }
  lane.size = static_cast<std::uint64_t>(lane.before.st_size);
  const std::uint64_t listed = sources_.names->items()[lane.index].size;
  if (listed != kUnknownSize && lane.size != listed) {
    reason_ = because(ReasonCode::writeChanged, {sources_.shown(lane.index)});
    return false;
  }
  lane.headerAt = laneCount_ == 2 ? nextOffset_ : archive_.offset;
  if (lane.size + lane.headerAt > kLargestEnd) {
    reason_ = because(ReasonCode::writeTooBig, {lane.entry});
    return false;
  }
  adviseSequential(lane.fd.get(), lane.size);
  lane.dataAt = lane.headerAt + kLocalHeader.size + lane.entry.size();
  nextOffset_ = lane.dataAt + lane.size;
  lane.busy = true;
  lane.count = 0;
  lane.written = 0;
  lane.crc = kEmptyCrc;
  lane.sha = Sha256();
  lane.piece = 0;
  lane.last = false;
  return true;
}

// Reads never ask past one byte beyond the size measured, so a file that
// keeps growing (a log, or the archive itself) can't fill the disk. A read
// that stops short exactly at that size is the end: no second read is needed
// to see it, and whether the file changed is told by its status.
bool Copier::read(Lane& lane) {
  const auto want =
      static_cast<std::size_t>(std::min<std::uint64_t>(lane.room, lane.size + 1 - lane.count));
  lane.piece = 0;
  if (want == 0) {
    lane.last = true;
    return true;
  }
  const long got = readSome(lane.fd.get(), lane.buffer, want);
  if (got < 0) {
    reason_ = because(ReasonCode::fileUnreadable, {sources_.shown(lane.index), errno});
    return false;
  }
  lane.piece = static_cast<std::size_t>(got);
  lane.count += lane.piece;
  lane.last = got == 0 || (lane.count == lane.size && lane.piece < want);
  return true;
}

// The CRC-32 of each piece, and the digests of both pieces at once.
void Copier::digest() {
  Lane& first = lanes_[0];
  Lane& second = lanes_[1];
  for (Lane& lane : lanes_) {
    if (lane.busy) lane.crc = crc32Update(lane.crc, lane.buffer, lane.piece);
  }
  if (digests_ == nullptr) return;
  if (first.busy && second.busy) {
    updateBoth(first.sha, first.buffer, first.piece, second.sha, second.buffer, second.piece);
  } else {
    for (Lane& lane : lanes_) {
      if (lane.busy) lane.sha.update(lane.buffer, lane.piece);
    }
  }
}

// Writes the piece just read, or finishes the file when it was the last.
bool Copier::settle(Lane& lane) {
  archive_.copiedBytes += lane.piece;
  if (lane.last) return finish(lane);
  if (lane.piece == 0) return true;
  if (!writeAt(archive_, lane.dataAt + lane.written, lane.buffer, lane.piece)) {
    reason_ = writeFailure();
    return false;
  }
  lane.written += lane.piece;
  return true;
}

bool Copier::finish(Lane& lane) {
  struct stat after;
  if (::fstat(lane.fd.get(), &after) != 0) {
    // A status that can't be read says nothing of a change: it is a read fault.
    reason_ = because(ReasonCode::fileUnreadable, {sources_.shown(lane.index), errno});
    return false;
  }
  if (lane.count != lane.size || !unchangedSince(after, lane.before)) {
    reason_ = because(ReasonCode::writeChanged, {sources_.shown(lane.index)});
    return false;
  }
  const auto size32 = static_cast<std::uint32_t>(lane.size);
  const std::string header = localHeader(lane.entry, lane.crc, size32);
  // A file read in one piece goes out with its header in one write.
  const bool whole = lane.written == 0
                         ? writeAt(archive_, lane.headerAt, lane.buffer, lane.piece, header)
                         : writeAt(archive_, lane.dataAt + lane.written, lane.buffer, lane.piece) &&
                               writeAt(archive_, lane.headerAt, header.data(), header.size());
  if (!whole) {
    reason_ = writeFailure();
    return false;
  }
  if (digests_ != nullptr) (*digests_)[lane.index] = lane.sha.finish();
  archive_.copied[lane.index] = {lane.crc, size32, static_cast<std::uint32_t>(lane.headerAt)};
  ++archive_.count;
  archive_.offset = std::max(archive_.offset, lane.dataAt + lane.size);
  lane.fd.reset(-1);
  lane.busy = false;
  return true;
}

// Below this the archive is written through: every file before the first one
// still being copied is whole, and of that one its data so far.
std::uint64_t Copier::writtenEnd() const {
  std::uint64_t end = archive_.offset;
  for (const Lane& lane : lanes_) {
    if (lane.busy) end = std::min(end, lane.dataAt + lane.written);
  }
  return end;
}

bool Copier::run() {
  const std::size_t count = sources_.count();
  bool sizesKnown = true;
  for (std::size_t i = 0; i < count && sizesKnown; ++i) {
    sizesKnown = sources_.names->items()[i].size != kUnknownSize;
  }
  laneCount_ = digests_ != nullptr && sizesKnown && count >= 2 ? 2 : 1;
  // Halves of the 1 MiB buffer stay page-aligned on every page size in use.
  const std::size_t room = archive_.buffer.size() / laneCount_;
  for (std::size_t i = 0; i < laneCount_; ++i) {
    lanes_[i].buffer = archive_.buffer.data() + i * room;
    lanes_[i].room = room;
  }
  archive_.copied.assign(count, CopiedEntry());
  if (digests_ != nullptr) digests_->assign(count, Sha256Digest());
  nextOffset_ = archive_.offset;

  for (;;) {
    bool anyBusy = false;
    for (std::size_t i = 0; i < laneCount_; ++i) {
      Lane& lane = lanes_[i];
      if (!lane.busy && next_ < count && !start(lane)) return false;
      if (lane.busy && !read(lane)) return false;
      anyBusy = anyBusy || lane.busy;
    }
    if (!anyBusy) return true;
    digest();
    for (std::size_t i = 0; i < laneCount_; ++i) {
      if (lanes_[i].busy && !settle(lanes_[i])) return false;
    }
    startWriteBack(archive_, writtenEnd());
    reportCopied(archive_);
  }
}

}  // namespace

bool copyFiles(ArchiveOut& archive, const ZipSources& sources, std::vector<Sha256Digest>* digests,
               Reason& reason) {
  Copier copier(archive, sources, digests, reason);
  const bool copied = copier.run();
  reportCopied(archive);
  return copied;
}

}  // namespace appdata
