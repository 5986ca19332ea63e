// SPDX-License-Identifier: MIT
// Removing one backup for good: deleteBackup, in the public header.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "backups/backup_list.h"
#include "backups/needed.h"
#include "backups/pins.h"
#include "foundations/operation.h"
#include "foundations/sync.h"
#include "foundations/work_lock.h"
#include "outcomes/outcome.h"

namespace appdata {

namespace {

// Why the backup `name` can't go, or empty; called with the lock held.
Reason whyItStays(const Places& places, const std::string& name) {
  Reason problem = notABackup(places, name);
  if (!problem.empty()) return problem;
  // Anything but Pin::none keeps the backup, including a pin whose state couldn't be told, which
  // gets a reason of its own.
  const Pin pin = pinOf(places.backupDir, name);
  if (pin != Pin::none) {
    return because(pin == Pin::pinned ? ReasonCode::deletePinned : ReasonCode::deletePinUnknown);
  }
  // If what the needed backups rest on can't be read, the deletion is refused before needed.why is
  // asked about this one.
  const BackupsNeeded needed = backupsNeeded(places);
  if (!needed.unreadable.empty()) return needed.unreadable;
  BackupInfo backup;
  describeBackup(name, backup);
  return needed.why(backup);
}

}  // namespace

// The checks run under the same lock as the unlink, so another holder of the lock can't change the
// answer in between. `err` is set on each refusal and failure.
bool deleteBackup(const Places& places, const std::string& name, std::string& err) {
  if (!placesApart(places, err)) return false;
  const WorkLock lock(places);
  if (!lockHeld(lock, err)) return false;
  const Reason problem = whyItStays(places, name);
  if (!problem.empty()) {
    err = problem.text();
    return false;
  }
  if (::unlink((places.backupDir + "/" + name).c_str()) != 0) {
    err = because(ReasonCode::deleteFailed, {errno}).text();
    return false;
  }
  // Reached only once the name is gone from the folder.
  syncDir(places.backupDir);
  std::printf("[appdata] backup removed: %s\n", name.c_str());
  std::fflush(stdout);
  return true;
}

}  // namespace appdata
