// SPDX-License-Identifier: MIT
#include "backups/make_backup.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "foundations/carried_names.h"
#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/operation.h"
#include "foundations/places.h"
#include "foundations/progress.h"
#include "foundations/space.h"
#include "foundations/state_files.h"
#include "foundations/user_files.h"
#include "foundations/work_lock.h"
#include "outcomes/outcome.h"
#include "zip/extract.h"
#include "zip/writer.h"

namespace fs = std::filesystem;

namespace appdata {

namespace {

const std::uintmax_t kLargestBackedUpFile = 268435456;  // 256 MiB

}  // namespace

std::string freeName(const std::string& dir, const std::string& base) {
  const std::string zip(names::kZipSuffix);
  std::string candidate = base + zip;
  for (std::uintmax_t counter = 2;; ++counter) {
    const std::string path = dir + "/" + candidate;
    // A pin left behind by a backup removed by hand would pin the new one.
    if (!isFile(path) && !isFile(path + std::string(names::kPartSuffix)) &&
        !isFile(path + std::string(names::kPinSuffix))) {
      return candidate;
    }
    candidate = base + "-" + std::to_string(counter) + zip;
  }
}

bool backupUserFolder(const Places& places, const std::string& label, BackupMade& made, Reason& err,
                      ZipDirectory* readBack) {
  made = BackupMade();
  // Listed before anything is made: a backup that can't see the whole
  // folder would claim to hold what it doesn't.
  NameList listed;
  if (!listAllUserFiles(places.userDir, listed, err)) {
    made.unreadable = true;
    return false;
  }
  std::string readme =
      "Quillory backup (" + label +
      ")\nSaves/: the user folder (saves, settings, library). No disc image: it is "
      "never changed.\n";
  // The files whose names no backup can carry, and those too large for a
  // backup, leave the list, named in the readme; the rest keep their order,
  // and the list becomes what the backup holds. A name that can't be carried
  // leaves only its own file out: a restore couldn't take it back, and
  // refusing the whole backup would leave every other file without one.
  std::vector<NameList::Item>& items = listed.items();
  std::size_t kept = 0;
  std::uint64_t length = emptyArchiveLength();
  for (const NameList::Item& item : items) {
    const std::string relative(listed.nameOf(item));
    if (!isCarriedName(relative)) {
      readme += std::string(names::kUncarriedLinePrefix) + readableName(relative) + "\n";
      made.uncarried.push_back(relative);
      continue;
    }
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(places.userDir + "/" + relative, ec);
    if (ec) {
      // A size that can't be read is a file that can't be read, not a large one.
      err = because(ReasonCode::fileUnreadable, {relative, ec.value()});
      made.unreadable = true;
      return false;
    }
    if (size <= kLargestBackedUpFile) {
      items[kept++] = item;
      length += storedEntryLength(names::kSavesPrefix.size() + relative.size(), size);
    } else {
      readme += std::string(names::kLeftOutLinePrefix) + relative + "\n";
      made.tooLarge.push_back(relative);
    }
  }
  items.resize(kept);
  ZipSources files;
  files.names = &listed;
  files.root = places.userDir;
  files.entryPrefix = std::string(names::kSavesPrefix);
  files.showEntryNames = true;

  length += storedEntryLength(names::kBackupReadme.size(), readme.size());
  // Known from the sizes alone: refused before a byte is read or written.
  const Reason cantHold = zipCapacityProblem(listed.size() + 1, length, ReasonCode::archiveBackup);
  const Reason noRoom =
      cantHold.empty() ? roomProblem(places.backupDir, length, ReasonCode::roomNeeded) : Reason();
  if (!cantHold.empty() || !noRoom.empty()) {
    err = cantHold.empty() ? noRoom : cantHold;
    made.tooMuch = !cantHold.empty();
    made.noRoom = !noRoom.empty();
    made.refusal = cantHold.empty() ? noRoom : cantHold;
    made.tooLarge.clear();
    made.uncarried.clear();
    return false;
  }

  // A folder that can't be made, and neither a full disk nor a folder it
  // can't write in says why (a status that couldn't be read), is said with the
  // system's error; those two are said as the archive can't be made, with
  // their remedies.
  const int folderError = makeDirs(places.backupDir);
  if (folderError != 0 && folderError != ENOSPC && folderError != EDQUOT &&
      ::access(nearestFolder(places.backupDir).c_str(), W_OK | X_OK) == 0) {
    err = because(ReasonCode::backupFolderCantBeMade, {places.backupDir, folderError});
    made.waitsForRead = true;
    return false;
  }
  const std::string name =
      freeName(places.backupDir, std::string(names::kBackupPrefix) + stamp() + "-" + label);
  if (!writeZipOf(places.backupDir + "/" + name, files,
                  {{std::string(names::kBackupReadme), readme}}, nullptr, nullptr, err, readBack)) {
    // A user file that couldn't be read is no full disk: the advice is the
    // one for a folder that can't be read.
    made.unreadable = err.code == ReasonCode::fileUnreadable;
    made.waitsForRead = err.code == ReasonCode::writeReadBackUnreadable;
    made.tooLarge.clear();
    made.uncarried.clear();
    return false;
  }
  std::string leftOut;
  if (!made.tooLarge.empty()) {
    leftOut += "; " + std::to_string(made.tooLarge.size()) + " left out as too large";
  }
  if (!made.uncarried.empty()) {
    leftOut += "; " + std::to_string(made.uncarried.size()) + " left out for names it can't carry";
  }
  if (leftOut.empty()) {
    std::printf("[appdata] backup %s (%zu files)\n", name.c_str(), listed.size());
  } else {
    std::printf("[appdata] backup %s (%zu files%s, named in its readme)\n", name.c_str(),
                listed.size(), leftOut.c_str());
  }
  std::fflush(stdout);
  made.name = name;
  made.held = std::move(listed);
  return true;
}

bool backupUserFolder(const Places& places, const std::string& label, BackupMade& made,
                      std::string& err) {
  Reason reason;
  if (backupUserFolder(places, label, made, reason)) return true;
  err = reason.text();
  return false;
}

bool holds(const BackupMade& backup, const std::string& name) {
  // `held` is in listing order: sorted by unsigned byte value, as std::string compares.
  return backup.held.holds(name);
}

Reason uncarriedNote(const BackupMade& backup) {
  if (backup.uncarried.empty()) return Reason();
  return because(ReasonCode::backupNamesLeftOut,
                 {shownNames(backup.uncarried), backup.uncarried.size()});
}

std::string backup(const Places& places, const std::string& label, Outcome& outcome) {
  if (!placesApart(places, outcome)) return std::string();
  const WorkLock lock(places);
  if (!lockHeld(lock, outcome)) return std::string();
  // A backup of a half-made change would pass for a state the saves were in.
  Reason waiting = unfinishedChangeReason(places);
  if (!waiting.empty()) {
    outcome = outcomeOf(Kind::refused, Changed::nothing, std::move(waiting));
    return std::string();
  }
  beginStep("backup");
  BackupMade made;
  Reason reason;
  if (!backupUserFolder(places, label, made, reason)) {
    // A name that can't be carried keeps the backup from being begun.
    // So does what no zip, or not the room there is, can hold.
    const bool refused =
        made.tooMuch || made.noRoom || (!made.unreadable && isNameFault(reason.code));
    outcome =
        outcomeOf(refused ? Kind::refused : Kind::failed, Changed::nothing, std::move(reason));
    return std::string();
  }
  setPercent(100);
  // Made, but without the files whose names no backup can carry.
  Reason leftOut = uncarriedNote(made);
  outcome = leftOut.empty() ? outcomeOf(Kind::changed, Changed::all, Reason())
                            : outcomeOf(Kind::changedInPart, Changed::some, std::move(leftOut));
  return made.name;
}

std::string backup(const Places& places, const std::string& label, std::string& err) {
  Outcome outcome;
  std::string name = backup(places, label, outcome);
  if (name.empty()) err = outcome.sentence();
  return name;
}

namespace {

// Appends to `files` what follows `mark` on each line of `readme` that
// begins with it. Lines end at line feeds only: a name may hold a carriage
// return.
void linesMarked(const std::string& readme, std::string_view mark,
                 std::vector<std::string>& files) {
  for (std::size_t at = 0; (at = readme.find(mark, at)) != std::string::npos; at += mark.size()) {
    if (at != 0 && readme[at - 1] != '\n') continue;
    const std::size_t end = readme.find('\n', at);
    files.push_back(
        readme.substr(at + mark.size(), end == std::string::npos ? end : end - at - mark.size()));
  }
}

}  // namespace

bool backupLeftOut(const std::string& zip, std::vector<std::string>& files, std::string& err,
                   std::vector<std::string>* uncarried) {
  std::string readme;
  if (!extractZipInStep(zip, std::string(names::kBackupReadme), readme, err)) return false;
  linesMarked(readme, names::kLeftOutLinePrefix, files);
  if (uncarried != nullptr) linesMarked(readme, names::kUncarriedLinePrefix, *uncarried);
  return true;
}

}  // namespace appdata
