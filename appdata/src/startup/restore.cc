// SPDX-License-Identifier: MIT
// Carrying out a restore, step by step. The request (restore.txt) names a
// backup in the backup folder.
//
// 1. Read the request. One that can't be read stays as it is, for the next
//    start.
// 2. Check the backup whole: every entry's size and CRC-32. The backup stays
//    open, and its directory as the check read it is what the later steps
//    go by: no directory is read twice.
// 3. Back up what is in the user folder now ("before-restore"); its sizes and
//    CRC-32s come from its own verified read-back.
// 4. Check that every place in the user folder can take its file.
// 5. Unpack every file that may be replaced into a sub-folder of the staging
//    folder (.quillory-restore, which no listing of user files takes, so an
//    import waiting in the same staging folder never sees it), and make them
//    durable together. A file the backup of step 3 doesn't hold stays as it is,
//    and so does one that holds the backup's bytes already (compared as the
//    entry is read, where size and CRC-32 agree): it is neither written,
//    renamed nor synced. Names that fold together on this file system are
//    refused.
// 6. Check the places and what was unpacked again, and that the backup is
//    still the very file checked at step 2 (its device, inode, size and
//    change time: any write to it, or another file put at its name, moves
//    them), and commit one journal of the moves and the request it carries
//    out, which it removes once it is done.
//
// Restart points. Every failure after step 1 is reported and the request
// goes (one guard does it on every way out), from step 4 on with what was
// unpacked. A kill
// before the journal is on disk leaves the request: the next start removes
// what was unpacked and a backup cut off part way, and begins again at
// step 1. A kill after it leaves the journal, which finishes the change at
// the next start.
#include "startup/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "backups/backup_list.h"
#include "backups/make_backup.h"
#include "foundations/carried_names.h"
#include "foundations/cleanup.h"
#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/paths.h"
#include "foundations/progress.h"
#include "foundations/space.h"
#include "foundations/sync.h"
#include "foundations/text.h"
#include "move_files/folding.h"
#include "move_files/staging_folder.h"
#include "outcomes/outcome.h"
#include "startup/common.h"
#include "startup/journal.h"
#include "startup/same_bytes.h"
#include "startup/staged_check.h"
#include "zip/check.h"
#include "zip/directory.h"
#include "zip/extract.h"
#include "zip/format.h"

