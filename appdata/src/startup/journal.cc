// SPDX-License-Identifier: MIT
// The journal: a change written down whole before any of it is made, then
// carried out at every start until it is done.
//
// Contents:
//   The line format         what a journal line can carry
//   (journal_places.h)      paths relative to the places; a first version's
//                           absolute paths mapped onto the places as they are
//   Reading a journal       its lines into steps
//   Folders a move changes  what is synced before the journal goes
//   Destinations changed    a destination changed since it was recorded,
//     since                 kept in a backup before it is replaced
//                           (replaced_files.h)
//   commit                  writing a change down, then carrying it out
//   carryOutJournal         carrying it out, and what the staging folder keeps
//
// How a change reaches the user folder safely.
//
// Writing it down. Everything a change will do is first written as one text
// file, journal.txt in the state folder: a header, one line per move (a file
// prepared outside the user folder, renamed to its place inside it), one line
// per small text file to write, and last the line "commit". After each move
// line a "D" line records what stood at its destination then (nothing, or a
// file's size, change time and identity); earlier versions wrote none and
// skip it. A change whose
// paths or texts the line format can't carry (a tab in a first field, a line
// feed anywhere) is refused before anything is written. The journal is written
// under a temporary name, synced, renamed into place and its folder synced, so
// it is on disk whole or not at all before the user folder is touched.
//
// Carrying it out. Moves are made in order, each one rename; a move whose
// source is gone was made by an earlier pass and is skipped. A destination
// that changed since it was recorded (a save the player wrote after a start
// was killed part way) is first kept in a backup of its own, durable before
// the first rename replaces it; it is looked at again right before its
// rename (replaced_files.h says what window remains). Then the text
// files are written whole. Each step can be repeated, so a pass may run any
// number of times with the same result. When every move worked, the folders
// that received a file are made durable, and only then is the journal
// removed. When a move failed, the journal stays as it is and the next start
// tries again.
//
// Durability points. Each is one full flush (foundations/sync.h) however many
// files the change moves, and each comes before what relies on it:
// 1. What the moves bring in (staged or unpacked files and their folders) is
//    durable before the journal is written; staging and the restore see to
//    it. A journal on disk must never move an empty or a missing file in.
// 2. The journal's data before its rename, and its name before the first
//    move: a move on disk without the journal is a change half made that
//    nothing would finish. A backup of changed destinations (written only
//    when one changed) is durable before the first move.
// 3. The moves (each folder they changed) before the request and the journal
//    go: a journal gone while a move is not yet on disk would leave the user
//    folder half changed for good. A marker or release file the journal
//    writes is durable as it is written.
// 4. The request's removal before the journal's: a request outliving its
//    finished journal would be carried out again over what it brought.
// 5. The journal's removal before the staging folder goes or is filled
//    again: a journal that came back would move the next staging's files
//    over newer saves.
//
// Requests. An import or restore request (import.txt, restore.txt) stays
// until its change is committed or its outcome is reported. The journal names
// the request it carries out and removes it once a pass has worked, so a kill
// at any point before the journal is on disk leaves the request for the next
// start to carry out again; every other outcome is reported, and the request
// removed, by the start that reached it.
//
// Recovering. Every start first looks for a journal. One that does not end in
// "commit\n" was cut off while being written: nothing had been changed, so it
// is dropped. A complete one is carried out again from the top. So, after a
// failed commit, no journal on disk means that nothing was changed and nothing
// will finish later; a journal on disk means the change finishes at a later
// start.
#include "startup/journal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "foundations/carried_names.h"
#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/paths.h"
#include "foundations/state_files.h"
#include "foundations/sync.h"
#include "foundations/text.h"
#include "outcomes/outcome.h"
#include "startup/attempts.h"
#include "startup/common.h"
#include "startup/journal_places.h"
#include "startup/replaced_files.h"

namespace fs = std::filesystem;

