// Helpers shared by the library's units. Not installed; tests may include it.
#ifndef APPDATA_SRC_INTERNAL_H_
#define APPDATA_SRC_INTERNAL_H_

#include <appdata/appdata.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundations/names.h"
#include "foundations/text.h"

// Files of 2 GiB and more need 64-bit offsets; the build asks for them with
// _FILE_OFFSET_BITS=64 where off_t would otherwise have 32 bits.
static_assert(sizeof(off_t) >= 8, "build the library with -D_FILE_OFFSET_BITS=64");

namespace appdata {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// ---- File primitives (foundations.cc) ---------------------------------------

// Creates the folder and any missing parents; failures show up at the next step.
// With `sync` false the caller makes the new folders durable itself (syncFileSystem).
void makeDirs(const std::string& path, bool sync = true);

// True only for an existing regular file, following symbolic links.
bool isFile(const std::string& path);

// What a path names, following symbolic links. `unknown` when the file system
// couldn't say (EIO, EACCES on a folder above, ...): that is not "nothing there".
enum class Presence { absent, file, notFile, unknown };
Presence presenceOf(const std::string& path);

// The outcome of reading a whole file: `none` when nothing is there to read
// (no such file, or not a file), `failed` when something is there but it
// couldn't be opened or read to its end.
enum class Read { whole, none, failed };
// Replaces `out` with the whole file (bytes as stored) only on `whole`;
// otherwise `out` is untouched.
Read readWhole(const std::string& path, std::string& out);

// readWhole as a flag: true only when the whole file was read.
bool readText(const std::string& path, std::string& out);

// Replaces the file's content all or nothing: writes `path` + ".part", syncs it,
// renames it over `path` and syncs the folder. Does not make missing folders.
bool writeText(const std::string& path, const std::string& text);

// Opens a new, empty file at `path` for writing without following a link
// there: a file or link standing at the name is removed first, so a scratch
// name never sends the data somewhere else. A device or pipe there is
// written into. -1 (or nullptr) when it can't be made.
int createScratch(const std::string& path);
std::FILE* createScratchFile(const std::string& path);

// Local time as "YYYYMMDD-HHMMSS".
std::string stamp();

// The part of `path` before its last "/", or "" when it has none.
std::string folderOf(const std::string& path);

// Forces a file's data to stable storage (F_FULLFSYNC on Apple, falling back to
// fsync). True on success.
bool syncFd(int fd);
bool syncFile(std::FILE* file);  // flush is the caller's job

// Syncs a folder so that renames, creations and removals in it survive power
// loss. Failures are ignored: by then the change itself has been made.
void syncDir(const std::string& dir);

// Makes everything written on the file system holding `dir` durable at once
// (syncfs on Linux): one call instead of a sync per file and folder when
// thousands of files were made. False where that isn't possible or it failed;
// the caller then syncs file by file.
bool syncFileSystem(const std::string& dir);

// ---- Reading whole files (foundations.cc) -----------------------------------

// The size of one read of a whole file. Measured on the page cache: 1 MiB
// reads spend a quarter less time in the kernel than 128 KiB ones.
constexpr std::size_t kReadSize = 1u << 20;

// Memory aligned to a page. The kernel copies from the page cache into such a
// buffer fastest: a destination 16 bytes off a 32-byte boundary doubled the
// system time of reading a file, 8 bytes off made it five times longer.
class PageBuffer {
 public:
  explicit PageBuffer(std::size_t size);
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The buffer for reading a file of `fileSize` bytes whole: one page more than
// the file (so the end is seen in the same pass), at most kReadSize.
std::size_t readBufferSize(std::uint64_t fileSize);

// Opens `path` for reading; -1 when it can't be opened or is a folder. The
// file's status goes to `info` when given.
int openForReadingFd(const std::string& path, struct stat* info);

// read(2) retried on EINTR: the bytes read, 0 at the end, -1 on an error.
long readSome(int fd, unsigned char* data, std::size_t size);

// Tells the kernel the file is read from start to end, where that helps
// (files longer than one read).
void adviseSequential(int fd, std::uint64_t fileSize);

// ---- One operation at a time (foundations.cc) -------------------------------

// Every operation that changes the backup, state or staging folders holds an
// exclusive advisory lock (flock) on "lock" in the state folder while it
// works, so that a second process, or a second thread, on the same folders is
// turned away at once instead of mixing its changes with the first one's. The
// lock is tried once and never waited for. An operation called from inside
// another on the same thread (a backup within the start-up work) shares the
// lock already held.
class WorkLock {
 public:
  explicit WorkLock(const Places& places);
  ~WorkLock();
  WorkLock(const WorkLock&) = delete;
  WorkLock& operator=(const WorkLock&) = delete;
  // False when the operation must not go on; `reason` then says why, as a
  // lower-case reason (kBusyReason when another operation holds the lock).
  bool held() const { return held_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string stateDir_;
  std::string reason_;
  int fd_ = -1;
  bool held_ = false;
};

extern const char kBusyReason[];

// ---- Destinations (foundations.cc) -------------------------------------------

// The device of `path` or, when it is missing, of the nearest folder above it
// that exists. False when none can be found out.
bool deviceOf(const std::string& path, std::uint64_t& device);

// Why the file of the carried `name` can't be renamed from a folder on device
// `fromDevice` to `root` + "/" + `name`, naming the file; empty when it can.
// Every folder on the way must be a real folder below `root`, not a link and
// not a file: the folders are walked one at a time without following links.
// The place itself may be missing or a file, never a folder, and the deepest
// folder that exists on the way must lie on `fromDevice`, or the rename fails.
std::string destinationProblem(const std::string& root, const std::string& name,
                               std::uint64_t fromDevice);

// True when both paths name one existing file (the same device and inode),
// not following a link in the last place. On a file system that folds case or
// Unicode, two spellings of one name are one file.
bool sameFile(const std::string& a, const std::string& b);

// ---- Skip rules (foundations.cc) --------------------------------------------

// True when the relative `name` must stay behind (caches, disc folder, remake
// folders, hidden product entries, cache databases, disc images, ".part").
bool skipped(const std::string& name);

// True when `name` ends in a disc-image suffix, ignoring ASCII case.
bool isDiscImage(const std::string& name);

// ---- Carried names (foundations.cc) -----------------------------------------

// What keeps a relative name from being carried in a backup, a move file or a
// journal. One rule for all of them, so that a name accepted anywhere means
// one place in the user folder and can't be spelled another way.
enum class NameFault {
  none,
  leavesFolder,  // absolute, or a ".." component
  notUsable,     // empty, an empty or "." component, or a byte below 0x20
};
NameFault nameFault(const std::string& name);
inline bool isCarriedName(const std::string& name) { return nameFault(name) == NameFault::none; }

// The name as a person can read it in a sentence: control bytes spelled out.
std::string readableName(const std::string& name);

// Why a writer (an export, a backup) refuses a user file of this name, naming
// it; empty when the name can be carried.
std::string uncarriedNameReason(const std::string& name);

// False, with the reason for the first of `names` that can't be carried in
// `err`, when one of them can't; `err` is untouched when all can.
inline bool allCarried(const std::vector<std::string>& names, std::string& err) {
  for (const std::string& name : names) {
    std::string reason = uncarriedNameReason(name);
    if (!reason.empty()) return (err = std::move(reason)), false;
  }
  return true;
}

// ---- User files (foundations.cc) --------------------------------------------

// listUserFiles that also says whether it saw everything: false, with `err`
// naming the folder or file below `root` that couldn't be read ("couldn't
// read the folder saves/locked"), when the walk was cut short. `names` then
// holds what was seen. A missing or unreadable root lists nothing and is no
// failure.
bool listAllUserFiles(const std::string& root, std::vector<std::string>& names, std::string& err);

// ---- SHA-256 (foundations.cc) -----------------------------------------------

// Incremental SHA-256; one digest per state: `hex` spends it.
struct Sha256 {
  std::uint32_t h[8];
  std::uint8_t pending[64];
  std::uint64_t used = 0;   // bytes waiting in `pending`, 0..63 between calls
  std::uint64_t total = 0;  // bytes fed so far

