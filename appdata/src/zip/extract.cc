// SPDX-License-Identifier: MIT
// Unpacking one entry.
#include "zip/extract.h"

#include <appdata/appdata.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundations/files.h"
#include "foundations/progress.h"
#include "foundations/sha256.h"
#include "foundations/sync.h"
#include "outcomes/outcome.h"
#include "zip/check.h"
#include "zip/format.h"

namespace fs = std::filesystem;

namespace appdata {

namespace {

// Why writing `file` failed with the system's `error`: the disk is full (or
// the error is unknown), or the system's own words.
Reason writeFault(const std::string& file, int error) {
  if (error == 0 || error == ENOSPC || error == EDQUOT) return because(ReasonCode::diskFull);
  return because(ReasonCode::unpackNotWritten, {file, error});
}

// The directory of `zip` as far as unpacking `name` needs it: that entry, the
// local headers that share its offset, and the next offset after it. One pass
// finds them with no list of every name, while every record still gets the
// checks a listing gives it.
bool directoryFor(const std::string& zip, const std::string& name, ZipDirectory& directory,
                  Reason& err) {
  struct Finder final : RecordVisitor {
    explicit Finder(const std::string& wanted) : name(wanted) {}
    const std::string& name;
    bool found = false;
    ZipRecord entry;
    std::vector<std::uint32_t> offsetsBefore;  // of the records before it
    std::size_t sharing = 0;                   // records at its offset
    std::uint64_t next = ~std::uint64_t{0};    // the least offset past it
    void expect(std::size_t) override {}
    void record(const ZipRecord& record, std::string_view recordName) override {
      if (!found) {
        if (recordName != name) {
          offsetsBefore.push_back(record.offset);
          return;
        }
        found = true;
        entry = record;
      }
      note(record.offset);
    }
    void note(std::uint64_t offset) {
      if (offset == entry.offset) ++sharing;
      if (offset > entry.offset && offset < next) next = offset;
    }
  };
  Finder finder(name);
  if (!walkDirectory(zip, finder, directory.centralOffset, err)) return false;
  if (!finder.found) {
    err = because(ReasonCode::entryMissing, {name});
    return false;
  }
  for (const std::uint32_t offset : finder.offsetsBefore) finder.note(offset);
  // The offsets as the sorted list of every offset would show them around it.
  directory.sortedOffsets.assign(finder.sharing, finder.entry.offset);
  using Offset = decltype(directory.sortedOffsets)::value_type;
  if (finder.next != ~std::uint64_t{0}) {
    directory.sortedOffsets.push_back(static_cast<Offset>(finder.next));
  }
  directory.add(finder.entry, name);
  directory.byName.push_back(0);
  return true;
}

}  // namespace

bool unpackEntry(const std::string& zip, const ZipDirectory& directory, const std::string& name,
                 const UnpackOptions& options, Reason& err) {
  ZipRecord record;
  if (!findEntry(directory, name, record)) {
    err = because(ReasonCode::entryMissing, {name});
    return false;
  }
  FileHandle opened;
  std::FILE* in = options.archive;
  if (in == nullptr) {
    opened.reset(std::fopen(zip.c_str(), "rb"));
    in = opened.get();
    if (in == nullptr) {
      err = because(ReasonCode::fileUnreadable, {zip, errno});
      return false;
    }
    // Every read is a header or a whole piece of data: a buffer would only
    // read past the entry, and back from the block before its header, bytes
    // that are read again for the next entry.
    std::setvbuf(in, nullptr, _IONBF, 0);
  }
  EntrySink sink;
  sink.progress = options.progress;
  Sha256 digest;
  if (options.digest != nullptr) sink.digest = &digest;
  Reason reason;
  if (options.into != nullptr || options.take != nullptr) {
    sink.text = options.into;
    sink.take = options.into == nullptr ? options.take : nullptr;
    if (options.into != nullptr) options.into->clear();
    reason = readEntry(in, directory, record, name, sink);
  } else {
    if (options.makeFolder) {
      const std::string folder = folderOf(options.dest);
      if (!folder.empty()) makeDirs(folder, options.sync);
    }
    sink.file = createScratchFile(options.dest);
    if (sink.file == nullptr) {
      err = because(ReasonCode::unpackCantMake, {options.dest});
      return false;
    }
    reason = readEntry(in, directory, record, name, sink);
    // The system's error of the first step that failed: only a full disk is
    // called one.
    int error = std::fflush(sink.file) == 0 ? 0 : errno;
    if (reason.empty() && error == 0) {
      if (options.sync && !syncFd(fileno(sink.file))) error = errno;
      if (std::fclose(sink.file) != 0 && error == 0) error = errno;
      if (error != 0) reason = writeFault(options.dest, error);
    } else {
      std::fclose(sink.file);
      if (reason.empty()) reason = writeFault(options.dest, error);
    }
  }
  if (!reason.empty()) {
    err = reason;
    return false;
  }
  if (options.digest != nullptr) *options.digest = digest.hex();
  return true;
}

bool unpackEntry(const std::string& zip, const ZipDirectory& directory, const std::string& name,
                 const UnpackOptions& options, std::string& err) {
  Reason why;
  if (unpackEntry(zip, directory, name, options, why)) return true;
  err = why.text();
  return false;
}

bool unpackToFiles(std::FILE* archive, const ZipDirectory& directory, EntryToFile* entries,
                   std::size_t count, std::vector<unsigned char>& buffer, Reason& err) {
  PairedEntry read[2];
  Sha256 digests[2];
  bool found[2] = {false, false};
  for (std::size_t k = 0; k < count; ++k) {
    read[k].name = entries[k].name;
    read[k].sink.file = entries[k].file;
    read[k].sink.digest = &digests[k];
    found[k] = findEntry(directory, entries[k].name, read[k].record);
    if (!found[k]) read[k].reason = because(ReasonCode::entryMissing, {entries[k].name});
  }
  if (count == 2 && found[0] && found[1]) {
    readEntryPair(archive, directory, read[0], read[1], buffer);
  } else {
    for (std::size_t k = 0; k < count; ++k) {
      if (found[k])
        read[k].reason = readEntry(archive, directory, read[k].record, read[k].name, read[k].sink);
      if (!read[k].reason.empty()) break;
    }
  }
  bool whole = true;
  for (std::size_t k = 0; k < count; ++k) {
    const bool flushed = std::fflush(entries[k].file) == 0;
    const bool closed = std::fclose(entries[k].file) == 0;
    entries[k].file = nullptr;
    if (!whole) continue;
    if (read[k].reason.empty() && !(flushed && closed))
      read[k].reason = because(ReasonCode::diskFull);
    if (!read[k].reason.empty()) {
      err = read[k].reason;
      whole = false;
      continue;
    }
    entries[k].digest = digests[k].hex();
  }
  return whole;
}

bool unpackToFiles(std::FILE* archive, const ZipDirectory& directory, EntryToFile* entries,
                   std::size_t count, std::vector<unsigned char>& buffer, std::string& err) {
  Reason why;
  if (unpackToFiles(archive, directory, entries, count, buffer, why)) return true;
  err = why.text();
  return false;
}

bool extractZipInStep(const std::string& zip, const std::string& name, std::string& into,
                      std::string& err) {
  ZipDirectory directory;
  Reason why;
  UnpackOptions options;
  options.into = &into;
  if (directoryFor(zip, name, directory, why) && unpackEntry(zip, directory, name, options, why))
    return true;
  err = why.text();
  return false;
}

bool extractZip(const std::string& zip, const std::string& name, const std::string& dest,
                std::string* into, Outcome& outcome) {
  beginStep("extract");
  ZipDirectory directory;
  Reason why;
  bool good = directoryFor(zip, name, directory, why);
  if (good) {
    BytesProgress progress(directory.records.front().size, 0, 100);
    UnpackOptions options;
    options.dest = dest;
    options.into = into;
    options.progress = &progress;
    good = unpackEntry(zip, directory, name, options, why);
  }
  if (good) {
    setPercent(100);
    outcome = outcomeOf(Kind::changed, Changed::all, Reason());
  } else {
    // A failed unpacking to a file may leave part of it there.
    const bool toFile = into == nullptr && directory.count() != 0;
    outcome = outcomeOf(Kind::failed, toFile ? Changed::some : Changed::nothing, std::move(why));
  }
  return good;
}

bool extractZip(const std::string& zip, const std::string& name, const std::string& dest,
                std::string* into, std::string& err) {
  Outcome outcome;
  if (extractZip(zip, name, dest, into, outcome)) return true;
  err = outcome.sentence();
  return false;
}

bool extractZipToStream(const std::string& zip, const std::string& name, std::FILE* out,
                        const std::string& scratch, Outcome& outcome) {
  constexpr std::uint64_t kInMemory = 1u << 20;
  const auto fail = [&outcome](Reason why) {
    // Only a failing output can have had part of the entry.
    const bool some = why.code == ReasonCode::unpackOutputFails;
    outcome = outcomeOf(Kind::failed, some ? Changed::some : Changed::nothing, std::move(why));
    return false;
  };
  beginStep("extract");
  ZipDirectory directory;
  Reason why;
  if (!directoryFor(zip, name, directory, why)) return fail(std::move(why));
  const std::uint64_t size = directory.records.front().size;
  if (size <= kInMemory) {
    std::string text;
    UnpackOptions inMemory;
    inMemory.into = &text;
    if (!unpackEntry(zip, directory, name, inMemory, why)) return fail(std::move(why));
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
      return fail(because(ReasonCode::unpackOutputFails));
    }
    setPercent(100);
    outcome = outcomeOf(Kind::changed, Changed::all, Reason());
    return true;
  }
  // Unpacked, then copied out: each pass is half of the way.
  BytesProgress progress(2 * size, 0, 100);
  UnpackOptions unsynced;
  unsynced.dest = scratch;
  unsynced.sync = false;  // read once and removed: a sync would only wait for the disk
  unsynced.makeFolder = false;
  unsynced.progress = &progress;
  bool good = unpackEntry(zip, directory, name, unsynced, why);
  if (good) {
    FileHandle in(std::fopen(scratch.c_str(), "rb"));
    std::vector<char> piece(in ? kZipChunkSize : 0);
    std::size_t got = 0;
    while (in && (got = std::fread(piece.data(), 1, piece.size(), in.get())) > 0) {
      if (std::fwrite(piece.data(), 1, got, out) != got) break;
      progress.add(got);
    }
    if (!in || std::ferror(in.get())) {
      good = false;
      why = because(ReasonCode::unpackCopyUnreadable, {name});
    } else if (got > 0 || std::fflush(out) != 0) {
      good = false;
      why = because(ReasonCode::unpackOutputFails);
    }
  }
  std::error_code ec;
  fs::remove(scratch, ec);
  if (!good) return fail(std::move(why));
  setPercent(100);
  outcome = outcomeOf(Kind::changed, Changed::all, Reason());
  return true;
}

bool extractZipToStream(const std::string& zip, const std::string& name, std::FILE* out,
                        const std::string& scratch, std::string& err) {
  Outcome outcome;
  if (extractZipToStream(zip, name, out, scratch, outcome)) return true;
  err = outcome.sentence();
  return false;
}

}  // namespace appdata