namespace appdata {
namespace {

// Journals name their files relative to the places ("@user/cards/a.gci"), so a
// change still finishes after the app's container moved. Journals of the
// first version hold absolute paths; they are still carried out.
const int kJournalVersion = 2;
const std::string kCommitLine(names::kJournalCommitLine);

// True for the two request files, the only files a journal names to remove.
bool isRequest(const std::string& name) {
  return name == names::kImportRequest || name == names::kRestoreRequest;
}

// ---- The line format ----------------------------------------------------------

// A first field ends at the first tab, so it may hold neither a tab nor a line
// feed; a second field runs to the end of its line, so no line feed.
bool fitsFirstField(const std::string& field) {
  return field.find_first_of("\t\n") == std::string::npos;
}
bool fitsSecondField(const std::string& field) { return field.find('\n') == std::string::npos; }

bool journalCanCarry(const Pairs& moves, const std::string& markerPath,
                     const std::string& markerText, const std::string& note, const Pairs& texts) {
  for (const auto& move : moves) {
    if (!fitsFirstField(move.first) || !fitsSecondField(move.second)) return false;
  }
  if (!markerPath.empty() && (!fitsFirstField(markerPath) || !fitsSecondField(markerText))) {
    return false;
  }
  for (const auto& text : texts) {
    if (!fitsFirstField(text.first) || !fitsSecondField(text.second)) return false;
  }
  return fitsSecondField(note);
}

// ---- Reading a journal ----------------------------------------------------------

// One line of a journal, its paths as they are now.
struct Step {
  char kind;                  // 'M' move, 'K' text file, 'N' note, 'R' request done
  std::string first;          // the source, or the text file's path
  std::string second;         // the destination, the text, or the note
  bool recorded = false;      // a move whose destination's record followed it
  DestinationState was = {};  // that record
};

// Reads a complete journal's lines into steps, each path resolved onto the
// places as they are now. `elsewhere` when its paths can't be found there,
// `newer` when a later version of the library wrote it.
Rolled readSteps(const Places& places, const std::string& journal, std::vector<Step>& steps) {
  const std::string firstLine = journal.substr(0, journal.find('\n'));
  int version = 1;
  if (startsWith(firstLine, names::kJournalVersionPrefix)) {
    const std::string number = firstLine.substr(names::kJournalVersionPrefix.size());
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) {
      version = number.size() > 4 ? kJournalVersion + 1 : std::stoi(number);
    }
  }
  if (version > kJournalVersion) {
    std::printf("[appdata] the journal is of a newer version: it is kept\n");
    return Rolled::newer;
  }
  forEachLine(journal, [&](const std::string& line) {
    if (startsWith(line, "M ") || startsWith(line, "K ")) {
      const std::size_t tab = line.find('\t', 2);
      steps.push_back({line[0],
                       line.substr(2, tab == std::string::npos ? std::string::npos : tab - 2),
                       tab == std::string::npos ? std::string() : line.substr(tab + 1)});
    } else if (startsWith(line, "N ") || startsWith(line, "R ")) {
      steps.push_back({line[0], std::string(), line.substr(2)});
    } else if (startsWith(line, "D ")) {
      // The record of the move just before it, naming its destination as
      // that line does; anything else is no record (the move is made as an
      // earlier version made it).
      const std::size_t tab = line.find('\t', 2);
      DestinationState was;
      if (!steps.empty() && steps.back().kind == 'M' && !steps.back().recorded &&
          tab != std::string::npos && line.compare(2, tab - 2, steps.back().second) == 0 &&
          readDestinationRecord(line.substr(tab + 1), was)) {
        steps.back().recorded = true;
        steps.back().was = was;
      } else {
        std::printf(
            "[appdata] journal: a destination's record that follows no move of it: "
            "ignored\n");
      }
    }
  });

