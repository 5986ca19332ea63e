// SPDX-License-Identifier: MIT
#include "startup/driver.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "backups/backup_list.h"
#include "backups/make_backup.h"
#include "backups/prune.h"
#include "foundations/carried_names.h"
#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/paths.h"
#include "foundations/places.h"
#include "foundations/progress.h"
#include "foundations/state_files.h"
#include "foundations/sync.h"
#include "foundations/text.h"
#include "foundations/user_files.h"
#include "foundations/work_lock.h"
#include "outcomes/outcome.h"
#include "startup/attempts.h"
#include "startup/common.h"
#include "startup/import.h"
#include "startup/journal.h"
#include "startup/leftovers.h"
#include "startup/replaced_files.h"
#include "startup/restore.h"

namespace fs = std::filesystem;

namespace appdata {
namespace {

Outcome kept(Reason reason, Changed changed = Changed::nothing) {
  return outcomeOf(Kind::keptForLater, changed, std::move(reason));
}

// The backup of the user folder that the first start of this app makes
// before anything else changes it, once: its marker records the backup's
// name, or that there was nothing to back up, or why no zip could hold the
// folder (a backup that can never be made is not tried at every start). A
// backup that fails otherwise adds its outcome to `said` and is tried again
// at the next start. False when no backup was made that should have been (or
// it can't be told).
bool firstStartBackup(const Places& places, std::vector<Outcome>& said) {
  const std::string marker = inState(places, names::kFirstStartMarker);
  const Presence markerThere = presenceOf(marker);
  if (markerThere == Presence::unknown) {
    // Whether the first start's backup was made can't be told: it waits.
    std::printf("[appdata] the first start's marker can't be looked at: its backup waits\n");
    return false;
  }
  if (markerThere == Presence::file) return true;
  std::vector<std::string> present;
  std::string unread;
  if (listAllUserFiles(places.userDir, present, unread) && present.empty()) {
    writeText(marker, "nothing to back up (a new install)");
    return true;
  }
  // A backup cut off at every start (a launch watchdog over a large folder)
  // would hold every later start too: after kStartsPerStep it isn't made here.
  if (attemptsAt(places, steps::kFirstBackup) >= kStartsPerStep) {
    std::printf("[appdata] the first start's backup was cut off at %d starts: not made\n",
                kStartsPerStep);
    if (writeText(marker, std::string(names::kFirstStartNotMadePrefix) +
                              "cut off at three starts in a row")) {
      clearAttempts(places, steps::kFirstBackup);
    }
    // Not made at a start again: the host's own backups go on.
    said.push_back(
        outcomeOf(Kind::failed, Changed::nothing, because(ReasonCode::startFirstBackupSkipped)));
    return false;
  }
  countAttempt(places, steps::kFirstBackup);
  setStep("backup");
  Reason reason;
  BackupMade made;
  backupUserFolder(places, std::string(names::kFirstStartLabel), made, reason);
  setPercent(100);
  clearAttempts(places, steps::kFirstBackup);
  if (!made.name.empty()) {
    writeText(marker, made.name);
    if (!made.uncarried.empty()) {
      // Made, but without the files it names: they stay as they are.
      said.push_back(
          outcomeOf(Kind::changedInPart, Changed::some,
                    because(ReasonCode::startFirstBackupLeftOut,
                            {made.name, shownNames(made.uncarried), made.uncarried.size()})));
    }
    return true;
  }
  if (made.tooMuch) {
    // No zip can hold the folder as it is: trying at every start would say
    // the same for ever, so the marker records why, once.
    std::printf("[appdata] the first start's backup wasn't made: %s (not tried again)\n",
                reason.text().c_str());
    writeText(marker, std::string(names::kFirstStartNotMadePrefix) + reason.text());
    said.push_back(outcomeOf(Kind::failed, Changed::nothing,
                             because(ReasonCode::startFirstBackupTooMuch, {made.refusal})));
    return false;
  }
  std::printf("[appdata] the first start's backup wasn't made: %s (tried again next start)\n",
              reason.text().c_str());
  said.push_back(kept(made.unreadable || made.waitsForRead
                          ? because(ReasonCode::startFirstBackupUnreadable, {std::move(reason)})
                          : because(ReasonCode::startFirstBackupFailed,
                                    {std::move(reason), backupAdviceReason(places, made)})));
  return false;
}

// Prunes by the host's policy, keeping every backup this start made (any
// not among `before`).
void pruneAfterStart(const Places& places, const StartOptions& options,
                     const std::vector<std::string>& before) {
  std::vector<std::string> now;
  backupNames(places.backupDir, now);
  std::set<std::string> madeNow(now.begin(), now.end());
  for (const std::string& name : before) madeNow.erase(name);
  Pruned pruned;
  Outcome outcome;
  if (!pruneWithin(places, options.retention, madeNow, pruned, outcome)) {
    std::printf("[appdata] backups not pruned: %s\n", outcome.sentence().c_str());
    std::fflush(stdout);
  }
  if (options.pruned != nullptr) *options.pruned = pruned;
  if (options.pruning != nullptr) *options.pruning = outcome;
}

// The sentence for a journal that turned the start back.
Reason journalRefusal(Rolled rolled) {
  switch (rolled) {
    case Rolled::unreadable:
      return because(ReasonCode::startJournalUnreadable);
    case Rolled::elsewhere:
      return because(ReasonCode::startJournalElsewhere);
    case Rolled::newer:
      return because(ReasonCode::startJournalNewer);
    case Rolled::outside:
      return because(ReasonCode::startJournalOutside);
    default:
      return because(ReasonCode::startJournalFailed);
  }
}

// Renames the state file `name` to one the library never reads as work
// ("set-aside-journal.txt"), keeping it as it is; `keptAs` receives its path.
bool setAside(const Places& places, std::string_view name, std::string& keptAs) {
  const std::string prefix(names::kSetAsidePrefix);
  keptAs = inState(places, prefix + std::string(name));
  if (presenceOf(keptAs) != Presence::absent) {
    keptAs = inState(places, prefix + stamp() + "-" + std::string(name));
  }
  std::error_code ec;
  fs::rename(inState(places, name), keptAs, ec);
  if (ec) {
    std::printf("[appdata] %s can't be set aside: %s\n", std::string(name).c_str(),
                ec.message().c_str());
    return false;
  }
  syncDir(places.stateDir);
  std::printf("[appdata] set aside: %s\n", keptAs.c_str());
  return true;
}

// Carries out the waiting request `name` with `run`, counting the starts that
// reach it and don't get past it: one that was cut off at kStartsPerStep
// starts in a row (killed by a launch watchdog, say) is set aside instead,
// with the reason `cutOffCode`. One that was kept for the next start as
// often (it couldn't be carried out: a fault that lasts) waits on, as its
// cause may yet go, unless it holds other work back (`keptCode` given: a
// restore with an import behind it); then it is set aside at the start that
// kept it the last time, with the reason `keptCode`, and `setAsideNow` is
// set.
template <typename Run>
Outcome boundedRequest(const Places& places, std::string_view name, std::string_view step,
                       ReasonCode cutOffCode, ReasonCode keptCode, bool& setAsideNow, Run run) {
  setAsideNow = false;
  std::string keptAs;
  if (attemptsAt(places, step) >= kStartsPerStep) {
    if (setAside(places, name, keptAs)) {
      clearAttempts(places, step);
      // Nothing was changed, and nothing is tried again by itself.
      return outcomeOf(Kind::failed, Changed::nothing, because(cutOffCode, {keptAs}));
    }
  }
  countAttempt(places, step);
  Outcome outcome = run();
  // Kept for the next start, with no journal to finish it: not got past.
  const bool keptForNext = presenceOf(inState(places, name)) == Presence::file &&
                           presenceOf(inState(places, names::kJournal)) == Presence::absent;
  if (!keptForNext || keptCode == ReasonCode::none) {
    clearAttempts(places, step);
  } else if (attemptsAt(places, step) >= kStartsPerStep && setAside(places, name, keptAs)) {
    clearAttempts(places, step);
    setAsideNow = true;
    // Nothing was restored; the work behind it goes ahead.
    return outcomeOf(Kind::failed, Changed::nothing, because(keptCode, {keptAs}));
  }
  return outcome;
}

// A request in the state folder, as the start takes it: one that isn't in a
// request's format is left alone, and said so in the log.
// A request that is there but can't be read is the request's own step to
// report; `unreadable` is left for a state folder that can't be looked at.
StateFile requestAt(const Places& places, std::string_view name) {
  const StateFile there = lookAtStateFile(places, name);
  if (there == StateFile::foreign) {
    std::printf("[appdata] %s: it is left alone\n", notOursReason(places, name).c_str());
  }
  if (there == StateFile::unreadable && presenceOf(inState(places, name)) == Presence::file) {
    return StateFile::ours;
  }
  return there;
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
  for (const std::string_view file :
       {names::kJournal, names::kRestoreRequest, names::kImportRequest}) {
    const StateFile there = lookAtStateFile(places, file);
    if (there == StateFile::ours) return true;
    if (there == StateFile::unreadable) return stateUnread();
  }
  if (holdsCutOffRequest(places)) return true;
  std::error_code ec;
  const fs::file_status staging = fs::symlink_status(places.stagingDir, ec);
  if (fs::exists(staging)) return true;
  // Not there is an answer; an error that isn't (a folder on the way that
  // can't be entered) is none.
  if (staging.type() != fs::file_type::not_found) {
    outcome = outcomeOf(Kind::failed, Changed::nothing, because(ReasonCode::destStagingUnreadable));
    return false;
  }
  // The first start backs up what the user folder holds, and waits while it
  // can't be read; a new install's marker alone is no work. A backup cut off
  // part way is removed by the next start, but it alone is no reason for one.
  const Presence marker = presenceOf(inState(places, names::kFirstStartMarker));
  if (marker == Presence::unknown) return stateUnread();
  if (marker != Presence::file) {
    std::vector<std::string> present;
    std::string unread;
    if (!listAllUserFiles(places.userDir, present, unread) || !present.empty()) return true;
  }
  work = false;
  return true;
}

bool atStart(const Places& places, StartOutcome& outcome) {
  return atStart(places, StartOptions(), outcome);
}

bool atStart(const Places& places, const StartOptions& options, StartOutcome& outcome) {
  outcome = StartOutcome();
  std::vector<Outcome>& said = outcome.outcomes;
  if (options.pruned != nullptr) *options.pruned = Pruned();
  if (options.pruning != nullptr) *options.pruning = Outcome();
  Reason overlap = overlapReason(places);
  if (!overlap.empty()) {
    said.push_back(outcomeOf(Kind::refused, Changed::nothing,
                             because(ReasonCode::startPlacesOverlap, {std::move(overlap)})));
    return false;
  }
  makeDirs(places.stateDir);
  const WorkLock lock(places);
  if (lock.refusal() == WorkLock::Refusal::busy) {
    said.push_back(kept(because(ReasonCode::startBusy, {lock.why()})));
    return false;
  }
  if (!lock.held()) {
    const Reason remedy = lock.remedy();
    said.push_back(kept(remedy.empty()
                            ? because(ReasonCode::startLockRefused, {lock.why()})
                            : because(ReasonCode::startLockRefusedUntil, {lock.why(), remedy})));
    return false;
  }
  // A change finished now is no longer "nothing changed" in what follows.
  const bool journalWaited = !unfinishedChangeReason(places).empty();
  std::string unshown;
  std::vector<std::string> unwritten;
  KeptAside changedSince;
  const Rolled rolled = carryOutJournal(places, unshown, &unwritten, &changedSince);
  // Said whether or not the change finished: the backup stands either way.
  Reason aside = keptAsideReason(changedSince);
  if (!aside.empty()) said.push_back(outcomeOf(Kind::changed, Changed::some, std::move(aside)));
  if (rolled == Rolled::done || rolled == Rolled::foreign) {
    clearAttempts(places, steps::kJournal);
  } else {
    // Some of a failed journal's steps may have been made: it makes the rest.
    Outcome refusal =
        kept(journalRefusal(rolled), rolled == Rolled::failed ? Changed::some : Changed::nothing);
    // A journal turns back kStartsPerStep starts at most; then it is kept
    // aside, as it is, and the start goes on with the rest of its work. One
    // whose fields lead outside their places never can be carried out: when
    // the starts it turned back can't be counted (the state folder can't be
    // written), it is set aside at once.
    const int countedBefore = attemptsAt(places, steps::kJournal);
    const int turnedBack = countAttempt(places, steps::kJournal);
    const bool uncounted = turnedBack <= countedBefore;
    if (turnedBack < kStartsPerStep && !(uncounted && rolled == Rolled::outside)) {
      said.push_back(std::move(refusal));
      return false;
    }
    std::string keptAs;
    const bool keptAside = setAside(places, names::kJournal, keptAs);
    // Nothing at the journal's name, for sure: only a look at it failed.
    const bool none =
        !keptAside && presenceOf(inState(places, names::kJournal)) == Presence::absent;
    if (!keptAside && !none) {
      said.push_back(std::move(refusal));
      return false;
    }
    clearAttempts(places, steps::kJournal);
    if (keptAside) {
      // Set aside before the count reached three only when it can't be counted.
      const ReasonCode code = turnedBack < kStartsPerStep ? ReasonCode::startJournalOutsideSetAside
                                                          : ReasonCode::startJournalSetAside;
      said.push_back(outcomeOf(Kind::failed, Changed::some, because(code, {keptAs})));
    }
  }
  for (const std::string& file : unwritten) {
    said.push_back(outcomeOf(Kind::changedInPart, Changed::some,
                             because(file == places.releaseFile ? ReasonCode::startReleaseNotWritten
                                                                : ReasonCode::startMarkerNotWritten,
                                     {file})));
  }
  dropCutOffBackups(places);
  const CutOffRequests cutOff = dropCutOffStateFiles(places);
  // A request cut off as it was written was never made: nothing is done for it.
  if (cutOff.restore) {
    said.push_back(
        outcomeOf(Kind::failed, Changed::nothing, because(ReasonCode::startRestoreCutOff)));
  }
  if (cutOff.import) {
    said.push_back(
        outcomeOf(Kind::failed, Changed::nothing, because(ReasonCode::startImportCutOff)));
  }
  // The backups there before this start: any other was made by it.
  std::vector<std::string> before;
  const bool listed = backupNames(places.backupDir, before);

  const StateFile restore = requestAt(places, names::kRestoreRequest);
  const StateFile import = requestAt(places, names::kImportRequest);
  if (restore == StateFile::unreadable ||
      (restore != StateFile::ours && import == StateFile::unreadable)) {
    said.push_back(journalWaited
                       ? kept(because(ReasonCode::startStateUnreadableAfterChange), Changed::some)
                       : kept(because(ReasonCode::startStateUnreadable)));
    return false;
  }
  const bool restoreWaits = restore == StateFile::ours;
  const bool importWaits = !restoreWaits && import == StateFile::ours;
  // Whether the start's change, if one waited, was carried out: a journal or
  // request set aside, or a change not carried out, prunes nothing.
  bool carriedOut = rolled == Rolled::done || rolled == Rolled::foreign;
  bool ran = !(restoreWaits || importWaits);
  if ((restoreWaits || importWaits) && rolled == Rolled::foreign) {
    // The change can't be written down without replacing that file.
    said.push_back(kept(because(
        restoreWaits ? ReasonCode::restoreJournalNameTaken : ReasonCode::importJournalNameTaken,
        {inState(places, names::kJournal)})));
  } else {
    // A restore that an import waits behind, kept for the next start at
    // three starts in a row, is set aside, and the import goes ahead now.
    bool restoreSetAside = false;
    if (restoreWaits) {
      const ReasonCode forImport =
          import == StateFile::ours ? ReasonCode::startRestoreSetAsideForImport : ReasonCode::none;
      said.push_back(boundedRequest(places, names::kRestoreRequest, steps::kRestore,
                                    ReasonCode::startRestoreSetAside, forImport, restoreSetAside,
                                    [&] {
                                      ran = true;
                                      return doRestore(places, &carriedOut);
                                    }));
    }
    if (importWaits || restoreSetAside) {
      bool importSetAside = false;
      said.push_back(boundedRequest(places, names::kImportRequest, steps::kImport,
                                    ReasonCode::startImportSetAside, ReasonCode::none,
                                    importSetAside, [&] {
                                      ran = true;
                                      setStep("import");
                                      return doImport(places, &carriedOut);
                                    }));
    }
  }
  const bool backedUp = firstStartBackup(places, said);
  // Never after a failure: what is left may then be all that holds the saves.
  if (options.prune && ran && carriedOut && backedUp && listed) {
    pruneAfterStart(places, options, before);
  }
  return outcome.succeeded();
}

std::string atStart(const Places& places) { return atStart(places, StartOptions()); }

std::string atStart(const Places& places, const StartOptions& options) {
  StartOutcome outcome;
  atStart(places, options, outcome);
  return outcome.sentence();
}

}  // namespace appdata
