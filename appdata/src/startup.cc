// Start-up work: the journal, carrying out an import or a restore, and the
// driver that runs them once per start.
//
// How a change reaches the user folder safely (the journal):
//
// Writing it down. Everything a change will do is first written as one text
// file, journal.txt in the state folder: a header, one line per move (a file
// prepared outside the user folder, renamed to its place inside it), one line
// per small text file to write, and last the line "commit". A change whose
// paths or texts the line format can't carry (a tab in a first field, a line
// feed anywhere) is refused before anything is written. The journal is written
// under a temporary name, synced, renamed into place and its folder synced, so
// it is on disk whole or not at all before the user folder is touched.
//
// Carrying it out. Moves are made in order, each one rename; a move whose
// source is gone was made by an earlier pass and is skipped. Then the text
// files are written whole. Each step can be repeated, so a pass may run any
// number of times with the same result. When every move worked, each folder
// that received a file is synced, and only then is the journal removed. When a
// move failed, the journal stays as it is and the next start tries again.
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

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "internal.h"

namespace fs = std::filesystem;

namespace appdata {
namespace {

const char kJournalHeader[] = "quillory-journal 1\n";
const std::string kCommitLine = "commit\n";
const char kFirstStartMarker[] = "backup-before-0.7.0.txt";
const char kNothingToBackUp[] = "nothing to back up (a new install)";

// A restore unpacks below this sub-folder of the staging folder. A top
// component beginning with ".quillory-" is one the listing of user files always
// leaves out, so an import waiting in the same staging folder never sees the
// restore's files, and removing this sub-folder leaves the import's alone.
const char kRestoreFolder[] = "/.quillory-restore";
// The import's prepared library list, hidden from the listing the same way.
const char kPreparedLibrary[] = "/.quillory-library.txt";

std::string inState(const Places& places, const char* name) { return places.stateDir + "/" + name; }

std::string journalPath(const Places& places) { return inState(places, "journal.txt"); }

const char kImportRequest[] = "import.txt";
const char kRestoreRequest[] = "restore.txt";

// A request whose outcome is about to be reported goes for good: synced, so
// a power cut can't bring it back to be carried out a second time.
void consumeRequest(const Places& places, const char* request) {
  std::error_code ec;
  if (fs::remove(inState(places, request), ec)) syncDir(places.stateDir);
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void removeTreeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Calls `each` with every piece of `text` between line feeds, including the
// (possibly empty) piece after the last one.
template <typename Each>
void forEachLine(const std::string& text, Each each) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      each(text.substr(start));
      return;
    }
    each(text.substr(start, end - start));
    start = end + 1;
  }
}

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

// The import's view of the staging folder stays whole when a request waits;
// only what a restore unpacked goes.
void dropRestoreFiles(const Places& places) {
  if (isFile(inState(places, "import.txt"))) {
    removeTreeQuietly(places.stagingDir + kRestoreFolder);
  } else {
    dropStaging(places);
  }
}

std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool isReleaseCode(const std::string& code) { return code == "jp" || code == "eu" || code == "us"; }

bool pointsIntoOldApp(const std::string& line) {
  return startsWith(line, "~/") || line.find("/Containers/Data/Application/") != std::string::npos;
}

