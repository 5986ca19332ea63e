// SPDX-License-Identifier: MIT
// The platform calls that not every system has, each with its fallback.
// Which ones a build makes is settled when it is configured (a check of the
// headers, or -DAPPDATA_FORCE_NO_<NAME>=ON). Syncing has its own home,
// sync.h.
#ifndef APPDATA_SRC_FOUNDATIONS_PLATFORM_H_
#define APPDATA_SRC_FOUNDATIONS_PLATFORM_H_

#include <sys/stat.h>
#include <time.h>

#include <cstdint>

namespace appdata {

// Tells the kernel the file is read from start to end, where that helps
// (files longer than one read): posix_fadvise, nothing where there is none.
void adviseSequential(int fd, std::uint64_t fileSize);

// Sets aside `length` bytes for the file without changing its length, so the
// file system allocates its blocks once rather than page by page as the data
// arrives (fallocate, nothing where there is none). A hint: a refusal (a full
// disk, a file system without it) leaves the writes to say what is wrong.
void reserveSpace(int fd, std::uint64_t length);

// The flags for opening each folder of a walk below a root, never following
// a link: search permission is all a walk needs (O_PATH), so a folder the user
// may not list still counts; where there is no O_PATH the folder is opened
// for reading.
int folderWalkFlags();

// True when folderWalkFlags opens with search permission only (O_PATH): a
// walk then gets into a folder it may not read and stops at what lies below.
bool walksWithSearchOnly();

// True when the two statuses give the same modification and change times, to
// the nanosecond.
bool sameTimes(const struct stat& a, const struct stat& b);

// The change time of a status, to the nanosecond.
struct timespec changeTimeOf(const struct stat& status);

// Renames `from` to `to` only when nothing stands at `to`, in one step
// (renameat2 with RENAME_NOREPLACE, renamex_np with RENAME_EXCL). `taken`
// when something stands there (nothing was renamed); `unsupported` when the
// platform or the file system has no such rename: the caller looks and
// renames. `failed` otherwise, with errno set.
enum class ExclusiveRename { renamed, taken, unsupported, failed };
ExclusiveRename renameIfAbsent(const char* from, const char* to);

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_PLATFORM_H_
