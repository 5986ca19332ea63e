// SPDX-License-Identifier: MIT
// Whether a user file already holds what a restore would put there, so that
// the restore leaves it in place: neither written, renamed nor synced.
#ifndef APPDATA_SRC_STARTUP_SAME_BYTES_H_
#define APPDATA_SRC_STARTUP_SAME_BYTES_H_

#include <cstdio>
#include <string>

#include "zip/directory.h"
#include "zip/format.h"

namespace appdata {

// True when the plain file at `userPath` holds exactly the bytes of the entry
// `name` (recorded as `entry`) of the zip open as `archive`, whose directory
// is `directory`: compared byte for byte as the entry is unpacked into
// nothing, the file opened without following a link. The caller asks only
// where size and CRC-32 already agree (the safety backup just took them), so
// a file that differs is rarely read for it.
bool sameAsEntry(std::FILE* archive, const ZipDirectory& directory, const std::string& name,
                 const ZipRecord& entry, const std::string& userPath);

}  // namespace appdata

#endif  // APPDATA_SRC_STARTUP_SAME_BYTES_H_
