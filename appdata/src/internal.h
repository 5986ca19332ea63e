// Helpers shared by the library's units. Not installed; tests may include it.
#ifndef APPDATA_SRC_INTERNAL_H_
#define APPDATA_SRC_INTERNAL_H_

#include <appdata/appdata.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundations/carried_names.h"
#include "foundations/crc32.h"
#include "foundations/destinations.h"
#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/places.h"
#include "foundations/progress.h"
#include "foundations/read_buffer.h"
#include "foundations/sha256.h"
#include "foundations/skip_rules.h"
#include "foundations/sync.h"
#include "foundations/text.h"
#include "foundations/user_files.h"
#include "foundations/work_lock.h"

namespace appdata {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// ---- Zip writer (zip.cc) ----------------------------------------------------

constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

// A file to copy into an archive.
struct ZipSource {
  std::string name;                   // the entry's name
  std::string path;                   // the file
  std::uint64_t size = kUnknownSize;  // the size it was listed with, when known
  std::string shown;                  // how a reason names it; the entry name when empty
};

// An entry written first in the archive but made last, from the SHA-256 of
// every file as it was copied (in the order of the files): its place of
// exactly `size` bytes is kept while the files go in.
struct LateEntry {
  std::string name;
  std::size_t size = 0;
  std::function<std::string(const std::vector<std::string>& digests)> make;
};

// writeZip reading each file once. Entries in order: `late` (when given),
// `texts`, `files`. Every file is read once, taking its CRC-32 (and its
// SHA-256 into `digests`, when given) as it is copied; a file whose size isn't
// the one listed, or that changes while it is read, fails the archive with
// "NAME changed while it was being read". The archive is read back whole
// before it takes its name, as with writeZip.
bool writeZipOf(const std::string& zip, const std::vector<ZipSource>& files, const Pairs& texts,
                const LateEntry* late, std::vector<std::string>* digests, std::string& err);

// ---- Zip reader (zip.cc) ----------------------------------------------------

// One central-directory record.
struct Entry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t packedSize = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;  // general-purpose bits; bit 0 marks encryption
};

// Parses the central directory of `zip`, appending to `entries`. On false `err`
// holds the reason and the caller discards `entries`.
bool readEntries(const std::string& zip, std::vector<Entry>& entries, std::string& err);

// A zip's central directory read once, so that unpacking many of its entries
// costs one directory read rather than one per entry. Held compactly, since a
// move may hold tens of thousands of entries: a record of fixed fields for
// each, and every name once, one after another.
struct ZipDirectory {
  // An entry's fields; its name is names[nameAt, nameAt + nameLength).
  struct Record {
    std::uint32_t crc = 0;
    std::uint32_t packedSize = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::uint32_t nameAt = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
  };
  std::vector<Record> records;  // in directory order
  std::string names;
  std::uint64_t centralOffset = 0;           // local headers lie before it
  std::vector<std::uint32_t> sortedOffsets;  // every entry's local-header offset
  // Indices of `records` ordered by name, equal names by their place in the
  // directory: four bytes an entry rather than a second copy of every name.
  std::vector<std::uint32_t> byName;

  std::size_t count() const { return records.size(); }
  std::string_view nameOf(std::size_t index) const {
    return std::string_view(names).substr(records[index].nameAt, records[index].nameLength);
  }
  Entry entryAt(std::size_t index) const;
  void add(const Entry& entry);  // appends a record; byName is the caller's
};

// Reads the central directory of `zip` into `directory`; the reasons are those
// of readEntries.
bool readZipDirectory(const std::string& zip, ZipDirectory& directory, std::string& err);

// The first entry in the directory named exactly `name` into `entry`; false
// when there is none.
bool findEntry(const ZipDirectory& directory, const std::string& name, Entry& entry);

// How unpackEntry unpacks a file.
struct UnpackOptions {
  std::FILE* archive = nullptr;   // the zip, opened once by a caller unpacking many entries
  bool makeFolder = true;         // false: the caller made the file's folder
  bool sync = true;               // false: the caller makes the file durable later
  std::string* digest = nullptr;  // receives the SHA-256 of the bytes unpacked
};

// extractZip into the file `dest` on a directory read before: the same checks
// and reasons, and what `options` asks.
bool unpackEntry(const std::string& zip, const ZipDirectory& directory, const std::string& name,
                 const std::string& dest, const UnpackOptions& options, std::string& err);

// extractZip into the file `dest`, as `options` asks: a caller that throws
// the file away once it has read it needs no sync.
bool extractZipTo(const std::string& zip, const std::string& name, const std::string& dest,
                  const UnpackOptions& options, std::string& err);

// extractZip into memory, for an entry whose recorded size is at most
// `limit`: a larger one is not read, and `tooLarge` is set with false
// returned and `err` left empty.
bool extractSmallEntry(const std::string& zip, const std::string& name, std::uint64_t limit,
                       std::string& into, bool& tooLarge, std::string& err);

// extractZip on a directory read before: the same checks, output and reasons.
bool extractEntry(const std::string& zip, const ZipDirectory& directory, const std::string& name,
                  const std::string& dest, std::string* into, std::string& err);

// extractEntry into memory, handing the bytes to `take` piece by piece as
// they are read instead of keeping them: the same checks and reasons. The
// pieces are verified only once the call returns true.
bool streamEntry(const std::string& zip, const ZipDirectory& directory, const std::string& name,
                 const std::function<void(const char* data, std::size_t size)>& take,
                 std::string& err);

// ---- Backups (backups.cc) ---------------------------------------------------

// The first of base + ".zip", base + "-2.zip", ... for which neither the name
// nor the name + ".part" is a regular file in `dir`.
std::string freeName(const std::string& dir, const std::string& base);

// What a backup of the user folder holds, for the changes made after it.
struct BackupMade {
  std::string name;                   // file name in backupDir; empty when none was made
  std::vector<std::string> held;      // relative names it holds, sorted by byte value
  std::vector<std::string> tooLarge;  // relative names left out for their size
  bool unreadable = false;            // failed because part of the user folder can't be read
};

// `backup` without the check of the places; fills `made`. On failure
// `made.name` is empty and `err` says why.
bool backupUserFolder(const Places& places, const std::string& label, BackupMade& made,
                      std::string& err);

// True when `backup` holds the relative name.
bool holds(const BackupMade& backup, const std::string& name);

}  // namespace appdata

// ---- Start-up work: declared beside its units ---------------------------------
#include "startup/import.h"
#include "startup/journal.h"
#include "startup/restore.h"

#endif  // APPDATA_SRC_INTERNAL_H_
