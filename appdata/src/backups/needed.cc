// SPDX-License-Identifier: MIT
#include "backups/needed.h"

#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/paths.h"
#include "outcomes/outcome.h"

namespace appdata {

bool madeByAChange(BackupKind kind) {
  return kind == BackupKind::beforeRestore || kind == BackupKind::beforeMove ||
         kind == BackupKind::movedFrom || kind == BackupKind::replaced;
}

Reason BackupsNeeded::why(const BackupInfo& backup) const {
  if (!restoreNamed.empty() && backup.name == restoreNamed) {
    return because(ReasonCode::neededByRestore);
  }
  if (changeWaits && madeByAChange(backup.kind)) return because(ReasonCode::neededByChange);
  return Reason();
}

BackupsNeeded backupsNeeded(const Places& places) {
  BackupsNeeded needed;
  // The journal doesn't name its change's backups; every backup a change
  // makes stays while one waits. Only its absence, for sure, lets them go.
  needed.changeWaits = presenceOf(inState(places, names::kJournal)) != Presence::absent;
  const std::string request = inState(places, names::kRestoreRequest);
  const Presence restore = presenceOf(request);
  if (restore == Presence::file) {
    if (readWhole(request, needed.restoreNamed) != Read::whole) {
      needed.restoreNamed.clear();
      needed.unreadable = because(ReasonCode::neededRestoreUnreadable);
    }
  } else if (restore == Presence::unknown) {
    needed.unreadable = because(ReasonCode::neededStateUnreadable);
  }
  return needed;
}

}  // namespace appdata
