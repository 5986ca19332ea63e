// SPDX-License-Identifier: MIT
// Pinned backups: a pinned backup is never pruned. The pin is an empty file
// beside the zip, its name + ".pinned"; pinBackup and unpinBackup are in the
// public header.
#ifndef APPDATA_SRC_BACKUPS_PINS_H_
#define APPDATA_SRC_BACKUPS_PINS_H_

#include <appdata/appdata.h>

#include <string>

namespace appdata {

// Whether the backup `name` in `dir` is pinned: `unknown` when its pin can't
// be looked at, which every caller takes as pinned.
enum class Pin { none, pinned, unknown };
Pin pinOf(const std::string& dir, const std::string& name);

// Why `name` can't be taken as a backup in the backup folder, the reason of
// pin, unpin and delete: not a name of the scheme (backupNotOne), or not
// there as a file (requestBackupMissing). Empty when it is one.
Reason notABackup(const Places& places, const std::string& name);

}  // namespace appdata

#endif  // APPDATA_SRC_BACKUPS_PINS_H_
