// SPDX-License-Identifier: MIT
// Contents:
//   the disc list: entries left in the old app, merged with this app's own
//   a file by file decision's helpers: the disc list, same content, room
//   the staged files checked against staging's record
//   doImport, its steps below
//
// Carrying out an import, step by step. The request (import.txt) names the
// release the move came from and the user's choice ("use moved" or "use
// mine"); the staged files wait in the staging folder as staging left them.
//
// 1. Read the request. One that can't be read stays as it is, for the next
//    start: its release and choice can't be known.
// 2. List the staged files, and check that every place in the user folder
//    can still take its file: the user folder may have changed since staging.
// 3. Back up the user folder ("before-move-from-" and the release).
// 4. Decide file by file. The disc list is prepared: the moved list's entries
//    that point into the old app's folder are left out, and this app's own
//    list is merged in first; a list that can't be read stops the import,
//    which is tried again at the next start. With "mine", a file of this
//    app's that differs now stays and the moved one is set aside; a file the
//    backup doesn't hold is never replaced; a file that is already here as
//    it arrived is left alone.
// 5. Keep the moved files set aside in a second backup ("moved-from-" and
//    the release).
// 6. Commit one journal: the moves, the import marker, the release file, and
//    the request it carries out, which it removes once it is done.
//
// Restart points. Every failure but those said above is reported, and the
// request goes with the staged files (one guard does it on every way out);
// a move that found nothing to bring in keeps the staging folder for the
// next start to remove. A kill before the journal is on disk leaves the
// request and the staged files as they were: the next start removes a backup
// cut off part way and begins again at step 1 (the staged disc list stays as
// it arrived, so it is prepared the same way again). A kill after it leaves
// the journal, which finishes the change at the next start.
#include "startup/import.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "backups/make_backup.h"
#include "foundations/carried_names.h"
#include "foundations/cleanup.h"
#include "foundations/destinations.h"
#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/paths.h"
#include "foundations/progress.h"
#include "foundations/space.h"
#include "foundations/text.h"
#include "foundations/user_files.h"
#include "outcomes/outcome.h"
#include "startup/common.h"
#include "startup/journal.h"
#include "startup/staged_check.h"
#include "zip/writer.h"

namespace fs = std::filesystem;

