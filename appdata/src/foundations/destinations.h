// SPDX-License-Identifier: MIT
// Where a carried file can go: the device a path lies on, whether the way to
// its place in the user folder can take it by rename, and whether two paths
// are one file.
#ifndef APPDATA_SRC_FOUNDATIONS_DESTINATIONS_H_
#define APPDATA_SRC_FOUNDATIONS_DESTINATIONS_H_

#include <appdata/appdata.h>

#include <cstdint>
#include <string>

namespace appdata {

// The device of `path` or, when it is missing, of the nearest folder above it
// that exists. False when none can be found out.
bool deviceOf(const std::string& path, std::uint64_t& device);

// Why the file of the carried `name` can't be renamed from a folder on device
// `fromDevice` to `root` + "/" + `name`, naming the file; empty when it can.
// Every folder on the way must be a real folder below `root`, not a link and
// not a file: the folders are walked one at a time without following links.
// The place itself may be missing or a file, never a folder, and the deepest
// folder that exists on the way must lie on `fromDevice`, or the rename fails.
// `readFault`, when given, is set when the reason is a folder or file on the
// way that can't be read (it may be readable later), and cleared otherwise.
std::string destinationProblem(const std::string& root, const std::string& name,
                               std::uint64_t fromDevice, bool* readFault = nullptr);
Reason destinationFault(const std::string& root, const std::string& name, std::uint64_t fromDevice,
                        bool* readFault = nullptr);

// True when both paths name one existing file (the same device and inode),
// not following a link in the last place. On a file system that folds case or
// Unicode, two spellings of one name are one file.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_DESTINATIONS_H_