namespace appdata {
namespace {

// What a restore unpacked goes; the import's view of the staging folder stays
// whole when a request waits.
void dropRestoreFiles(const Places& places) {
  if (isFile(inState(places, names::kImportRequest))) {
    removeTreeQuietly(inStaging(places, names::kRestoreFolder));
  } else {
    dropStaging(places);
  }
}

// The relative name in the user folder of a backup entry that the restore
// brings back: a file under "Saves/" with a name that can be carried. Empty
// for any other entry; a folder entry ("Saves/x/") carries no file of its own.
std::string restoredName(const std::string& entry) {
  if (!startsWith(entry, names::kSavesPrefix) || entry.back() == '/') return std::string();
  std::string name = entry.substr(names::kSavesPrefix.size());
  return isCarriedName(name) ? name : std::string();
}

// Takes `path`'s place in the unpacking folder with an empty file, for a
// name whose file isn't unpacked: a later name that folds onto it finds it.
void holdPlace(const std::string& path) {
  makeDirs(folderOf(path), false);
  const FdHandle file(openRetried(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

// The names in the user folder that the backup's entries bring back, in
// directory order, and the bytes they hold together.
std::vector<std::string> restoredNames(const ZipDirectory& directory, std::uint64_t& bytes) {
  std::vector<std::string> restored;
  bytes = 0;
  for (std::size_t i = 0; i < directory.count(); ++i) {
    std::string rel = restoredName(std::string(directory.nameOf(i)));
    if (rel.empty()) continue;
    restored.push_back(std::move(rel));
    bytes += directory.records[i].size;
  }
  return restored;
}

// Whether the file open as `file`, and the one at `path`, are still the file
// stamped `checked`. A status that can't be read tells nothing of a change:
// `readError` is then the system's error, and the answer is no.
bool stillTheFile(int file, const std::string& path, const FileStamp& checked, int& readError) {
  readError = 0;
  struct stat held;
  struct stat named;
  if (::fstat(file, &held) != 0) {
    readError = errno;
    return false;
  }
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) readError = errno;
    return false;
  }
  return stampOf(held) == checked && stampOf(named) == checked;
}

// The system's error when `problem` is a read of the backup that failed:
// such a backup is unread, not damaged, and the restore waits for a start
// that can read it. Zero for any other problem.
int backupReadError(const Reason& problem) {
  if (problem.code != ReasonCode::zipCantRead && problem.code != ReasonCode::entryUnreadable) {
    return 0;
  }
  return problem.systemError != 0 ? problem.systemError : EIO;
}

Reason changedSinceCheck(const std::string& backup) {
  return because(ReasonCode::checkedFileChanged, {backup});
}

}  // namespace

Outcome doRestore(const Places& places, bool* carriedOut) {
  if (carriedOut != nullptr) *carriedOut = false;
  setStep("restore");
  const auto said = [](Kind kind, Changed changed, ReasonCode code,
                       std::initializer_list<Value> values = {}) {
    return outcomeOf(kind, changed, because(code, values));
  };
  // 1. Read the request. It stays until the change is committed or the
  // outcome is reported.
  std::string name;
  if (readWhole(inState(places, names::kRestoreRequest), name) == Read::failed) {
    return said(Kind::keptForLater, Changed::nothing, ReasonCode::restoreRequestUnreadable);
  }
  Cleanup withdraw;
  withdraw.add([&places] { consumeRequest(places, names::kRestoreRequest); });
  // A backup that can't be read now, at any step, is no damaged or changed
  // one: the restore waits, its request kept, for a start that can read it.
  const auto waitForBackup = [&](int error) {
    withdraw.dismiss();
    return said(Kind::keptForLater, Changed::nothing, ReasonCode::restoreBackupCantBeRead,
                {name, error});
  };

  // 2. Check the backup whole. It stays open until the journal is written,
  // and is stamped as it was opened.
  const std::string zip = places.backupDir + "/" + name;
  const int fd =
      name.empty() ? -1 : openRetried(zip, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  int openError = name.empty() ? ENOENT : errno;
  FileHandle backup(fd < 0 ? nullptr : ::fdopen(fd, "rb"));
  if (fd >= 0 && !backup) {
    openError = errno;
    ::close(fd);
  }
  struct stat info;
  if (!backup && openError != ENOENT && openError != ENOTDIR && openError != ELOOP) {
    return waitForBackup(openError);
  }
  if (!backup || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return said(Kind::refused, Changed::nothing, ReasonCode::restoreBackupGone, {name});
  }
  // Opened without waiting on whatever stood there; a plain file reads as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const FileStamp checked = stampOf(info);
  ZipDirectory directory;
  Reason problem = checkZipInStep(backup.get(), directory);
  if (const int error = backupReadError(problem); error != 0) return waitForBackup(error);
  if (!problem.empty()) {
    return said(Kind::refused, Changed::nothing, ReasonCode::restoreDamaged, {std::move(problem)});
  }

  indexByName(directory);

  // 3. Back up what is there now. The sizes and CRC-32s of what is there
  // now, as the safety backup holds them, come from its read-back.
  BackupMade safetyMade;
  ZipDirectory safetyDirectory;
  Outcome notBackedUp =
      backUpFirst(places, std::string(names::kBeforeRestoreLabel),
                  ReasonCode::restoreBackupUnreadable, ReasonCode::restoreBackupWaits,
                  ReasonCode::restoreBackupFailed, safetyMade, withdraw, &safetyDirectory);
  if (!notBackedUp.reason.empty()) return notBackedUp;
  indexByName(safetyDirectory);
  const std::string& safety = safetyMade.name;

  // 4. Check every place.
  const std::string unpackDir = inStaging(places, names::kRestoreFolder);
  removeTreeQuietly(unpackDir);
  withdraw.add([&places] { dropRestoreFiles(places); });
  // A staging folder made here is marked as ours; one that is there already
  // gets only the restore's own folder, which alone goes afterwards.
  markStaging(places);
  std::uint64_t toUnpack = 0;
  const std::vector<std::string> restored = restoredNames(directory, toUnpack);
  // A place that can't take its file (a folder now, or a link or a file on
  // the way) stops the restore before anything is unpacked or moved.
  bool readFault = false;
  Reason unfit = unfitDestination(places, unpackDir, restored, &readFault);
  if (!unfit.empty()) {
    if (readFault) {
      withdraw.dismiss();
      return said(Kind::keptForLater, Changed::nothing, ReasonCode::restoreUnfitWaits,
                  {std::move(unfit), safety});
    }
    return said(Kind::refused, Changed::nothing, ReasonCode::restoreUnfit,
                {std::move(unfit), safety});
  }

  // Refused before a byte is unpacked when the staging folder's disk hasn't
  // room for every file the backup may bring back.
  const Reason noRoom = roomProblem(places.stagingDir, toUnpack, ReasonCode::roomToUnpackBackup);
  if (!noRoom.empty()) {
    return said(Kind::refused, Changed::nothing, ReasonCode::restoreNoRoom, {noRoom, safety});
  }

  // 5. Unpack every file that may be replaced.
  Pairs moves;
  std::vector<std::string> placed;  // the names given a place in the unpacking folder so far
  std::vector<UnpackedFile> unpackedFiles;  // what each one must still be at step 6
  int leftOut = 0;
  std::vector<Reason> keptMine;
  HeldIdentities heldIdentities;
  Reason reason;
  for (std::size_t i = 0; i < directory.count(); ++i) {
    const ZipItem item = directory.itemAt(i);
    const ZipRecord& wanted = directory.records[i];
    const std::string rel = restoredName(item.name);
    if (rel.empty()) {
      if (startsWith(item.name, names::kSavesPrefix) && item.name.back() != '/') {
        std::printf("[appdata] restore: %s left out (its name can't be put in the user folder)\n",
                    readableName(item.name).c_str());
        ++leftOut;
      }
      continue;
    }
    // Where names fold, two of the backup's names can be one file here (a
    // backup made where case matters): every name takes its place in the
    // unpacking folder, so the second finds it taken and nothing is lost.
    const std::string unpacked = unpackDir + "/" + rel;
    struct stat standing;
    if (::lstat(unpacked.c_str(), &standing) == 0 || errno == ENOTDIR) {
      return said(Kind::refused, Changed::nothing, ReasonCode::restoreUnfit,
                  {backupClashReason(unpackDir, placed, rel), safety});
    }
    placed.push_back(rel);
    // What the safety backup doesn't hold is never replaced.
    int unknown = 0;
    Reason why = notInBackup(safetyMade, rel, places.userDir + "/" + rel, places.userDir,
                             heldIdentities, unknown);
    if (unknown != 0) {
      // Neither there nor absent: nothing is decided about it, and the restore waits.
      withdraw.dismiss();
      return said(Kind::keptForLater, Changed::nothing, ReasonCode::restoreMineUnknown,
                  {readableName(rel), unknown, safety});
    }
    if (!why.empty()) {
      keptMine.push_back(because(ReasonCode::keptFile, {rel, std::move(why)}));
      holdPlace(unpacked);
      continue;
    }
    // A file that holds the backup's bytes already stays as it is: its size
    // and CRC-32 in the safety backup just made tell the candidates, and
    // their bytes are compared as the entry is unpacked into nothing. (A
    // later entry of the same name was refused above: `wanted` is the one
    // every lookup by name finds.)
    ZipRecord now;
    if (findEntry(safetyDirectory, std::string(names::kSavesPrefix) + rel, now) &&
        now.size == wanted.size && now.crc == wanted.crc &&
        sameAsEntry(backup.get(), directory, item.name, wanted, places.userDir + "/" + rel)) {
      holdPlace(unpacked);
      continue;
    }
    // Made with its entries above it synced, so that syncing what lies below
    // it is enough.
    if (moves.empty()) makeDirs(unpackDir);
    UnpackOptions unpack;
    unpack.dest = unpacked;
    unpack.archive = backup.get();
    unpack.sync = false;  // all of them at once, below
    if (!unpackEntry(zip, directory, item.name, unpack, reason)) {
      // An entry that no longer reads as it was checked says the backup changed.
      int error = 0;
      if (!stillTheFile(fileno(backup.get()), zip, checked, error)) {
        if (error == 0) reason = changedSinceCheck(name);
      } else {
        error = backupReadError(reason);
      }
      if (error != 0) return waitForBackup(error);
      return said(Kind::failed, Changed::nothing, ReasonCode::restoreUnpackFailed,
                  {std::move(reason)});
    }
    moves.emplace_back(unpacked, places.userDir + "/" + rel);
    unpackedFiles.push_back({rel, wanted.size, wanted.crc});
  }
  // The journal names these files: their data and their folder entries must
  // be durable before it is, or a power cut could leave a journal that moves
  // empty files, or whose sources are gone, into the user folder. One
  // durability point for all of them.
  if (!moves.empty() && !syncTree(unpackDir)) {
    const int error = errno;
    Reason why = error == ENOSPC || error == EDQUOT
                     ? because(ReasonCode::diskFull)
                     : because(ReasonCode::unpackNotDurable, {error});
    return said(Kind::failed, Changed::nothing, ReasonCode::restoreUnpackFailed, {std::move(why)});
  }

  // 6. Check the places again, and commit one journal.
  unfit = unfitDestination(places, unpackDir, restored, &readFault);
  if (!unfit.empty()) {
    if (readFault) {
      withdraw.dismiss();
      return said(Kind::keptForLater, Changed::nothing, ReasonCode::restoreUnfitWaits,
                  {std::move(unfit), safety});
    }
    return said(Kind::refused, Changed::nothing, ReasonCode::restoreUnfit,
                {std::move(unfit), safety});
  }
  // Every byte compared or unpacked was of the backup as it was checked: an
  // entry changed in place fails its CRC-32 as it lands, and a change
  // anywhere else in it, or another file put at its name, is caught here.
  int statusError = 0;
  if (!stillTheFile(fileno(backup.get()), zip, checked, statusError)) {
    if (statusError != 0) return waitForBackup(statusError);
    return said(Kind::failed, Changed::nothing, ReasonCode::restoreUnpackFailed,
                {changedSinceCheck(name)});
  }
  backup.reset();
  // What was unpacked is still what the backup holds, as the journal is
  // written: nothing else may be moved in.
  const CheckResult check = checkUnpackedFiles(unpackDir, unpackedFiles);
  if (check.outcome == FileCheck::unreadable) {
    withdraw.dismiss();
    return said(Kind::keptForLater, Changed::nothing, ReasonCode::restoreCheckUnreadable,
                {check.file, check.error, safety});
  }
  if (check.outcome == FileCheck::changed) {
    return said(Kind::refused, Changed::nothing, ReasonCode::restoreCheckFailed,
                {because(check.what, {check.file}), safety});
  }
  std::string unread;
  KeptAside changedSince;
  if (commit(places, moves, "", "", "", unread, {}, std::string(names::kRestoreRequest),
             &changedSince)) {
    withdraw.dismiss();  // the journal removed the request
    if (carriedOut != nullptr) *carriedOut = true;
    Reason uncarried = uncarriedNote(safetyMade);
    const bool whole = leftOut == 0 && keptMine.empty() && uncarried.empty();
    return said(
        whole ? Kind::changed : Kind::changedInPart, whole ? Changed::all : Changed::some,
        ReasonCode::restoreDone,
        {backupLabelReason(name),
         leftOut == 0 ? Reason() : because(ReasonCode::restoreExcept, {leftOut}), safety,
         std::move(uncarried), keptReason(std::move(keptMine), ReasonCode::keptAfterRestore),
         keptAsideAfter(changedSince)});
  }
  if (presenceOf(inState(places, names::kJournal)) != Presence::absent) {
    withdraw.dismiss();  // the journal finishes the change, and removes the request, later
    return said(Kind::keptForLater, Changed::some, ReasonCode::restoreUnfinished);
  }
  return said(Kind::failed, Changed::nothing, ReasonCode::restoreNotWrittenDown, {safety});
}

}  // namespace appdata
