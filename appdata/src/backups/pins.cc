// SPDX-License-Identifier: MIT
#include "backups/pins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "backups/backup_list.h"
#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/operation.h"
#include "foundations/places.h"
#include "foundations/sync.h"
#include "foundations/work_lock.h"
#include "outcomes/outcome.h"

namespace appdata {

namespace {

std::string pinPath(const std::string& dir, const std::string& name) {
  return dir + "/" + name + std::string(names::kPinSuffix);
}

// Why the pin of `name` can't be changed: the places overlap (asked before
// anything is touched, the lock file included), or the name is no backup
// there. Empty when it can, once the lock is held.
Reason whyPinStays(const Places& places, const std::string& name) {
  if (!overlappingPlaces(places).empty()) return overlapReason(places);
  return notABackup(places, name);
}

// Runs `change` under the lock once the pin of `name` may be changed, and
// gives its answer; false with the reason when it may not.
template <typename Change>
bool withPinLocked(const Places& places, const std::string& name, std::string& err,
                   const Change& change) {
  const Reason problem = whyPinStays(places, name);
  if (!problem.empty()) {
    err = problem.text();
    return false;
  }
  const WorkLock lock(places);
  if (!lockHeld(lock, err)) return false;
  return change();
}

bool makePin(const Places& places, const std::string& name, std::string& err) {
  // Empty, so there is no content a crash could leave half written: the
  // name alone is the pin, made durable with the folder's entry.
  const FdHandle pin(openRetried(pinPath(places.backupDir, name),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (pin.get() < 0 && errno == EEXIST) return true;
  if (pin.get() < 0 || !syncFd(pin.get())) {
    err = because(ReasonCode::pinNotWritten).text();
    return false;
  }
  syncDir(places.backupDir);
  return true;
}

bool removePin(const Places& places, const std::string& name, std::string& err) {
  if (::unlink(pinPath(places.backupDir, name).c_str()) != 0) {
    if (errno == ENOENT) return true;
    err = because(ReasonCode::pinNotRemoved).text();
    return false;
  }
  syncDir(places.backupDir);
  return true;
}

}  // namespace

Pin pinOf(const std::string& dir, const std::string& name) {
  struct stat info;
  if (::lstat(pinPath(dir, name).c_str(), &info) == 0) return Pin::pinned;
  return errno == ENOENT || errno == ENOTDIR ? Pin::none : Pin::unknown;
}

Reason notABackup(const Places& places, const std::string& name) {
  if (name.find('/') != std::string::npos || !isBackupName(name)) {
    return because(ReasonCode::backupNotOne);
  }
  if (!isFile(places.backupDir + "/" + name)) return because(ReasonCode::requestBackupMissing);
  return Reason();
}

bool pinBackup(const Places& places, const std::string& name, std::string& err) {
  return withPinLocked(places, name, err, [&] { return makePin(places, name, err); });
}

bool unpinBackup(const Places& places, const std::string& name, std::string& err) {
  return withPinLocked(places, name, err, [&] { return removePin(places, name, err); });
}

}  // namespace appdata
