// SPDX-License-Identifier: MIT
// The stored-zip writer.
//
// Contents:
//   text entries, the kept place of a late entry and its text
//   the central directory and the end record
//   writeZipOf, writeZip
#include "zip/writer.h"

#include <appdata/appdata.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "foundations/crc32.h"
#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/platform.h"
#include "foundations/progress.h"
#include "foundations/space.h"
#include "foundations/sync.h"
#include "outcomes/outcome.h"
#include "zip/archive_out.h"
#include "zip/check.h"
#include "zip/format.h"

namespace fs = std::filesystem;

namespace appdata {

namespace {

bool writeAll(std::FILE* out, const void* data, std::size_t size) {
  return std::fwrite(data, 1, size, out) == size;
}

// Writes one text entry.
bool writeText(ArchiveOut& archive, const std::string& name, const std::string& text,
               Reason& reason) {
  const std::uint32_t crc =
      crc32Update(kEmptyCrc, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  if (text.size() + archive.offset > kLargestEnd) {
    reason = because(ReasonCode::writeTooBig, {name});
    return false;
  }
  const auto size32 = static_cast<std::uint32_t>(text.size());
  const std::string header = localHeader(name, crc, size32);
  if (!writeAll(archive.out, header.data(), header.size()) ||
      !writeAll(archive.out, text.data(), text.size())) {
    reason = writeFailure();
    return false;
  }
  appendCentralHeader(archive.central, name, crc, size32,
                      static_cast<std::uint32_t>(archive.offset));
  archive.offset += kLocalHeader.size + name.size() + text.size();
  ++archive.count;
  return true;
}

// Writes `size` zero bytes: the place kept for an entry written later.
bool writeZeros(ArchiveOut& archive, std::uint64_t size) {
  std::memset(archive.buffer.data(), 0, archive.buffer.size());
  while (size > 0) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, archive.buffer.size()));
    if (!writeAll(archive.out, archive.buffer.data(), piece)) return false;
    size -= piece;
  }
  return true;
}

// Writes the late entry's text into its kept place at the front, as `make`
// hands it over, through one piece of 64 KiB; then its header, whose CRC-32
// is known only then. Nothing goes past the place, whatever `make` gives.
bool writeLate(ArchiveOut& archive, const LateEntry& late, const std::vector<Sha256Digest>& digests,
               std::string& central, Reason& reason) {
  constexpr std::size_t kPiece = 64u << 10;
  const std::uint64_t textAt = kLocalHeader.size + late.name.size();
  std::string pending;
  pending.reserve(kPiece);
  std::uint64_t written = 0;
  std::uint32_t crc = kEmptyCrc;
  bool overflow = false;
  bool wrote = true;
  const auto flush = [&] {
    if (!pending.empty() && wrote) {
      wrote = writeAt(archive, textAt + written, pending.data(), pending.size());
      written += pending.size();
    }
    pending.clear();
  };
  const LateEntry::Put put = [&](std::string_view piece) {
    if (overflow || written + pending.size() + piece.size() > late.size) {
      overflow = true;
      return;
    }
    crc = crc32Update(crc, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    pending.append(piece);
    if (pending.size() >= kPiece) flush();
  };
  late.make(digests, put);
  flush();
  if (overflow || (wrote && written != late.size)) {
    reason = because(ReasonCode::writeLateEntrySize, {late.name});
    return false;
  }
  const auto size32 = static_cast<std::uint32_t>(late.size);
  const std::string header = localHeader(late.name, crc, size32);
  if (!wrote || !writeAt(archive, 0, header.data(), header.size())) {
    reason = writeFailure();
    return false;
  }
  appendCentralHeader(central, late.name, crc, size32, 0);
  return true;
}

// Writes the central directory (the late entry's record first, then the
// texts', then the files' made from what was recorded as they were copied)
// and the end record, at the end of the archive.
bool writeDirectory(ArchiveOut& archive, const ZipSources& files, const std::string& lateCentral) {
  if (fseeko(archive.out, static_cast<off_t>(archive.offset), SEEK_SET) != 0) return false;
  std::uint64_t size = lateCentral.size() + archive.central.size();
  if (!writeAll(archive.out, lateCentral.data(), lateCentral.size()) ||
      !writeAll(archive.out, archive.central.data(), archive.central.size())) {
    return false;
  }
  std::string record;
  for (std::size_t i = 0; i < files.count(); ++i) {
    const CopiedEntry& entry = archive.copied[i];
    record.clear();
    appendCentralHeader(record, files.entryName(i), entry.crc, entry.size, entry.offset);
    if (!writeAll(archive.out, record.data(), record.size())) return false;
    size += record.size();
  }
  std::string end;
  put32(end, kEndRecord.signature);
  put16(end, 0);  // this disk
  put16(end, 0);  // disk where the central directory starts
  put16(end, archive.count & 0xffff);
  put16(end, archive.count & 0xffff);
  put32(end, static_cast<std::uint32_t>(size));
  put32(end, static_cast<std::uint32_t>(archive.offset));
  put16(end, 0);  // comment length
  return writeAll(archive.out, end.data(), end.size());
}

}  // namespace

