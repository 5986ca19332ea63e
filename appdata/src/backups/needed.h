// SPDX-License-Identifier: MIT
// What the work waiting for the next start needs of the backups, so that
// neither pruning nor deleting takes it away: the backup a restore request
// names, and, while a change waits to be finished, the backups a change
// makes (its own safety backup is one of them).
#ifndef APPDATA_SRC_BACKUPS_NEEDED_H_
#define APPDATA_SRC_BACKUPS_NEEDED_H_

#include <appdata/appdata.h>

#include <string>

namespace appdata {

struct BackupsNeeded {
  std::string restoreNamed;  // the backup the waiting restore request names, or empty
  bool changeWaits = false;  // a journal waits, or the state folder can't say it doesn't
  Reason unreadable;         // why what waits can't be told: then nothing may go

  // Why `backup` must stay for what waits (neededByRestore, neededByChange),
  // or empty.
  Reason why(const BackupInfo& backup) const;
};

// Reads what waits, in the state folder. Call it with the work lock held.
BackupsNeeded backupsNeeded(const Places& places);

// True for the kinds of backup a change makes before it is carried out.
bool madeByAChange(BackupKind kind);

}  // namespace appdata

#endif  // APPDATA_SRC_BACKUPS_NEEDED_H_