  const std::vector<Place> all = journalPlaces(places);
  // A move goes from the staging folder into the user folder; a text file
  // lies in the state folder or is the release file.
  auto fits = [](char kind, int which, int place) {
    return kind == 'M' ? place == (which == 0 ? kStaging : kUser)
                       : place == kState || place == kRelease;
  };
  std::vector<std::string*> absolute;  // the moves' fields written as absolute paths
  std::vector<int> roleOf;             // per field in `absolute`: which field of its move
  std::vector<Step*> oldTexts;         // text lines written as absolute paths
  bool known = true;
  for (Step& step : steps) {
    if (step.kind != 'M' && step.kind != 'K') continue;
    for (int which = 0; which < (step.kind == 'M' ? 2 : 1); ++which) {
      std::string& field = which == 0 ? step.first : step.second;
      if (version >= 2 && startsWith(field, "@")) {
        std::string path;
        int place = -1;
        if (!pathOfField(all, field, path, place)) {
          // A text file of a place this app doesn't have is written nowhere;
          // a move that can't be placed keeps the journal.
          if (step.kind == 'K') {
            std::printf("[appdata] journal: %s lies in none of the places now: not written\n",
                        field.c_str());
            step.kind = 'X';
          } else {
            known = false;
          }
          continue;
        }
        if (!fits(step.kind, which, place)) known = false;
        field = path;
      } else if (step.kind == 'K') {
        oldTexts.push_back(&step);
      } else {
        absolute.push_back(&field);
        roleOf.push_back(which);
      }
    }
  }
  bool mapped = false;
  std::string from;
  std::vector<int> placeOfField;
  if (known && !absolute.empty()) known = mapOntoPlaces(all, absolute, placeOfField, mapped, from);
  // Paths that had to be mapped must each land in the place of their role,
  // or the mapping guessed wrong.
  for (std::size_t f = 0; known && mapped && f < absolute.size(); ++f) {
    known = fits('M', roleOf[f], placeOfField[f]);
  }
  if (!known) {
    std::printf("[appdata] the journal names folders that aren't where they were: it is kept\n");
    return Rolled::elsewhere;
  }
  // Text files follow the moves' folder; one that maps onto no place now
  // (the host named no release file) is dropped, said in the log.
  for (Step* text : oldTexts) {
    std::string rest;
    const int place = placeOf(all, text->first, rest);
    const bool placed = mapped ? mapTextFile(all, from, text->first) : place >= 0;
    if (!placed || !fits('K', 0, placeOf(all, text->first, rest))) {
      std::printf("[appdata] journal: %s lies in none of the places now: not written\n",
                  text->first.c_str());
      text->kind = 'X';
    }
  }
  // Every field, of either version, lies inside its place, name by name: a
  // journal written by hand or damaged can't reach outside the places.
  for (const Step& step : steps) {
    if (step.kind != 'M' && step.kind != 'K') continue;
    const bool inside =
        step.kind == 'M'
            ? insidePlace(all[kStaging], step.first) && insidePlace(all[kUser], step.second)
            : insidePlace(all[kState], step.first) || insidePlace(all[kRelease], step.first);
    if (!inside) {
      std::printf("[appdata] the journal names a file outside its place: it is kept\n");
      return Rolled::outside;
    }
  }
  return Rolled::done;
}

// ---- Folders a move changes ------------------------------------------------------

bool existsFollowingLinks(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

// Records the folders whose entries a move into `dest` changes: the folder that
// receives the file and, for every folder the move has to create, the folder
// holding it. Syncing them all makes the move itself durable.
void noteChangedFolders(const std::string& dest, std::set<std::string>& folders) {
  std::string folder = folderOf(dest);
  if (folder.empty()) return;
  folders.insert(folder);
  while (!folder.empty() && !existsFollowingLinks(folder)) {
    folder = folderOf(folder);
    if (!folder.empty()) folders.insert(folder);
  }
}

// ---- Destinations changed since the journal was written --------------------------

// What a move's destination must be right before its rename.
struct Expected {
  bool checked = false;  // a record says what it must be: `state`
  bool blocked = false;  // it can't be looked at, or couldn't be kept: not moved
  DestinationState state;
};

// Looks at the destination of every recorded move still to be made. One as
// recorded is expected so; one that is now another plain file (a save written
// since) is first kept in a backup, all of them in one, and expected as it
// was kept; nothing there, or no plain file, is expected as it is now (there
// is nothing to keep, and a folder fails its rename). False when one couldn't
// be looked at or kept: its move isn't made at this pass.
bool keepChangedFirst(const Places& places, const std::vector<Step>& steps,
                      std::vector<Expected>& expected, KeptAside* kept) {
  expected.assign(steps.size(), Expected());
  std::vector<ChangedDestination> changed;
  std::vector<std::size_t> changedAt;
  bool good = true;
  const std::string userPrefix = places.userDir + "/";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (step.kind != 'M' || !step.recorded) continue;
    // A source that can't be looked at now may be there at the move below:
    // its destination would then be replaced unlooked at.
    const Presence source = presenceOf(step.first);
    if (source == Presence::unknown) {
      std::printf("[appdata] journal: %s can't be looked at: not moved\n",
                  readableName(step.first).c_str());
      expected[i].blocked = true;
      good = false;
      continue;
    }
    if (source != Presence::file) continue;
    DestinationState now;
    if (!lookAtDestination(step.second, now)) {
      std::printf("[appdata] journal: %s can't be looked at: not replaced\n",
                  readableName(step.second).c_str());
      expected[i].blocked = true;
      good = false;
      continue;
    }
    expected[i].checked = true;
    expected[i].state = now;
    if (sameDestination(now, step.was) || !now.plainFile) continue;
    const std::string name =
        startsWith(step.second, userPrefix) ? step.second.substr(userPrefix.size()) : step.second;
    changed.push_back({name, step.second, DestinationState()});
    changedAt.push_back(i);
  }
  if (changed.empty()) return good;
  KeptAside madeNow;
  const bool keptThem = keepChangedDestinations(places, changed, madeNow);
  for (std::size_t k = 0; k < changed.size(); ++k) {
    if (keptThem) {
      expected[changedAt[k]].state = changed[k].seen;
    } else {
      expected[changedAt[k]].blocked = true;
    }
  }
  if (kept != nullptr) *kept = madeNow;
  return good && keptThem;
}

}  // namespace

