// SPDX-License-Identifier: MIT
#include "startup/common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "backups/make_backup.h"
#include "foundations/cleanup.h"
#include "foundations/destinations.h"
#include "foundations/files.h"
#include "foundations/paths.h"
#include "foundations/sync.h"
#include "foundations/text.h"
#include "outcomes/outcome.h"

namespace fs = std::filesystem;

namespace appdata {

Reason backupAdviceReason(const Places& places, const BackupMade& failed) {
  // What the backup itself reported comes first; the folder's permissions are looked at only when
  // neither flag explains the failure.
  if (failed.tooMuch) return because(ReasonCode::adviceRemoveFiles);
  if (failed.noRoom) return because(ReasonCode::adviceFreeSpace);
  const std::string folder = nearestFolder(places.backupDir);
  std::error_code ec;
  // Making a file in a folder takes both write and search permission on it. When no folder is
  // found to test, the advice falls back to freeing space.
  const bool unwritable = fs::is_directory(folder, ec) && access(folder.c_str(), W_OK | X_OK) != 0;
  return because(unwritable ? ReasonCode::adviceMakeWritable : ReasonCode::adviceFreeSpace);
}

std::string backupAdvice(const Places& places, const BackupMade& failed) {
  return backupAdviceReason(places, failed).text();
}

Outcome backUpFirst(const Places& places, const std::string& label, ReasonCode unreadable,
                    ReasonCode waitsForRead, ReasonCode failed, BackupMade& made, Cleanup& withdraw,
                    ZipDirectory* readBack) {
  Reason reason;
  if (backupUserFolder(places, label, made, reason, readBack)) return Outcome();
  if (made.unreadable || made.waitsForRead) {
    // Only this branch dismisses `withdraw`; a refused or failed backup leaves it as the caller
    // set it up.
    withdraw.dismiss();
    return outcomeOf(Kind::keptForLater, Changed::nothing,
                     because(made.unreadable ? unreadable : waitsForRead, {std::move(reason)}));
  }
  return outcomeOf(made.tooMuch || made.noRoom ? Kind::refused : Kind::failed, Changed::nothing,
                   because(failed, {std::move(reason), backupAdviceReason(places, made)}));
}

void consumeRequest(const Places& places, std::string_view request) {
  std::error_code ec;
  // remove gives false both for an error and for a file that wasn't there, so the folder is synced
  // only when an entry really went.
  if (fs::remove(inState(places, request), ec)) syncDir(places.stateDir);
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void removeTreeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

Reason notInBackup(const BackupMade& before, const std::string& name, const std::string& userPath,
                   const std::string& userDir, HeldIdentities& identities, int& unknown) {
  struct stat info;
  // lstat looks at a link itself, not at its target, so that a link can be told from a plain file
  // below.
  if (::lstat(userPath.c_str(), &info) != 0) {
    // These two errors mean that nothing stands there. Any other also returns an empty reason, so
    // a caller must look at `unknown` before taking that as leave to replace the file. It is never
    // reset here: the caller has to set it to 0 first.
    if (errno != ENOENT && errno != ENOTDIR) unknown = errno;
    return Reason();
  }
  if (holds(before, name)) return Reason();
  // Where names fold, the change may spell a file otherwise than the user
  // folder, and so the backup, does: the file is then known by its identity.
  if (!identities.built) {
    // Runs only at the first name not found as spelled, and later calls reuse the set. One
    // HeldIdentities therefore belongs to one backup and one user folder. A held file that can't
    // be looked at any more is left out.
    for (std::string_view held : before.held) {
      struct stat heldInfo;
      if (::lstat((userDir + "/" + std::string(held)).c_str(), &heldInfo) == 0) {
        identities.files.emplace(static_cast<std::uint64_t>(heldInfo.st_dev),
                                 static_cast<std::uint64_t>(heldInfo.st_ino));
      }
    }
    identities.built = true;
  }
  // A file held as "Save.dat" and asked for as "save.dat" has the same device and inode where
  // names fold, so it counts as held.
  if (S_ISREG(info.st_mode) &&
      identities.files.count({static_cast<std::uint64_t>(info.st_dev),
                              static_cast<std::uint64_t>(info.st_ino)}) != 0) {
    return Reason();
  }
  for (const std::string& large : before.tooLarge) {
    if (large == name) return because(ReasonCode::keptTooLarge);
  }
  if (S_ISDIR(info.st_mode)) return because(ReasonCode::keptFolder);
  if (S_ISLNK(info.st_mode)) return because(ReasonCode::keptLink);
  return because(ReasonCode::keptNotPlainFile);
}

Reason keptReason(std::vector<Reason> kept, ReasonCode code, const std::string& backup) {
  if (kept.empty()) return Reason();
  // Taken before `kept` is moved: a braced list is evaluated left to right, so a size() written
  // after the move would read a vector already emptied.
  const std::size_t count = kept.size();
  if (code == ReasonCode::keptAfterImport) return because(code, {std::move(kept), count, backup});
  return because(code, {std::move(kept), count});
}

Reason unfitDestination(const Places& places, const std::string& from,
                        const std::vector<std::string>& names, bool* readFault) {
  bool unused = false;
  // Lets the code below write the flag without testing for null; without a `readFault` it lands in
  // `unused`.
  bool& unreadable = readFault != nullptr ? *readFault : unused;
  unreadable = false;
  std::uint64_t device = 0;
  // Looked up once, as every name is checked against the same device. Without it no destination
  // can be judged, and that counts as a read fault.
  if (!deviceOf(from, device)) {
    unreadable = true;
    return because(ReasonCode::destStagingUnreadable);
  }
  for (const std::string& name : names) {
    // The first fault ends the search, so `unreadable` speaks of the reason returned and not of a
    // later name.
    Reason problem = destinationFault(places.userDir, name, device, &unreadable);
    if (!problem.empty()) return problem;
  }
  return Reason();
}

}  // namespace appdata