enum class Library { bringIn, skip, failed, unreadable };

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
  forEachLine(moved, [&](const std::string& line) {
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
    forEachLine(own, take);
    forEachLine(theirs, take);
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

// A backup entry the restore brings back: a file under "Saves/" with a name
// that can be carried. A folder entry ("Saves/x/") carries no file of its own.
bool restorable(const std::string& name) {
  if (!startsWith(name, "Saves/") || name.back() == '/') return false;
  return isCarriedName(name.substr(6));
}

void dropCutOffBackups(const Places& places) {
  std::vector<std::string> cutOff;
  std::error_code ec;
  for (fs::directory_iterator it(places.backupDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (startsWith(name, "quillory-backup-") && endsWith(name, ".zip.part")) cutOff.push_back(name);
  }
  for (const auto& name : cutOff) {
    removeQuietly(places.backupDir + "/" + name);
    std::printf("[appdata] a backup cut off part way dropped: %s\n", name.c_str());
  }
}

}  // namespace

bool commit(const Places& places, const Pairs& moves, const std::string& markerPath,
            const std::string& markerText, const std::string& note, std::string& err,
            const Pairs& texts, const std::string& request) {
  if (!journalCanCarry(moves, markerPath, markerText, note, texts)) return false;
  if (!request.empty() && request != kImportRequest && request != kRestoreRequest) return false;
  // Every move lands on one carried name in the user folder, never beside it.
  const std::string userPrefix = places.userDir + "/";
  for (const auto& move : moves) {
    if (!startsWith(move.second, userPrefix.c_str()) ||
        !isCarriedName(move.second.substr(userPrefix.size()))) {
      return false;
    }
  }

  std::string journal = kJournalHeader;
  for (const auto& move : moves) journal += "M " + move.first + "\t" + move.second + "\n";
  if (!markerPath.empty()) journal += "K " + markerPath + "\t" + markerText + "\n";
  for (const auto& text : texts) journal += "K " + text.first + "\t" + text.second + "\n";
  if (!note.empty()) journal += "N " + note + "\n";
  if (!request.empty()) journal += "R " + request + "\n";
  journal += kCommitLine;

  makeDirs(places.stateDir);
  if (!writeText(journalPath(places), journal)) return false;
  return rollForward(places, err);
}

bool rollForward(const Places& places, std::string& err) {
  return carryOutJournal(places, err) == Rolled::done;
}

Rolled carryOutJournal(const Places& places, std::string& err) {
  const std::string journalFile = journalPath(places);
  std::string journal;
  const Read read = readWhole(journalFile, journal);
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
      int moved = 0;
      bool good = true;
      std::set<std::string> changedFolders;
      std::vector<std::string> requestsDone;
      forEachLine(journal, [&](const std::string& line) {
        if (startsWith(line, "M ")) {
          const std::size_t tab = line.find('\t', 2);
          const std::string source =
              line.substr(2, tab == std::string::npos ? std::string::npos : tab - 2);
          const std::string dest = tab == std::string::npos ? std::string() : line.substr(tab + 1);
          // Also for a move an earlier pass made: that pass may have ended
          // before it synced.
          noteChangedFolders(dest, changedFolders);
          const Presence there = presenceOf(source);
          if (there == Presence::unknown) {
            // Gone means made by an earlier pass; can't tell means not made.
            good = false;
            return;
          }
          if (there != Presence::file) return;
          const std::string folder = folderOf(dest);
          if (!folder.empty()) makeDirs(folder);
          std::error_code ec;
          fs::rename(source, dest, ec);
          if (ec) {
            good = false;
          } else {
            ++moved;
          }
        } else if (startsWith(line, "K ")) {
          const std::size_t tab = line.find('\t', 2);
          const std::string path =
              line.substr(2, tab == std::string::npos ? std::string::npos : tab - 2);
          const std::string text = tab == std::string::npos ? std::string() : line.substr(tab + 1);
          // A marker or release file not written is a change half made, like
          // a failed move: the journal stays and the next start writes it.
          const std::string folder = folderOf(path);
          if (!folder.empty()) makeDirs(folder);
          if (!writeText(path, text)) good = false;
        } else if (startsWith(line, "N ")) {
          err = line.substr(2);
        } else if (startsWith(line, "R ")) {
          // Only the two request files: a journal names nothing else to remove.
          const std::string request = line.substr(2);
          if (request == kImportRequest || request == kRestoreRequest) requestsDone.push_back(request);
        }
      });
      std::printf("[appdata] journal done: %d files put in place\n", moved);
      if (!good) return Rolled::failed;
      for (const auto& folder : changedFolders) syncDir(folder);
      // The request goes before the journal does: a request left behind by a
      // finished journal would be carried out again over what it brought.
      for (const auto& request : requestsDone) {
        std::error_code ec;
        fs::remove(inState(places, request.c_str()), ec);
        if (ec && presenceOf(inState(places, request.c_str())) != Presence::absent) {
          return Rolled::failed;
        }
      }
      if (!requestsDone.empty()) syncDir(places.stateDir);
      removeQuietly(journalFile);
      // The removal must be on disk before the staging folder goes or is
      // filled again: a journal that came back after a power cut would move
      // the next staging's unconfirmed files over newer saves.
      syncDir(places.stateDir);
    }
  }

  const Presence request = presenceOf(inState(places, kImportRequest));
  if (request == Presence::file) {
    // The waiting import keeps its staged files; what a cut-off restore left
    // unpacked is of no use to anyone.
    removeTreeQuietly(places.stagingDir + kRestoreFolder);
  } else if (request != Presence::unknown) {
    // When it can't be told whether an import waits, its staged files stay.
    dropStaging(places);
  }
  return Rolled::done;
}