namespace appdata {
namespace {

// What preparing the disc list came to: a list to bring in, none (nothing
// of it is left), or a stop.
enum class Library { bringIn, skip, failed, unreadable };

// An entry of the old app's list for a disc in the old app's own folder,
// which a move leaves there.
bool pointsIntoOldApp(const std::string& line) {
  return startsWith(line, "~/") || line.find("/Containers/Data/Application/") != std::string::npos;
}

// Calls `each` with every entry of a disc list: its lines, without a
// byte-order mark at the start of the list or a carriage return at the end
// of a line, so that lists written on other systems filter and merge as the
// same entries.
template <typename Each>
void forEachEntry(const std::string& list, Each each) {
  static const char kByteOrderMark[] = "\xEF\xBB\xBF";
  const bool marked = startsWith(list, kByteOrderMark);
  forEachLine(marked ? list.substr(3) : list, [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    each(line);
  });
}

// Prepares the staged library list at `staged` for the user's list at `mine`:
// entries that point into the old app's folder are left out, and this app's
// own list is merged in first. The list is built in memory and written once,
// to `prepared` beside the staged one, which stays as it arrived so that an
// import tried again after a kill prepares the same list; `source` receives
// the file to bring in. When the list can't be written (or this app's list
// can't be read), bringing the staged list in as it is would add the left-out
// entries or drop this app's own, so the import stops instead. A list that is
// there but can't be read is not an empty one: the import stops before it
// changes anything.
Library prepareLibrary(const std::string& staged, const std::string& mine,
                       const std::string& prepared, std::string& source) {
  source = staged;
  std::string moved;
  if (readWhole(staged, moved) == Read::failed) return Library::unreadable;
  std::string kept;
  std::int32_t leftOut = 0;
  forEachEntry(moved, [&](const std::string& line) {
    if (line.empty()) return;
    if (pointsIntoOldApp(line)) {
      std::printf(
          "[appdata] library: %s left out (in the old app's folder: the disc stays there)\n",
          line.c_str());
      ++leftOut;
      return;
    }
    kept += line;
    kept += '\n';
  });
  sLeftBehind = leftOut;
  // With nothing left out, the list stays byte for byte as it arrived.
  const std::string& theirs = leftOut != 0 ? kept : moved;

  const Presence ownList = presenceOf(mine);
  if (ownList == Presence::unknown) return Library::unreadable;
  if (ownList == Presence::file) {
    std::string own;
    if (readWhole(mine, own) != Read::whole) return Library::unreadable;
    std::set<std::string> seen;
    std::string merged;
    auto take = [&](const std::string& line) {
      if (line.empty() || !seen.insert(line).second) return;
      merged += line;
      merged += '\n';
    };
    forEachEntry(own, take);
    forEachEntry(theirs, take);
    if (!writeText(prepared, merged)) return Library::failed;
    source = prepared;
    return Library::bringIn;
  }
  if (leftOut != 0) {
    if (!writeText(prepared, kept)) return Library::failed;
    source = prepared;
  }
  return theirs.empty() ? Library::skip : Library::bringIn;
}

// Whether the staged `file` is the disc list, under whatever spelling the
// staging folder's file system takes for it.
bool isDiscList(const Places& places, const std::string& file) {
  if (file == names::kDiscList) return true;
  return file.find('/') == std::string::npos &&
         sameFile(places.stagingDir + "/" + file, inStaging(places, names::kDiscList));
}

bool sameContent(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  if (!isFile(a) || !isFile(b) || fs::file_size(a, ec1) != fs::file_size(b, ec2) || ec1 || ec2) {
    return false;
  }
  const std::string digest = sha256File(a);
  return !digest.empty() && digest == sha256File(b);
}

// The names in the user folder that `moves` put files at.
std::vector<std::string> movedNames(const Places& places, const Pairs& moves) {
  std::vector<std::string> names;
  for (const auto& move : moves) names.push_back(move.second.substr(places.userDir.size() + 1));
  return names;
}

// Whether the backup folder's disk has room for a backup of `files` (entry
// name, path) and `texts`: the reason when it hasn't, asked before a byte of
// it is written.
Reason roomForBackupOf(const Places& places, const Pairs& files, const Pairs& texts) {
  std::uint64_t length = emptyArchiveLength();
  for (const auto& text : texts) length += storedEntryLength(text.first.size(), text.second.size());
  for (const auto& file : files) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file.second, ec);
    length += storedEntryLength(file.first.size(), ec ? 0 : size);
  }
  return roomProblem(places.backupDir, length, ReasonCode::roomNeeded);
}

// The sentence when a staged file isn't as staging checked it (missing,
// added, changed or no plain file: the request goes with the staging) or
// can't be read now (the request stays for the next start); empty when every
// file is as it was checked.
Outcome stagedFilesProblem(const Places& places, const std::vector<std::string>& staged,
                           CheckedIdentities& checked, bool first, Cleanup& withdraw) {
  const CheckResult check = checkStagedFiles(places, staged, checked, first);
  if (check.outcome == FileCheck::same) return Outcome();
  if (check.outcome == FileCheck::unreadable) {
    withdraw.dismiss();
    return outcomeOf(Kind::keptForLater, Changed::nothing,
                     because(ReasonCode::importCheckUnreadable, {check.file, check.error}));
  }
  withdraw.add([&places] { dropStaging(places); });
  if (check.what == ReasonCode::importRecordGone) {
    return outcomeOf(Kind::refused, Changed::nothing, because(check.what));
  }
  return outcomeOf(Kind::refused, Changed::nothing,
                   because(ReasonCode::importCheckFailed, {because(check.what, {check.file})}));
}

}  // namespace

