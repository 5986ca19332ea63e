// SPDX-License-Identifier: MIT
#include "startup/driver.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "backups/make_backup.h"
#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/paths.h"
#include "foundations/progress.h"
#include "foundations/text.h"
#include "foundations/user_files.h"
#include "foundations/work_lock.h"
#include "outcomes/outcome.h"
#include "startup/common.h"
#include "startup/import.h"
#include "startup/journal.h"
#include "startup/restore.h"

namespace fs = std::filesystem;

namespace appdata {
namespace {

// A backup that was being written when the app was killed.
bool isCutOffBackup(const std::string& name) {
  return startsWith(name, names::kBackupPrefix) &&
         endsWith(name, std::string(names::kZipSuffix).append(names::kPartSuffix));
}

void dropCutOffBackups(const Places& places) {
  std::vector<std::string> cutOff;
  std::error_code ec;
  for (fs::directory_iterator it(places.backupDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (isCutOffBackup(name)) cutOff.push_back(name);
  }
  for (const auto& name : cutOff) {
    removeQuietly(places.backupDir + "/" + name);
    std::printf("[appdata] a backup cut off part way dropped: %s\n", name.c_str());
  }
}

// The backup of the user folder that the first start of this app makes
// before anything else changes it, once: its marker records the backup's
// name, or that there was nothing to back up, or why no zip could hold the
// folder (a backup that can never be made is not tried at every start). A
// backup that fails otherwise adds its sentence to `message` and is tried
// again at the next start.
void firstStartBackup(const Places& places, std::string& message) {
  const std::string marker = inState(places, names::kFirstStartMarker);
  const Presence markerThere = presenceOf(marker);
  if (markerThere == Presence::unknown) {
    // Whether the first start's backup was made can't be told: it waits.
    std::printf("[appdata] the first start's marker can't be looked at: its backup waits\n");
    return;
  }
  if (markerThere == Presence::file) return;
  std::vector<std::string> present;
  std::string unread;
  if (listAllUserFiles(places.userDir, present, unread) && present.empty()) {
    writeText(marker, "nothing to back up (a new install)");
    return;
  }
  setStep("backup");
  std::string reason;
  BackupMade made;
  backupUserFolder(places, std::string(names::kFirstStartLabel), made, reason);
  setPercent(100);
  if (!made.name.empty()) {
    writeText(marker, made.name);
    return;
  }
  if (!message.empty()) message += "\n";
  if (made.tooMuch) {
    // No zip can hold the folder as it is: trying at every start would say
    // the same for ever, so the marker records why, once.
    std::printf("[appdata] the first start's backup wasn't made: %s (not tried again)\n",
                reason.c_str());
    writeText(marker, std::string(names::kFirstStartNotMadePrefix) + reason);
    message += because(ReasonCode::startFirstBackupTooMuch, {made.refusal}).text();
    return;
  }
  message += "Quillory couldn't back up your saves before the update: " + reason;
  std::printf("[appdata] the first start's backup wasn't made: %s (tried again next start)\n",
              reason.c_str());
  message += made.unreadable ? ". Nothing was changed; it tries again at the next start."
                             : ". Nothing was changed. " + backupAdvice(places, made) +
                                   "; it tries again at the next start.";
}

}  // namespace

bool needsWork(const Places& places) {
  bool work = true;
  Outcome unseen;
  return !lookForWork(places, work, unseen) || work;
}

bool lookForWork(const Places& places, bool& work, Outcome& outcome) {
  work = true;
  outcome = outcomeOf(Kind::nothingToDo, Changed::nothing, Reason());
  // The start then says what is wrong with them.
  if (!overlappingPlaces(places).empty()) return true;
  const auto stateUnread = [&places, &outcome] {
    outcome = outcomeOf(Kind::failed, Changed::nothing,
                        because(ReasonCode::folderCantBeRead, {places.stateDir}));
    return false;
  };
  for (const std::string& file :
       {inState(places, names::kJournal), inState(places, names::kRestoreRequest),
        inState(places, names::kImportRequest)}) {
    const Presence there = presenceOf(file);
    if (there == Presence::file) return true;
    if (there == Presence::unknown) return stateUnread();
  }
  std::error_code ec;
  const fs::file_status staging = fs::symlink_status(places.stagingDir, ec);
  if (fs::exists(staging)) return true;
  // Not there is an answer; an error that isn't (a folder on the way that
  // can't be entered) is none.
  if (staging.type() != fs::file_type::not_found) {
    outcome = outcomeOf(Kind::failed, Changed::nothing, because(ReasonCode::destStagingUnreadable));
    return false;
  }
  // The first start writes its marker even when there is nothing to back up
  // (and tries its backup of a folder that can't be read whole).
  const Presence marker = presenceOf(inState(places, names::kFirstStartMarker));
  if (marker == Presence::unknown) return stateUnread();
  if (marker != Presence::file) return true;
  // A backup cut off part way is removed.
  for (fs::directory_iterator it(places.backupDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (isCutOffBackup(it->path().filename().string())) return true;
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    outcome = outcomeOf(Kind::failed, Changed::nothing,
                        because(ReasonCode::folderCantBeRead, {places.backupDir}));
    return false;
  }
  work = false;
  return true;
}

std::string atStart(const Places& places) {
  const std::string overlap = overlappingPlaces(places);
  if (!overlap.empty()) {
    return "Nothing was changed: " + overlap + ", and Quillory's folders must not overlap.";
  }
  makeDirs(places.stateDir);
  const WorkLock lock(places);
  if (!lock.held()) {
    std::string reason = lock.reason();
    reason.replace(0, 1, asciiUpper(reason.substr(0, 1)));
    return reason + "; nothing was changed. The start-up work is tried again at the next start.";
  }
  std::string unshown;
  switch (carryOutJournal(places, unshown)) {
    case Rolled::done:
      break;
    case Rolled::failed:
      return "A change to your data couldn't finish: it is tried again at the next start. Your "
             "saves are safe.";
    case Rolled::unreadable:
      return "A change to your data couldn't finish: its journal can't be read. It is tried again "
             "at the next start. Your saves are safe.";
    case Rolled::elsewhere:
      return "A change to your data couldn't finish: it was written down for folders that are no "
             "longer where they were. It is kept, and nothing else was changed at this start.";
    case Rolled::newer:
      return "A change to your data couldn't finish: a newer Quillory wrote it down. It is kept, "
             "and nothing else was changed at this start.";
  }
  dropCutOffBackups(places);

  const Presence restore = presenceOf(inState(places, names::kRestoreRequest));
  const Presence import = presenceOf(inState(places, names::kImportRequest));
  if (restore == Presence::unknown || (restore != Presence::file && import == Presence::unknown)) {
    return "Quillory couldn't tell whether a change waits (its state folder can't be read). "
           "Nothing was changed; it is tried again at the next start.";
  }
  std::string message;
  if (restore == Presence::file) {
    message = doRestore(places);
  } else if (import == Presence::file) {
    setStep("import");
    message = doImport(places);
  }
  firstStartBackup(places, message);
  return message;
}

}  // namespace appdata