std::string doImport(const Places& places) {
  sLeftBehind = 0;
  // The request stays until the change is committed (its journal removes it)
  // or the outcome below is reported.
  std::string request;
  if (readWhole(inState(places, kImportRequest), request) == Read::failed) {
    // Its code, choice and conflicts can't be known: it stays as it is.
    return "The move couldn't be carried out: its request can't be read. Nothing was changed; it "
           "is tried again at the next start.";
  }

  std::string code;
  std::string choice;
  std::set<std::string> conflicts;
  forEachLine(request, [&](const std::string& line) {
    if (startsWith(line, "from ")) {
      code = line.substr(5);
    } else if (startsWith(line, "use ")) {
      choice = line.substr(4);
    } else if (startsWith(line, "C ")) {
      conflicts.insert(line.substr(2));
    }
  });
  const bool useMoved = choice == "moved";

  const std::vector<std::string> staged = listUserFiles(places.stagingDir);
  if (staged.empty()) {
    consumeRequest(places, kImportRequest);
    return "The move found nothing to bring in. Nothing was changed.";
  }

  std::string err;
  const std::string name = backup(places, "before-move-from-" + code, err);
  if (name.empty()) {
    consumeRequest(places, kImportRequest);
    dropStaging(places);
    return "Nothing was moved: the backup that comes first couldn't be made (" + err +
           "). Free some space and import again.";
  }

  Pairs moves;
  Pairs notUsed;
  for (const auto& file : staged) {
    std::string stagedPath = places.stagingDir + "/" + file;
    const std::string userPath = places.userDir + "/" + file;
    if (file == "library.txt") {
      std::string source;
      const Library library =
          prepareLibrary(stagedPath, userPath, places.stagingDir + kPreparedLibrary, source);
      stagedPath = source;
      if (library == Library::unreadable) {
        // Nothing was changed: the request stays so the next start tries
        // again with the same staged files.
        return "Nothing was moved: a list of discs can't be read. It is tried again at the next "
               "start (the backup " + name + " stays).";
      }
      if (library == Library::failed) {
        consumeRequest(places, kImportRequest);
        dropStaging(places);
        return "Nothing was moved: the list of discs couldn't be prepared (the disk is full or a "
               "file can't be written). Free some space and import again.";
      }
      if (library == Library::skip) continue;
    }
    if (!useMoved && conflicts.count(file) != 0) {
      notUsed.emplace_back("Saves/" + file, stagedPath);
      continue;
    }
    if (isFile(userPath) && sha256File(userPath) == sha256File(stagedPath)) continue;
    moves.emplace_back(stagedPath, userPath);
  }

  if (!notUsed.empty()) {
    const std::string zip =
        places.backupDir + "/" +
        freeName(places.backupDir, "quillory-backup-" + stamp() + "-moved-from-" + code);
    if (!writeZip(zip, notUsed,
                  {{"quillory-backup.txt", "The moved files not used (this app's were kept).\n"}},
                  err)) {
      consumeRequest(places, kImportRequest);
      dropStaging(places);
      return "Nothing was moved: the files not used couldn't be kept in a backup (" + err + ").";
    }
  }

  Pairs texts;
  if (!places.releaseFile.empty() && isReleaseCode(code)) {
    const std::string folder = folderOf(places.releaseFile);
    if (!folder.empty()) makeDirs(folder);
    texts.emplace_back(places.releaseFile, code);
  }
  const std::string count = std::to_string(staged.size());
  const std::string markerText =
      std::to_string(static_cast<long long>(std::time(nullptr))) + " " + count;

  std::string unread;
  if (commit(places, moves, importedMarker(places, code), markerText, "", unread, texts,
             kImportRequest)) {
    return "Moved your Quillory (" + upperAscii(code) + ") saves and settings here (" + count +
           " files, each checked). What was here before is in the backup " + name + ".";
  }
  if (presenceOf(journalPath(places)) != Presence::absent) {
    return "The move didn't finish: it finishes at the next start. Your saves are safe in " + name +
           ".";
  }
  // No journal: nothing was moved and nothing will be, so the staged files go.
  consumeRequest(places, kImportRequest);
  dropStaging(places);
  return "Nothing was moved: the change couldn't be written down (the backup " + name + " stays).";
}