  Sha256();
  void update(const void* data, std::size_t size);
  std::string hex();
  // Compresses one 64-byte block into `h`.
  void block(const std::uint8_t* data);
};

// Compresses `count` consecutive 64-byte blocks into the chaining words `h`
// on the fastest path this processor has (sha256_accel.cc); every path gives
// the same result as the portable one.
void sha256Compress(std::uint32_t h[8], const std::uint8_t* data, std::size_t count);
// The portable FIPS 180-4 compression, the reference for the others (foundations.cc).
void sha256CompressPortable(std::uint32_t h[8], const std::uint8_t* data, std::size_t count);

// ---- CRC-32 (crc32_accel.cc) -------------------------------------------------

// zlib's crc32 (the zip CRC-32: start from 0, feed pieces in order) on the
// fastest path this processor has; every path gives zlib's result.
std::uint32_t crc32Update(std::uint32_t crc, const unsigned char* data, std::size_t size);

// ---- Progress state (foundations.cc) ----------------------------------------

extern std::mutex sStepLock;
extern std::string sStepText;           // guarded by sStepLock
extern std::atomic<std::int32_t> sPercent;
extern std::int32_t sLeftBehind;        // read only after atStart returned

void setStep(const std::string& step);  // takes sStepLock
void setPercent(std::int32_t percent);

// ---- Zip writer (zip.cc) ----------------------------------------------------

constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

// A file to copy into an archive.
struct ZipSource {
  std::string name;                  // the entry's name
  std::string path;                  // the file
  std::uint64_t size = kUnknownSize; // the size it was listed with, when known
  std::string shown;                 // how a reason names it; the entry name when empty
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
  std::vector<Record> records;                  // in directory order
  std::string names;
  std::uint64_t centralOffset = 0;              // local headers lie before it
  std::vector<std::uint32_t> sortedOffsets;     // every entry's local-header offset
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
  std::FILE* archive = nullptr;  // the zip, opened once by a caller unpacking many entries
  bool makeFolder = true;        // false: the caller made the file's folder
  bool sync = true;              // false: the caller makes the file durable later
  std::string* digest = nullptr; // receives the SHA-256 of the bytes unpacked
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
