// SPDX-License-Identifier: MIT
// The backups in the backup folder, newest first, and the readable label of
// each: `listBackups` (as text and as data) and `backupLabel`, both in the
// public header; here what names a backup and what its name says it is.
#ifndef APPDATA_SRC_BACKUPS_BACKUP_LIST_H_
#define APPDATA_SRC_BACKUPS_BACKUP_LIST_H_

#include <appdata/appdata.h>

#include <string>
#include <vector>

namespace appdata {

// True for a file name of the backup scheme: "quillory-backup-...zip".
bool isBackupName(const std::string& name);

// What the backup's name says of it: its time, kind, release and label, and
// the label as a reason. Leaves `size` and `pinned` alone.
void describeBackup(const std::string& name, BackupInfo& info);

// The names of the backups in `dir`, newest first; false when the folder is
// there but can't be read to its end (a missing folder holds none).
bool backupNames(const std::string& dir, std::vector<std::string>& names);
// backupNames that says why it couldn't: folderUnreadable when the folder
// can't be opened, folderReadCutShort when its reading fails part way.
bool backupNames(const std::string& dir, std::vector<std::string>& names, Reason& why);

// backupLabel as a reason: backupLabelled or backupUnlabelled.
Reason backupLabelReason(const std::string& name);

}  // namespace appdata

#endif  // APPDATA_SRC_BACKUPS_BACKUP_LIST_H_
