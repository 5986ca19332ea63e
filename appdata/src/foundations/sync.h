// SPDX-License-Identifier: MIT
// Making what was written durable.
//
// Two steps, as Apple's drives need them: a sync hands a file's data (or a
// folder's entries) to the drive, whose cache may hold it for a while and
// write it out in any order; a full flush then empties the drive's cache onto
// stable storage, with everything handed to it before. A full flush costs
// tens of milliseconds on a phone, so an operation makes a fixed number of
// them however many files it writes: each file is synced to the drive as
// it goes and one full flush makes all of them durable at once, at each point
// where they must be (a durability point). Where a sync reaches stable
// storage by itself (Linux), every sync is a full flush, and one sync of the
// whole file system (syncfs) takes the place of the many.
//
// The rule each durability point keeps: a file's data is durable before a
// rename that publishes it, or a journal line that names it, is.
#ifndef APPDATA_SRC_FOUNDATIONS_SYNC_H_
#define APPDATA_SRC_FOUNDATIONS_SYNC_H_

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

namespace appdata {

// ---- Durable at once: one file or folder -------------------------------------

// The file's data on stable storage, with everything handed to its drive
// before: one full flush (F_FULLFSYNC on Apple, fsync elsewhere). True on
// success.
bool syncFd(int fd);
bool syncFile(std::FILE* file);  // flush is the caller's job

// The same for a folder's entries, so that renames, creations and removals in
// it survive power loss. False when it can't be opened or synced; callers
// that have already made their change may ignore that.
bool syncDir(const std::string& dir);

// ---- Durable together: many files ------------------------------------------

// Hands a file's data, or a folder's entries, to the drive (fsync): durable
// at the next full flush where the drive keeps a cache, at once elsewhere.
bool syncToDrive(int fd);
void syncDirToDrive(const std::string& dir);

// Everything written on the file system holding `dir` durable at once
// (syncfs): one full flush instead of a sync per file and folder. False where
// that isn't possible or it failed; the caller then syncs one by one.
bool syncFileSystem(const std::string& dir);

// The durability point for every file and folder below `top`, written since
// they were last made durable: one syncFileSystem where that serves; else each
// file and each folder (`top` among them) synced to the drive and one full
// flush. `top` was made with makeDirs, which synced the entries above it.
// False when a file or `top` can't be synced, with errno the first failure's.
bool syncTree(const std::string& top);

// The durability point for the entries of `folders`, all on one file system:
// one syncFileSystem where that serves, else each folder to the drive and one
// full flush. False when that flush fails.
bool syncFolders(const std::set<std::string>& folders);

// ---- What it costs ------------------------------------------------------------

// Full flushes this process has made: the calls that empty a drive's cache
// (F_FULLFSYNC or its stand-in, syncfs, and where the drive keeps no cache of
// its own every sync). What a durability point costs, for the tests.
std::uint64_t fullFlushes();

// True where a sync to the drive leaves the data in its cache until a full
// flush (Apple's systems; a build with the stand-in for F_FULLFSYNC).
bool driveKeepsCache();

// True where syncFileSystem can work (Linux, unless forced off).
bool canSyncFileSystems();

// Starts writing back `length` bytes from `from` of the file to the disk, not
// waiting for it (sync_file_range): the final sync then has little left to
// do. False, doing nothing, where there is no such call.
bool startWriteBack(int fd, std::uint64_t from, std::uint64_t length);
bool canStartWriteBack();

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_SYNC_H_