std::string doRestore(const Places& places) {
  setStep("restore");
  // The request stays until the change is committed or the outcome is reported.
  std::string name;
  if (readWhole(inState(places, kRestoreRequest), name) == Read::failed) {
    return "Nothing was restored: the request can't be read. It is tried again at the next start.";
  }

  const std::string zip = places.backupDir + "/" + name;
  const std::string problem = checkZip(zip, -1);
  if (!problem.empty()) {
    consumeRequest(places, kRestoreRequest);
    return "That backup is damaged (" + problem + "). Nothing was changed.";
  }

  std::string reason;
  const std::string safety = backup(places, "before-restore", reason);
  if (safety.empty()) {
    consumeRequest(places, kRestoreRequest);
    return "Nothing was restored: " + reason + ". Free some space and try again.";
  }

  const std::string unpackDir = places.stagingDir + kRestoreFolder;
  removeTreeQuietly(unpackDir);
  ZipDirectory directory;
  if (!readZipDirectory(zip, directory, reason)) {
    consumeRequest(places, kRestoreRequest);
    dropRestoreFiles(places);
    return "Nothing was restored: the backup couldn't be unpacked (" + reason + ").";
  }
  Pairs moves;
  std::set<std::string> unpackedInto;
  int leftOut = 0;
  for (const Entry& item : directory.entries) {
    if (!restorable(item.name)) {
      if (startsWith(item.name, "Saves/") && item.name.back() != '/') {
        std::printf("[appdata] restore: %s left out (its name can't be put in the user folder)\n",
                    readableName(item.name).c_str());
        ++leftOut;
      }
      continue;
    }
    const std::string rel = item.name.substr(6);
    const std::string unpacked = unpackDir + "/" + rel;
    if (!extractEntry(zip, directory, item.name, unpacked, nullptr, reason)) {
      consumeRequest(places, kRestoreRequest);
      dropRestoreFiles(places);
      return "Nothing was restored: the backup couldn't be unpacked (" + reason + ").";
    }
    moves.emplace_back(unpacked, places.userDir + "/" + rel);
    unpackedInto.insert(folderOf(unpacked));
  }
  // The journal names these files: their folder entries must be on disk
  // before it is, or a power cut could leave a journal whose sources are gone.
  for (const auto& folder : unpackedInto) syncDir(folder);

  std::string unread;
  if (commit(places, moves, "", "", "", unread, {}, kRestoreRequest)) {
    const std::string except =
        leftOut == 0 ? std::string()
                     : ", except " + std::to_string(leftOut) +
                           (leftOut == 1 ? " file whose name" : " files whose names") +
                           " can't be restored";
    return "Restored the backup from " + backupLabel(name) + except +
           ". What was there before is in " + safety + ".";
  }
  if (presenceOf(journalPath(places)) != Presence::absent)
    return "The restore didn't finish: it finishes at the next start.";
  consumeRequest(places, kRestoreRequest);
  dropRestoreFiles(places);
  return "Nothing was restored: the change couldn't be written down (what was there is also in " +
         safety + ").";
}

bool needsWork(const Places& places) {
  // A state file that can't be looked at may be work waiting: atStart says so.
  for (const std::string& file : {journalPath(places), inState(places, "restore.txt"),
                                  inState(places, "import.txt")}) {
    const Presence there = presenceOf(file);
    if (there == Presence::file || there == Presence::unknown) return true;
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(places.stagingDir, ec))) return true;
  return !isFile(inState(places, kFirstStartMarker)) && !listUserFiles(places.userDir).empty();
}

std::string atStart(const Places& places) {
  makeDirs(places.stateDir);
  std::string message;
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
  }
  dropCutOffBackups(places);

  const Presence restore = presenceOf(inState(places, "restore.txt"));
  const Presence import = presenceOf(inState(places, "import.txt"));
  if (restore == Presence::unknown || (restore != Presence::file && import == Presence::unknown)) {
    return "Quillory couldn't tell whether a change waits (its state folder can't be read). "
           "Nothing was changed; it is tried again at the next start.";
  }
  if (restore == Presence::file) {
    message = doRestore(places);
  } else if (import == Presence::file) {
    setStep("import");
    message = doImport(places);
  }

  const std::string marker = inState(places, kFirstStartMarker);
  const Presence markerThere = presenceOf(marker);
  if (markerThere == Presence::unknown) {
    // Whether the first start's backup was made can't be told: it waits.
    std::printf("[appdata] the first start's marker can't be looked at: its backup waits\n");
  } else if (markerThere != Presence::file) {
    if (listUserFiles(places.userDir).empty()) {
      writeText(marker, kNothingToBackUp);
    } else {
      setStep("backup");
      std::string reason;
      const std::string name = backup(places, "before-0.7.0", reason);
      setPercent(100);
      if (!name.empty()) {
        writeText(marker, name);
      } else {
        std::printf("[appdata] the first start's backup wasn't made: %s (tried again next start)\n",
                    reason.c_str());
        if (!message.empty()) message += "\n";
        message += "Quillory couldn't back up your saves before the update: " + reason +
                   ". Nothing was changed. Free some space; it tries again at the next start.";
      }
    }
  }
  return message;
}

}  // namespace appdata