std::uint64_t storedEntryLength(std::size_t nameSize, std::uint64_t size) {
  return kLocalHeader.size + kCentralHeader.size + 2 * static_cast<std::uint64_t>(nameSize) + size;
}

std::uint64_t emptyArchiveLength() { return kEndRecord.size; }

Reason zipCapacityProblem(std::uint64_t entries, std::uint64_t length, ReasonCode what) {
  // The end record counts entries in 16 bits, and every offset is 32 bits.
  if (entries > kMostEntries) return because(ReasonCode::zipTooManyFiles, {because(what)});
  if (length > kLargestEnd) return because(ReasonCode::zipTooBigInAll, {because(what)});
  return Reason();
}

Reason zipFitProblem(const std::string& zip, std::uint64_t entries, std::uint64_t length,
                     ReasonCode what) {
  Reason problem = zipCapacityProblem(entries, length, what);
  return problem.empty() ? roomProblem(entryFolder(zip), length, ReasonCode::roomNeeded) : problem;
}

bool writeZipOf(const std::string& zip, const ZipSources& files, const Pairs& texts,
                const LateEntry* late, std::vector<Sha256Digest>* digests, Reason& err,
                ZipDirectory* readBack) {
  ArchiveOut archive;
  // The archive's length when every file is as long as it was listed.
  std::uint64_t length = emptyArchiveLength();
  for (std::size_t i = 0; i < files.count(); ++i) {
    std::uint64_t size = files.names->items()[i].size;
    if (size == kUnknownSize) {
      std::error_code ec;
      size = fs::file_size(files.path(i), ec);
      if (ec) size = 0;
    }
    archive.total += size;
    length += storedEntryLength(files.entryPrefix.size() + (*files.names)[i].size(), size);
  }
  for (const auto& text : texts) length += storedEntryLength(text.first.size(), text.second.size());
  if (late != nullptr) length += storedEntryLength(late->name.size(), late->size);
  Reason unfit = zipFitProblem(zip, files.count() + texts.size() + (late != nullptr ? 1 : 0),
                               length, ReasonCode::archiveZip);
  if (!unfit.empty()) {
    err = std::move(unfit);
    return false;
  }

  const std::string temp = zip + std::string(names::kPartSuffix);
  // Never through a link standing at the scratch name: the backup would land
  // wherever it points.
  archive.out = createScratchFile(temp);
  if (archive.out == nullptr) {
    err = because(ReasonCode::writeCantBeMade);
    return false;
  }
  if (archive.buffer.size() == 0) {
    std::fclose(archive.out);
    std::error_code ec;
    fs::remove(temp, ec);
    err = because(ReasonCode::writeNoMemory);
    return false;
  }
  // The archive's whole length set aside before any of it is written; its
  // length stays what has been written.
  reserveSpace(fileno(archive.out), length);

  Reason reason;
  bool ok = true;
  std::string lateCentral;
  if (late != nullptr) {
    // Its place is kept now; what goes there is known once the files are in.
    if (kLocalHeader.size + late->name.size() + late->size > kLargestEnd) {
      ok = false;
      reason = because(ReasonCode::writeTooBig, {late->name});
    } else {
      ok = writeZeros(archive, kLocalHeader.size + late->name.size() + late->size);
      if (!ok) reason = writeFailure();
      archive.offset += kLocalHeader.size + late->name.size() + late->size;
      ++archive.count;
    }
  }
  for (const auto& text : texts) {
    if (!ok) break;
    ok = writeText(archive, text.first, text.second, reason);
  }
  // The files go straight to their places in the archive, past stdio.
  if (ok && std::fflush(archive.out) != 0) {
    ok = false;
    reason = writeFailure();
  }
  std::vector<Sha256Digest> noDigests;
  if (ok) ok = copyFiles(archive, files, digests, reason);
  if (ok && late != nullptr) {
    ok = writeLate(archive, *late, digests != nullptr ? *digests : noDigests, lateCentral, reason);
  }
  setPercent(90);

  if (ok) {
    ok = writeDirectory(archive, files, lateCentral) && std::fflush(archive.out) == 0 &&
         syncFile(archive.out);
    if (!ok) reason = writeFailure();
  }
  const bool closed = std::fclose(archive.out) == 0;
  if (ok && !closed) {
    ok = false;
    reason = writeFailure();
  }
  // What the directory needed of each file is written; the read-back needs
  // room of its own.
  std::vector<CopiedEntry>().swap(archive.copied);
  if (ok) {
    Reason found =
        checkZipThrough(temp, static_cast<int>(archive.count), archive.buffer, false, readBack);
    if (!found.empty() && found.systemError != 0) {
      // A read that failed says nothing of what was written: a later try may read it whole.
      reason = because(ReasonCode::writeReadBackUnreadable, {found.systemError});
    } else if (!found.empty()) {
      reason = because(ReasonCode::writeReadBackFailed, {std::move(found)});
    } else if (std::rename(temp.c_str(), zip.c_str()) != 0) {
      if (readBack != nullptr) *readBack = ZipDirectory();
      reason = because(ReasonCode::writeCantTakeName);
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

bool writeZipOf(const std::string& zip, const ZipSources& files, const Pairs& texts,
                const LateEntry* late, std::vector<Sha256Digest>* digests, std::string& err) {
  Reason why;
  if (writeZipOf(zip, files, texts, late, digests, why)) return true;
  err = why.text();
  return false;
}

bool writeZip(const std::string& zip, const std::vector<std::pair<std::string, std::string>>& files,
              const std::vector<std::pair<std::string, std::string>>& texts, Outcome& outcome) {
  NameList entries;
  NameList paths;
  for (const auto& file : files) {
    entries.add(file.first);
    paths.add(file.second);
  }
  ZipSources sources;
  sources.names = &entries;
  sources.paths = &paths;
  Reason why;
  if (writeZipOf(zip, sources, texts, nullptr, nullptr, why)) {
    outcome = outcomeOf(Kind::changed, Changed::all, Reason());
    return true;
  }
  outcome = outcomeOf(Kind::failed, Changed::nothing, std::move(why));
  return false;
}

bool writeZip(const std::string& zip, const std::vector<std::pair<std::string, std::string>>& files,
              const std::vector<std::pair<std::string, std::string>>& texts, std::string& err) {
  Outcome outcome;
  if (writeZip(zip, files, texts, outcome)) return true;
  err = outcome.sentence();
  return false;
}

}  // namespace appdata
