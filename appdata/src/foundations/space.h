// SPDX-License-Identifier: MIT
// Room on a file system: what is free for the app, and whether a write of a
// known size fits there with a margin, asked before the write begins so that
// a full disk stops it before a byte is written rather than half way.
#ifndef APPDATA_SRC_FOUNDATIONS_SPACE_H_
#define APPDATA_SRC_FOUNDATIONS_SPACE_H_

#include <appdata/appdata.h>

#include <cstdint>
#include <string>

namespace appdata {

// The bytes free for an ordinary writer (statvfs: f_bavail blocks of
// f_frsize) on the file system that holds `path`, or, while `path` doesn't
// exist yet, the nearest folder above it that does. False when the file
// system can't say: the write then goes ahead and its own errors speak.
bool freeSpace(const std::string& path, std::uint64_t& bytes);

// `bytes` and the margin a write of that size leaves free besides: the
// file system's own records for the new file, and room for the app to keep
// saving after it (1 MiB and 1/64 of the size).
std::uint64_t withMargin(std::uint64_t bytes);

// Empty when a write of `bytes` fits on the file system holding `path` with
// its margin, or when the free space can't be told; otherwise the reason
// `code` (roomNeeded, roomToUnpack or roomToUnpackBackup) with what it needs
// and what is free: "it needs 812 MB, 301 MB are free" (the margin counted
// in what it needs).
Reason roomProblem(const std::string& path, std::uint64_t bytes, ReasonCode code);

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_SPACE_H_