// ---- commit ---------------------------------------------------------------------

Reason textFileFault(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? because(ReasonCode::textFileIsFolder, {path}) : Reason();
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    // Its folder is made as it is written: nothing but folders may stand on the way.
    for (std::string folder = folderOf(path); !folder.empty(); folder = folderOf(folder)) {
      if (::lstat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) continue;
        return because(ReasonCode::textFileUnreachable, {path, errno});
      }
      if (!S_ISDIR(info.st_mode)) {
        return because(ReasonCode::textFileWayIsFile, {path, folder});
      }
      break;
    }
    return Reason();
  }
  return because(ReasonCode::textFileUnreachable, {path, errno});
}

bool commit(const Places& places, const Pairs& moves, const std::string& markerPath,
            const std::string& markerText, const std::string& note, std::string& err,
            const Pairs& texts, const std::string& request, KeptAside* kept) {
  if (!journalCanCarry(moves, markerPath, markerText, note, texts)) return false;
  if (!request.empty() && !isRequest(request)) return false;
  // Every move lands on one carried name in the user folder, never beside it.
  const std::string userPrefix = places.userDir + "/";
  for (const auto& move : moves) {
    if (!startsWith(move.second, userPrefix.c_str()) ||
        !isCarriedName(move.second.substr(userPrefix.size()))) {
      return false;
    }
  }

  // Every path is written relative to its place; one that lies in no place
  // couldn't be found again after the places moved, so the change is refused.
  const std::vector<Place> all = journalPlaces(places);
  std::string journal =
      std::string(names::kJournalVersionPrefix) + std::to_string(kJournalVersion) + "\n";
  auto line = [&](const char* kind, const std::string& path, const std::string& second) {
    const std::string field = placeField(all, path);
    if (field.empty()) return false;
    journal += kind + field + "\t" + second + "\n";
    return true;
  };
  for (const auto& move : moves) {
    const std::string dest = placeField(all, move.second);
    if (dest.empty() || !line("M ", move.first, dest)) return false;
    // What stands there now: a pass replaces it only while it is still so.
    // One the file system can't tell about is no state to record.
    DestinationState was;
    if (!lookAtDestination(move.second, was)) return false;
    journal += "D " + dest + "\t" + destinationRecord(was) + "\n";
  }
  if (!markerPath.empty() && !line("K ", markerPath, markerText)) return false;
  for (const auto& text : texts) {
    if (!line("K ", text.first, text.second)) return false;
  }
  if (!note.empty()) journal += "N " + note + "\n";
  if (!request.empty()) journal += "R " + request + "\n";
  journal += kCommitLine;

  makeDirs(places.stateDir);
  // A file of someone else's at the journal's name is never replaced.
  if (lookAtStateFile(places, names::kJournal) == StateFile::foreign) return false;
  if (!writeText(inState(places, names::kJournal), journal)) return false;
  return rollForward(places, err, kept);
}

bool rollForward(const Places& places, std::string& err, KeptAside* kept) {
  const Rolled rolled = carryOutJournal(places, err, nullptr, kept);
  return rolled == Rolled::done || rolled == Rolled::foreign;
}

// ---- carryOutJournal ------------------------------------------------------------

