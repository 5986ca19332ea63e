// SPDX-License-Identifier: MIT
// The backups in the backup folder, newest first, and the readable label of
// each: `listBackups` and `backupLabel`, both in the public header.
#ifndef APPDATA_SRC_BACKUPS_BACKUP_LIST_H_
#define APPDATA_SRC_BACKUPS_BACKUP_LIST_H_

#include <appdata/appdata.h>

#endif  // APPDATA_SRC_BACKUPS_BACKUP_LIST_H_