Outcome doImport(const Places& places, bool* carriedOut) {
  if (carriedOut != nullptr) *carriedOut = false;
  sLeftBehind = 0;
  const auto said = [](Kind kind, Changed changed, ReasonCode code,
                       std::initializer_list<Value> values = {}) {
    return outcomeOf(kind, changed, because(code, values));
  };
  // 1. Read the request. It stays until the change is committed (its
  // journal removes it) or the outcome below is reported.
  std::string request;
  if (readWhole(inState(places, names::kImportRequest), request) == Read::failed) {
    return said(Kind::keptForLater, Changed::nothing, ReasonCode::importRequestUnreadable);
  }
  std::string code;
  std::string choice;
  // The "C " lines name the files that differed at staging; they are not
  // what decides (see step 4).
  forEachLine(request, [&](const std::string& line) {
    if (startsWith(line, "from ")) {
      code = line.substr(5);
    } else if (startsWith(line, "use ")) {
      choice = line.substr(4);
    }
  });
  const bool useMoved = choice == "moved";
  Cleanup withdraw;
  withdraw.add([&places] { consumeRequest(places, names::kImportRequest); });

  // 2. List the staged files, check each against staging's record, and
  // check every place they go to.
  if (presenceOf(places.stagingDir) == Presence::absent) {
    return said(Kind::failed, Changed::nothing, ReasonCode::importStagingGone);
  }
  std::vector<std::string> staged;
  Reason err;
  if (!listAllUserFiles(places.stagingDir, staged, err)) {
    withdraw.dismiss();  // what can't be read now may be readable at the next start
    return said(Kind::keptForLater, Changed::nothing, ReasonCode::importStagedUnreadable,
                {std::move(err)});
  }
  CheckedIdentities checked;
  Outcome changed = stagedFilesProblem(places, staged, checked, true, withdraw);
  if (!changed.reason.empty()) return changed;
  if (staged.empty()) {
    return said(Kind::nothingToDo, Changed::nothing, ReasonCode::importNothingToBringIn);
  }
  withdraw.add([&places] { dropStaging(places); });
  bool readFault = false;
  Reason unfit = unfitDestination(places, places.stagingDir, staged, &readFault);
  if (!unfit.empty()) {
    if (!readFault) {
      return said(Kind::refused, Changed::nothing, ReasonCode::importUnfit, {std::move(unfit)});
    }
    withdraw.dismiss();  // what can't be read now may be readable at the next start
    return said(Kind::keptForLater, Changed::nothing, ReasonCode::importUnfitWaits,
                {std::move(unfit)});
  }

  // 3. Back up the user folder.
  BackupMade before;
  changed = backUpFirst(places, std::string(names::kBeforeMoveLabelPrefix) + code,
                        ReasonCode::importBackupUnreadable, ReasonCode::importBackupWaits,
                        ReasonCode::importBackupFailed, before, withdraw);
  if (!changed.reason.empty()) return changed;
  const std::string& name = before.name;

  // 4. Decide file by file.
  Pairs moves;
  Pairs notUsed;
  std::vector<Reason> keptMine;  // "name (why)": not replaced, as the backup lacks them
  HeldIdentities heldIdentities;
  for (const auto& file : staged) {
    std::string stagedPath = places.stagingDir + "/" + file;
    const std::string userPath = places.userDir + "/" + file;
    const bool discList = isDiscList(places, file);
    if (discList) {
      std::string source;
      const Library library =
          prepareLibrary(stagedPath, userPath, inStaging(places, names::kPreparedLibrary), source);
      stagedPath = source;
      if (library == Library::unreadable) {
        // Nothing was changed: the request stays so the next start tries
        // again with the same staged files.
        withdraw.dismiss();
        return said(Kind::keptForLater, Changed::nothing, ReasonCode::importLibraryUnreadable,
                    {name});
      }
      if (library == Library::failed) {
        return said(Kind::failed, Changed::nothing, ReasonCode::importLibraryFailed);
      }
      if (library == Library::skip) continue;
    }
    // What stands at the file's place is looked at before anything is
    // decided about it: one that the file system can't tell is neither there
    // nor absent, and the import waits for a start that can.
    int unknown = 0;
    Reason why = notInBackup(before, file, userPath, places.userDir, heldIdentities, unknown);
    const Presence mineThere = unknown == 0 ? presenceOf(userPath) : Presence::unknown;
    if (mineThere == Presence::unknown) {
      if (unknown == 0) unknown = errno;  // what a link there leads to
      withdraw.dismiss();
      return said(Kind::keptForLater, Changed::nothing, ReasonCode::importMineUnknown,
                  {readableName(file), unknown, name});
    }
    const bool mineIsFile = mineThere == Presence::file;
    // "Mine" keeps every file of this app's that differs now, when the import
    // is carried out: what differed at staging may have changed since (a
    // restore in between), so the names recorded then decide nothing.
    if (!useMoved && !discList && mineIsFile && !sameContent(userPath, stagedPath)) {
      notUsed.emplace_back(std::string(names::kSavesPrefix) + file, stagedPath);
      continue;
    }
    // A file is replaced only when the backup just made holds it.
    if (!why.empty()) {
      if (!sameContent(userPath, stagedPath)) {
        notUsed.emplace_back(std::string(names::kSavesPrefix) + file, stagedPath);
        keptMine.push_back(because(ReasonCode::keptFile, {file, std::move(why)}));
      }
      continue;
    }
    if (mineIsFile && sha256File(userPath) == sha256File(stagedPath)) continue;
    moves.emplace_back(stagedPath, userPath);
  }

  // 5. Keep the moved files set aside in a second backup.
  std::string notUsedName;
  if (!notUsed.empty()) {
    notUsedName = freeName(places.backupDir, std::string(names::kBackupPrefix) + stamp() + "-" +
                                                 std::string(names::kMovedLabelPrefix) + code);
    const std::string zip = places.backupDir + "/" + notUsedName;
    const Pairs readme = {
        {std::string(names::kBackupReadme), "The moved files not used (this app's were kept).\n"}};
    Reason noRoom = roomForBackupOf(places, notUsed, readme);
    if (!noRoom.empty()) {
      return said(Kind::refused, Changed::nothing, ReasonCode::importNotUsedNoRoom,
                  {std::move(noRoom)});
    }
    Outcome written;
    if (!writeZip(zip, notUsed, readme, written)) {
      return said(Kind::failed, Changed::nothing, ReasonCode::importNotUsedFailed,
                  {std::move(written.reason)});
    }
  }

  // 6. Commit one journal.
  Pairs texts;
  if (!places.releaseFile.empty() && isReleaseCode(code)) {
    const std::string folder = folderOf(places.releaseFile);
    if (!folder.empty()) makeDirs(folder);
    texts.emplace_back(places.releaseFile, code);
  }
  const std::string markerText = std::to_string(static_cast<long long>(std::time(nullptr))) + " " +
                                 std::to_string(staged.size());

  unfit = unfitDestination(places, places.stagingDir, movedNames(places, moves), &readFault);
  if (!unfit.empty()) {
    if (!readFault) {
      return said(Kind::refused, Changed::nothing, ReasonCode::importUnfitLate,
                  {std::move(unfit), name});
    }
    withdraw.dismiss();
    return said(Kind::keptForLater, Changed::nothing, ReasonCode::importUnfitLateWaits,
                {std::move(unfit), name});
  }
  // The marker and the release file are checked as the moves' destinations are.
  unfit = textFileFault(importedMarker(places, code));
  for (const auto& text : texts) {
    if (unfit.empty()) unfit = textFileFault(text.first);
  }
  if (!unfit.empty()) {
    return said(Kind::refused, Changed::nothing, ReasonCode::importUnfitLate,
                {std::move(unfit), name});
  }
  // Each file is the very one checked at step 2, as the journal is written.
  changed = stagedFilesProblem(places, staged, checked, false, withdraw);
  if (!changed.reason.empty()) return changed;
  std::string unread;
  KeptAside changedSince;
  if (commit(places, moves, importedMarker(places, code), markerText, "", unread, texts,
             std::string(names::kImportRequest), &changedSince)) {
    withdraw.dismiss();  // the journal removed the request
    if (carriedOut != nullptr) *carriedOut = true;
    Reason uncarried = uncarriedNote(before);
    const bool whole = keptMine.empty() && uncarried.empty();
    return said(whole ? Kind::changed : Kind::changedInPart, whole ? Changed::all : Changed::some,
                ReasonCode::importDone,
                {code, staged.size(), name, std::move(uncarried),
                 keptReason(std::move(keptMine), ReasonCode::keptAfterImport, notUsedName),
                 keptAsideAfter(changedSince)});
  }
  if (presenceOf(inState(places, names::kJournal)) != Presence::absent) {
    withdraw.dismiss();  // the journal finishes the change, and removes the request, later
    return said(Kind::keptForLater, Changed::some, ReasonCode::importUnfinished, {name});
  }
  // No journal: nothing was moved and nothing will be, so the staged files go.
  return said(Kind::failed, Changed::nothing, ReasonCode::importNotWrittenDown, {name});
}

}  // namespace appdata