Rolled carryOutJournal(const Places& places, std::string& err, std::vector<std::string>* unwritten,
                       KeptAside* kept) {
  if (kept != nullptr) *kept = KeptAside();
  const std::string journalFile = inState(places, names::kJournal);
  std::string journal;
  const StateFile journalThere = lookAtStateFile(places, names::kJournal);
  const Read read = journalThere == StateFile::unreadable ? Read::failed
                    : journalThere == StateFile::ours     ? readWhole(journalFile, journal)
                                                          : Read::none;
  if (journalThere == StateFile::foreign) {
    std::printf("[appdata] %s: it is left alone\n", notOursReason(places, names::kJournal).c_str());
  }
  if (read == Read::failed) {
    // A journal that can't be read may well be complete: dropping it, or the
    // staged files it still moves, would leave the user folder half changed.
    std::printf("[appdata] the journal can't be read: it is left for the next start\n");
    return Rolled::unreadable;
  }
  if (read == Read::whole) {
    const bool complete =
        journal.size() >= kCommitLine.size() &&
        journal.compare(journal.size() - kCommitLine.size(), kCommitLine.size(), kCommitLine) == 0;
    if (!complete) {
      std::printf("[appdata] an unfinished journal dropped: nothing had been changed\n");
      removeQuietly(journalFile);
      syncDir(places.stateDir);
    } else {
      std::vector<Step> steps;
      const Rolled readable = readSteps(places, journal, steps);
      if (readable != Rolled::done) return readable;
      int moved = 0;
      bool good = true;
      std::set<std::string> changedFolders;
      std::vector<std::string> requestsDone;
      std::vector<std::string> textsNotWritten;
      std::vector<Expected> expected;
      if (!keepChangedFirst(places, steps, expected, kept)) good = false;
      for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.kind == 'M') {
          const std::string& source = step.first;
          const std::string& dest = step.second;
          // Also for a move an earlier pass made: that pass may have ended
          // before it synced.
          noteChangedFolders(dest, changedFolders);
          if (expected[i].blocked) {
            good = false;  // its destination couldn't be looked at, or kept
            continue;
          }
          const Presence sourceThere = presenceOf(source);
          if (sourceThere == Presence::unknown) {
            // Gone means made by an earlier pass; can't tell means not made.
            good = false;
            continue;
          }
          if (sourceThere != Presence::file) continue;
          // Unsynced: the folders it makes are among those synced below.
          const std::string folder = folderOf(dest);
          if (!folder.empty()) makeDirs(folder, false);
          bool renamed = false;
          if (expected[i].checked) {
            bool changed = false;
            renamed = replaceIfUnchanged(source, dest, expected[i].state, changed);
            if (changed) {
              std::printf(
                  "[appdata] journal: %s changed as it was about to be replaced: not "
                  "replaced\n",
                  readableName(dest).c_str());
            }
          } else {
            std::error_code ec;
            fs::rename(source, dest, ec);
            renamed = !ec;
          }
          if (!renamed) {
            good = false;
          } else {
            ++moved;
          }
        } else if (step.kind == 'K') {
          const std::string folder = folderOf(step.first);
          if (!folder.empty()) makeDirs(folder);
          if (!writeText(step.first, step.second)) textsNotWritten.push_back(step.first);
        } else if (step.kind == 'N') {
          err = step.second;
        } else if (step.kind == 'R') {
          // Only the two request files: a journal names nothing else to remove.
          if (isRequest(step.second)) {
            requestsDone.push_back(step.second);
          }
        }
      }
      std::printf("[appdata] journal done: %d files put in place\n", moved);
      if (!good) return Rolled::failed;
      if (!textsNotWritten.empty()) {
        // The moves are made. A marker or release file not written is tried
        // once more at the next start; after that the change is finished
        // without it, and the start says which file it is.
        if (attemptsAt(places, steps::kJournalText) == 0) {
          if (countAttempt(places, steps::kJournalText) > 0) return Rolled::failed;
        }
        for (const std::string& file : textsNotWritten) {
          std::printf("[appdata] journal: %s couldn't be written: finished without it\n",
                      file.c_str());
        }
        if (unwritten != nullptr) *unwritten = textsNotWritten;
      }
      // The moves durable before the journal goes, at one durability point:
      // a journal gone while a move was not yet on disk would leave the
      // user folder half changed for good. Should it fail, the journal
      // stays and the next start syncs them again.
      if (!syncFolders(changedFolders)) {
        std::printf("[appdata] journal: the moved files couldn't be synced: it is kept\n");
        return Rolled::failed;
      }
      // The request goes before the journal does: a request left behind by a
      // finished journal would be carried out again over what it brought.
      for (const auto& request : requestsDone) {
        std::error_code ec;
        fs::remove(inState(places, request), ec);
        if (ec && presenceOf(inState(places, request)) != Presence::absent) {
          return Rolled::failed;
        }
      }
      if (!requestsDone.empty()) syncDir(places.stateDir);
      removeQuietly(journalFile);
      clearAttempts(places, steps::kJournalText);
      // The removal must be on disk before the staging folder goes or is
      // filled again: a journal that came back after a power cut would move
      // the next staging's unconfirmed files over newer saves.
      syncDir(places.stateDir);
    }
  }

  const Presence request = presenceOf(inState(places, names::kImportRequest));
  if (request == Presence::file) {
    // The waiting import keeps its staged files; what a cut-off restore left
    // unpacked is of no use to anyone.
    removeTreeQuietly(inStaging(places, names::kRestoreFolder));
  } else if (request != Presence::unknown) {
    // When it can't be told whether an import waits, its staged files stay.
    dropStaging(places);
  }
  return journalThere == StateFile::foreign ? Rolled::foreign : Rolled::done;
}

}  // namespace appdata
