// SPDX-License-Identifier: MIT
// File primitives every subsystem builds on: folders, what a path names,
// whole-file reads and all-or-nothing writes, scratch files, the time stamp.
#ifndef APPDATA_SRC_FOUNDATIONS_FILES_H_
#define APPDATA_SRC_FOUNDATIONS_FILES_H_

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

// Files of 2 GiB and more need 64-bit offsets; the build asks for them with
// _FILE_OFFSET_BITS=64 where off_t would otherwise have 32 bits.
static_assert(sizeof(off_t) >= 8, "build the library with -D_FILE_OFFSET_BITS=64");

namespace appdata {

// open(2) of `path`, or openat(2) of `name` in the folder `at`, retried when
// a signal interrupts it: the descriptor, or -1 with errno set.
int openRetried(const std::string& path, int flags, mode_t mode = 0);
int openAtRetried(int at, const char* name, int flags, mode_t mode = 0);

// Creates the folder and any missing parents: 0, or the system's error when it
// couldn't (most callers let that show up at the next step). Each new
// folder's entry is synced to the drive (sync.h), durable with the next full
// flush. With `sync` false the caller makes the new folders durable itself
// (syncTree, syncFolders).
int makeDirs(const std::string& path, bool sync = true);

// `path` if it is a folder, else the nearest folder above it that is ("/" at
// the last).
std::string nearestFolder(const std::string& path);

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
// otherwise `out` is untouched. On `failed`, errno is the system's error.
Read readWhole(const std::string& path, std::string& out);

// readWhole as a flag: true only when the whole file was read.
bool readText(const std::string& path, std::string& out);

// Replaces the file's content all or nothing: writes `path` + ".part", syncs it,
// renames it over `path` and syncs the folder. Does not make missing folders.
bool writeText(const std::string& path, const std::string& text);

// writeText for a text too long to hold whole (a line a file): `write` puts
// it into the open file piece by piece and returns false when it can't.
bool writeTextBy(const std::string& path, const std::function<bool(std::FILE*)>& write);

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

// Closes the stdio file it holds when it goes.
struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, CloseFile>;

// Holds a descriptor (or -1) and closes it when it goes or takes another.
class FdHandle {
 public:
  explicit FdHandle(int fd = -1) : fd_(fd) {}
  FdHandle(const FdHandle&) = delete;
  FdHandle& operator=(const FdHandle&) = delete;
  ~FdHandle();
  int get() const { return fd_; }
  void reset(int fd);

 private:
  int fd_;
};

// The folder whose entry a rename onto `path` changes, the one to sync
// after it: "." for a bare name, "/" for a name at the root.
std::string entryFolder(const std::string& path);

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_FILES_H_
