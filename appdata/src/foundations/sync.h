// SPDX-License-Identifier: MIT
// Making what was written durable: a file's data, a folder's entries, or a
// whole file system at once.
#ifndef APPDATA_SRC_FOUNDATIONS_SYNC_H_
#define APPDATA_SRC_FOUNDATIONS_SYNC_H_

#include <cstdio>
#include <string>

namespace appdata {

// Makes everything written on the file system holding `dir` durable at once
// (syncfs on Linux): one call instead of a sync per file and folder when
// thousands of files were made. False where that isn't possible or it failed;
// the caller then syncs file by file.
bool syncFileSystem(const std::string& dir);

// Syncs a folder so that renames, creations and removals in it survive power
// loss. Failures are ignored: by then the change itself has been made.
void syncDir(const std::string& dir);

// Forces a file's data to stable storage (F_FULLFSYNC on Apple, falling back to
// fsync). True on success.
bool syncFd(int fd);
bool syncFile(std::FILE* file);  // flush is the caller's job

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_SYNC_H_
