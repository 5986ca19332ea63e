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

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal.h"

namespace fs = std::filesystem;

namespace appdata {
namespace {

// A backup that couldn't be made calls for more space, unless the backup
// folder (or, while it doesn't exist, the folder that would hold it) can't be
// written at all: read-only, locked or not ours.
std::string backupAdvice(const Places& places) {
  std::string folder = places.backupDir;
  std::error_code ec;
  while (folder.size() > 1 && !fs::exists(folder, ec)) {
    const std::size_t slash = folder.rfind('/');
    folder = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
  }
  const bool unwritable = fs::is_directory(folder, ec) && access(folder.c_str(), W_OK | X_OK) != 0;
  return unwritable ? "Make the backup folder writable" : "Free some space";
}

// Journals name their files relative to the places ("@user/cards/a.gci"), so a
// change still finishes after the app's container moved. Journals of the
// first version hold absolute paths; they are still carried out.
const char kJournalHeader[] = "quillory-journal 2\n";
const char kJournalVersionPrefix[] = "quillory-journal ";
const int kJournalVersion = 2;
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

// ---- Places in the journal ----------------------------------------------------

struct Place {
  const char* tag;
  std::string path;
  bool folder;
};

std::vector<Place> journalPlaces(const Places& places) {
  return {{"@user", places.userDir, true},
          {"@backups", places.backupDir, true},
          {"@state", places.stateDir, true},
          {"@staging", places.stagingDir, true},
          {"@release", places.releaseFile, false}};
}

enum { kUser = 0, kBackups = 1, kState = 2, kStaging = 3, kRelease = 4 };

// The place `path` lies in (the deepest, should places nest), or -1; `rest`
// receives what follows the place's path: "" or "/" + a relative name.
int placeOf(const std::vector<Place>& all, const std::string& path, std::string& rest) {
  int best = -1;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& at = all[i].path;
    if (at.empty()) continue;
    const bool inside = path == at || (all[i].folder && path.size() > at.size() &&
                                       path.compare(0, at.size(), at) == 0 && path[at.size()] == '/');
    if (inside && (best < 0 || at.size() > all[static_cast<std::size_t>(best)].path.size())) {
      best = static_cast<int>(i);
      rest = path.substr(at.size());
    }
  }
  return best;
}

// "@staging/cards/a.gci" for a path in the staging folder; "" when the path
// lies in none of the places.
std::string placeField(const std::vector<Place>& all, const std::string& path) {
  std::string rest;
  const int at = placeOf(all, path, rest);
  return at < 0 ? std::string() : all[static_cast<std::size_t>(at)].tag + rest;
}

// The path a "@place/name" field names now; false for a place this app
// doesn't have (a release file named when there is none).
bool pathOfField(const std::vector<Place>& all, const std::string& field, std::string& path,
                 int& place) {
  const std::size_t slash = field.find('/');
  const std::string tag = field.substr(0, slash);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (tag != all[i].tag || all[i].path.empty()) continue;
    if (!all[i].folder && slash != std::string::npos) return false;
    path = all[i].path + (slash == std::string::npos ? std::string() : field.substr(slash));
    place = static_cast<int>(i);
    return true;
  }
  return false;
}

// The folder every place lies below ("/a/b" for "/a/b/Saves" and
// "/a/b/State"), compared by whole components.
std::string commonRoot(const std::vector<Place>& all) {
  std::string root;
  bool first = true;
  for (const Place& place : all) {
    if (place.path.empty()) continue;
    if (first) {
      root = folderOf(place.path);
      first = false;
    }
    while (!root.empty() && !(place.path.compare(0, root.size(), root) == 0 &&
                              place.path.size() > root.size() && place.path[root.size()] == '/')) {
      root = folderOf(root);
    }
  }
  return root;
}

// Absolute paths a journal of the first version holds, written for the places
// where they were, mapped onto the places where they are: the places' folder
// moved as a whole (an app's container path changes across updates and
// restores). Each path must be one place's path below one old folder, the
// same for every path, with the same name below the place; when no such
// folder, or more than one, fits every path, nothing is mapped and false is
// returned. Paths that all lie in the places already stay as they are.
bool mapOntoPlaces(const std::vector<Place>& all, const std::vector<std::string*>& fields,
                   std::vector<int>& placeOfField, bool& mapped) {
  placeOfField.assign(fields.size(), -1);
  bool allInside = true;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    std::string rest;
    placeOfField[f] = placeOf(all, *fields[f], rest);
    allInside = allInside && placeOfField[f] >= 0;
  }
  if (allInside) return true;

  const std::string root = commonRoot(all);
  // For each field: old folder -> the (place, name below it) readings.
  std::vector<std::map<std::string, std::vector<std::pair<int, std::string>>>> readings(fields.size());
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const std::string& old = *fields[f];
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].path.empty()) continue;
      const std::string tail = all[i].path.substr(root.size());  // "/Saves", "/Library/State"
      for (std::size_t at = old.find(tail); at != std::string::npos; at = old.find(tail, at + 1)) {
        const std::size_t end = at + tail.size();
        const bool whole = end == old.size() || (all[i].folder && old[end] == '/');
        if (!whole) continue;
        readings[f][old.substr(0, at)].emplace_back(static_cast<int>(i), old.substr(end));
      }
    }
  }
  std::string chosen;
  int fitting = 0;
  for (const auto& candidate : readings.empty() ? decltype(readings)::value_type() : readings[0]) {
    bool fits = true;
    for (const auto& field : readings) {
      const auto it = field.find(candidate.first);
      if (it == field.end() || it->second.size() != 1) {
        fits = false;
        break;
      }
    }
    if (fits) {
      chosen = candidate.first;
      ++fitting;
    }
  }
  if (fitting != 1) return false;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const auto& reading = readings[f].at(chosen).front();
    *fields[f] = all[static_cast<std::size_t>(reading.first)].path + reading.second;
    placeOfField[f] = reading.first;
  }
  mapped = true;
  std::printf("[appdata] journal: its folders moved from %s to %s\n", chosen.c_str(), root.c_str());
  return true;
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


bool pointsIntoOldApp(const std::string& line) {
  return startsWith(line, "~/") || line.find("/Containers/Data/Application/") != std::string::npos;
}

enum class Library { bringIn, skip, failed, unreadable };

// Calls `each` with every entry of a disc list: its lines, without a
// byte-order mark at the start of the list or a carriage return at the end
// of a line, so that lists written on other systems filter and merge as the
// same entries.
template <typename Each>
void forEachEntry(const std::string& list, Each each) {
  static const char kByteOrderMark[] = "\xEF\xBB\xBF";
  const bool marked = list.compare(0, 3, kByteOrderMark) == 0;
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

// A backup entry the restore brings back: a file under "Saves/" with a name
// that can be carried. A folder entry ("Saves/x/") carries no file of its own.
bool restorable(const std::string& name) {
  if (!startsWith(name, "Saves/") || name.back() == '/') return false;
  return isCarriedName(name.substr(6));
}

// Why the file at `userPath` must stay as it is although a change would
// replace it: the backup made before the change doesn't hold it (too large,
// not a plain file, or unreadable). Empty when nothing stands there or the
// backup holds it.
//
// Where names fold, the change may spell a file otherwise than the user
// folder, and so the backup, does: the file is then known by its identity.
struct HeldIdentities {
  bool built = false;
  std::set<std::pair<std::uint64_t, std::uint64_t>> files;
};

std::string notInBackup(const BackupMade& before, const std::string& name,
                        const std::string& userPath, const std::string& userDir,
                        HeldIdentities& identities) {
  struct stat info;
  if (::lstat(userPath.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string();
    return "it can't be read";
  }
  if (holds(before, name)) return std::string();
  if (!identities.built) {
    for (const std::string& held : before.held) {
      struct stat heldInfo;
      if (::lstat((userDir + "/" + held).c_str(), &heldInfo) == 0) {
        identities.files.emplace(static_cast<std::uint64_t>(heldInfo.st_dev),
                                 static_cast<std::uint64_t>(heldInfo.st_ino));
      }
    }
    identities.built = true;
  }
  if (S_ISREG(info.st_mode) &&
      identities.files.count({static_cast<std::uint64_t>(info.st_dev),
                              static_cast<std::uint64_t>(info.st_ino)}) != 0) {
    return std::string();
  }
  for (const std::string& large : before.tooLarge) {
    if (large == name) return "over 256 MiB, too large for a backup";
  }
  if (S_ISDIR(info.st_mode)) return "a folder";
  if (S_ISLNK(info.st_mode)) return "a link";
  return "not a plain file";
}

// Whether the staged `file` is the disc list, under whatever spelling the
// staging folder's file system takes for "library.txt".
bool isDiscList(const Places& places, const std::string& file) {
  if (file == "library.txt") return true;
  return file.find('/') == std::string::npos &&
         sameFile(places.stagingDir + "/" + file, places.stagingDir + "/library.txt");
}

bool sameContent(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  if (!isFile(a) || !isFile(b) || fs::file_size(a, ec1) != fs::file_size(b, ec2) || ec1 || ec2) {
    return false;
  }
  const std::string digest = sha256File(a);
  return !digest.empty() && digest == sha256File(b);
}

// " Kept your own a (why), b (why): no backup could hold them, so " + rest + "."
std::string keptSentence(const std::vector<std::string>& kept, const std::string& one,
                         const std::string& many) {
  if (kept.empty()) return std::string();
  std::string text = " Kept your own ";
  for (std::size_t i = 0; i < kept.size(); ++i) text += (i == 0 ? "" : ", ") + kept[i];
  return text + ": no backup could hold " + (kept.size() == 1 ? "it" : "them") + ", so " +
         (kept.size() == 1 ? one : many) + ".";
}

// The first place below the user folder that can't take its file, as the
// reason naming it; empty when all can. `from` is where the files come from.
std::string unfitDestination(const Places& places, const std::string& from,
                             const std::vector<std::string>& names) {
  std::uint64_t device = 0;
  if (!deviceOf(from, device)) return "the staging folder can't be read";
  for (const std::string& name : names) {
    std::string problem = destinationProblem(places.userDir, name, device);
    if (!problem.empty()) return problem;
  }
  return std::string();
}

// The names in the user folder that `moves` put files at.
std::vector<std::string> movedNames(const Places& places, const Pairs& moves) {
  std::vector<std::string> names;
  for (const auto& move : moves) names.push_back(move.second.substr(places.userDir.size() + 1));
  return names;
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

// One line of a journal, its paths as they are now.
struct Step {
  char kind;           // 'M' move, 'K' text file, 'N' note, 'R' request done
  std::string first;   // the source, or the text file's path
  std::string second;  // the destination, the text, or the note
};

// Reads a complete journal's lines into steps, each path resolved onto the
// places as they are now. `elsewhere` when its paths can't be found there,
// `newer` when a later version of the library wrote it.
Rolled readSteps(const Places& places, const std::string& journal, std::vector<Step>& steps) {
  const std::string firstLine = journal.substr(0, journal.find('\n'));
  int version = 1;
  if (startsWith(firstLine, kJournalVersionPrefix)) {
    const std::string number = firstLine.substr(sizeof kJournalVersionPrefix - 1);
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
      steps.push_back({line[0], line.substr(2, tab == std::string::npos ? std::string::npos : tab - 2),
                       tab == std::string::npos ? std::string() : line.substr(tab + 1)});
    } else if (startsWith(line, "N ") || startsWith(line, "R ")) {
      steps.push_back({line[0], std::string(), line.substr(2)});
    }
  });

  const std::vector<Place> all = journalPlaces(places);
  // A move goes from the staging folder into the user folder; a text file
  // lies in the state folder or is the release file.
  auto fits = [](char kind, int which, int place) {
    return kind == 'M' ? place == (which == 0 ? kStaging : kUser)
                       : place == kState || place == kRelease;
  };
  std::vector<std::string*> absolute;  // fields written as absolute paths
  std::vector<std::pair<char, int>> roleOf;  // per field in `absolute`: line kind, which field
  bool known = true;
  for (Step& step : steps) {
    if (step.kind != 'M' && step.kind != 'K') continue;
    for (int which = 0; which < (step.kind == 'M' ? 2 : 1); ++which) {
      std::string& field = which == 0 ? step.first : step.second;
      if (version >= 2 && startsWith(field, "@")) {
        std::string path;
        int place = -1;
        if (!pathOfField(all, field, path, place)) {
          known = false;
          continue;
        }
        if (!fits(step.kind, which, place)) known = false;
        field = path;
      } else {
        absolute.push_back(&field);
        roleOf.emplace_back(step.kind, which);
      }
    }
  }
  bool mapped = false;
  std::vector<int> placeOfField;
  if (known && !absolute.empty()) known = mapOntoPlaces(all, absolute, placeOfField, mapped);
  // Paths that had to be mapped must each land in the place of their role,
  // or the mapping guessed wrong.
  for (std::size_t f = 0; known && mapped && f < absolute.size(); ++f) {
    known = fits(roleOf[f].first, roleOf[f].second, placeOfField[f]);
  }
  if (!known) {
    std::printf("[appdata] the journal names folders that aren't where they were: it is kept\n");
    return Rolled::elsewhere;
  }
  return Rolled::done;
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

  // Every path is written relative to its place; one that lies in no place
  // couldn't be found again after the places moved, so the change is refused.
  const std::vector<Place> all = journalPlaces(places);
  std::string journal = kJournalHeader;
  auto line = [&](const char* kind, const std::string& path, const std::string& second) {
    const std::string field = placeField(all, path);
    if (field.empty()) return false;
    journal += kind + field + "\t" + second + "\n";
    return true;
  };
  for (const auto& move : moves) {
    const std::string dest = placeField(all, move.second);
    if (dest.empty() || !line("M ", move.first, dest)) return false;
  }
  if (!markerPath.empty() && !line("K ", markerPath, markerText)) return false;
  for (const auto& text : texts) {
    if (!line("K ", text.first, text.second)) return false;
  }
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
      std::vector<Step> steps;
      const Rolled readable = readSteps(places, journal, steps);
      if (readable != Rolled::done) return readable;
      int moved = 0;
      bool good = true;
      std::set<std::string> changedFolders;
      std::vector<std::string> requestsDone;
      for (const Step& step : steps) {
        if (step.kind == 'M') {
          const std::string& source = step.first;
          const std::string& dest = step.second;
          // Also for a move an earlier pass made: that pass may have ended
          // before it synced.
          noteChangedFolders(dest, changedFolders);
          const Presence there = presenceOf(source);
          if (there == Presence::unknown) {
            // Gone means made by an earlier pass; can't tell means not made.
            good = false;
            continue;
          }
          if (there != Presence::file) continue;
          const std::string folder = folderOf(dest);
          if (!folder.empty()) makeDirs(folder);
          std::error_code ec;
          fs::rename(source, dest, ec);
          if (ec) {
            good = false;
          } else {
            ++moved;
          }
        } else if (step.kind == 'K') {
          // A marker or release file not written is a change half made, like
          // a failed move: the journal stays and the next start writes it.
          const std::string folder = folderOf(step.first);
          if (!folder.empty()) makeDirs(folder);
          if (!writeText(step.first, step.second)) good = false;
        } else if (step.kind == 'N') {
          err = step.second;
        } else if (step.kind == 'R') {
          // Only the two request files: a journal names nothing else to remove.
          if (step.second == kImportRequest || step.second == kRestoreRequest) {
            requestsDone.push_back(step.second);
          }
        }
      }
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
  // The "C " lines name the files that differed at staging; they are not
  // what decides (see below).
  forEachLine(request, [&](const std::string& line) {
    if (startsWith(line, "from ")) {
      code = line.substr(5);
    } else if (startsWith(line, "use ")) {
      choice = line.substr(4);
    }
  });
  const bool useMoved = choice == "moved";

  std::vector<std::string> staged;
  std::string err;
  if (!listAllUserFiles(places.stagingDir, staged, err)) {
    consumeRequest(places, kImportRequest);
    dropStaging(places);
    return "Nothing was moved: the staged files couldn't all be read (" + err +
           "). Import the move file again.";
  }
  if (staged.empty()) {
    consumeRequest(places, kImportRequest);
    return "The move found nothing to bring in. Nothing was changed.";
  }
  // The user folder may have changed since staging: a place that can't take
  // its file now stops the import before anything is made or moved.
  std::string unfit = unfitDestination(places, places.stagingDir, staged);
  if (!unfit.empty()) {
    consumeRequest(places, kImportRequest);
    dropStaging(places);
    return "Nothing was moved: " + unfit + ".";
  }

  BackupMade before;
  if (!backupUserFolder(places, "before-move-from-" + code, before, err)) {
    consumeRequest(places, kImportRequest);
    dropStaging(places);
    if (before.unreadable) {
      return "Nothing was moved: the backup that comes first couldn't be made (" + err +
             "). Import again once every file there can be read.";
    }
    return "Nothing was moved: the backup that comes first couldn't be made (" + err + "). " +
           backupAdvice(places) + " and import again.";
  }
  const std::string& name = before.name;

  Pairs moves;
  Pairs notUsed;
  std::vector<std::string> keptMine;  // "name (why)": not replaced, as the backup lacks them
  HeldIdentities heldIdentities;
  for (const auto& file : staged) {
    std::string stagedPath = places.stagingDir + "/" + file;
    const std::string userPath = places.userDir + "/" + file;
    const bool discList = isDiscList(places, file);
    if (discList) {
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
    // "Mine" keeps every file of this app's that differs now, when the import
    // is carried out: what differed at staging may have changed since (a
    // restore in between), so the names recorded then decide nothing.
    if (!useMoved && !discList && isFile(userPath) &&
        !sameContent(userPath, stagedPath)) {
      notUsed.emplace_back("Saves/" + file, stagedPath);
      continue;
    }
    // A file is replaced only when the backup just made holds it.
    const std::string why = notInBackup(before, file, userPath, places.userDir, heldIdentities);
    if (!why.empty()) {
      if (!sameContent(userPath, stagedPath)) {
        notUsed.emplace_back("Saves/" + file, stagedPath);
        keptMine.push_back(file + " (" + why + ")");
      }
      continue;
    }
    if (isFile(userPath) && sha256File(userPath) == sha256File(stagedPath)) continue;
    moves.emplace_back(stagedPath, userPath);
  }

  std::string notUsedName;
  if (!notUsed.empty()) {
    notUsedName = freeName(places.backupDir, "quillory-backup-" + stamp() + "-moved-from-" + code);
    const std::string zip = places.backupDir + "/" + notUsedName;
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

  unfit = unfitDestination(places, places.stagingDir, movedNames(places, moves));
  if (!unfit.empty()) {
    consumeRequest(places, kImportRequest);
    dropStaging(places);
    return "Nothing was moved: " + unfit + " (the backup " + name + " stays).";
  }
  std::string unread;
  if (commit(places, moves, importedMarker(places, code), markerText, "", unread, texts,
             kImportRequest)) {
    return "Moved your Quillory (" + upperAscii(code) + ") saves and settings here (" + count +
           " files, each checked). What was here before is in the backup " + name + "." +
           keptSentence(keptMine, "the moved version is in the backup " + notUsedName + " instead",
                        "the moved versions are in the backup " + notUsedName + " instead");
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
  BackupMade safetyMade;
  if (!backupUserFolder(places, "before-restore", safetyMade, reason)) {
    consumeRequest(places, kRestoreRequest);
    if (safetyMade.unreadable) {
      return "Nothing was restored: what is there now couldn't be backed up first (" + reason +
             "). Try again once every file there can be read.";
    }
    return "Nothing was restored: " + reason + ". " + backupAdvice(places) + " and try again.";
  }
  const std::string& safety = safetyMade.name;

  const std::string unpackDir = places.stagingDir + kRestoreFolder;
  removeTreeQuietly(unpackDir);
  ZipDirectory directory;
  if (!readZipDirectory(zip, directory, reason)) {
    consumeRequest(places, kRestoreRequest);
    dropRestoreFiles(places);
    return "Nothing was restored: the backup couldn't be unpacked (" + reason + ").";
  }
  std::vector<std::string> restored;
  for (std::size_t i = 0; i < directory.count(); ++i) {
    const Entry item = directory.entryAt(i);
    if (restorable(item.name)) restored.push_back(item.name.substr(6));
  }
  // A place that can't take its file (a folder now, or a link or a file on
  // the way) stops the restore before anything is unpacked or moved.
  std::string unfit = unfitDestination(places, unpackDir, restored);
  if (!unfit.empty()) {
    consumeRequest(places, kRestoreRequest);
    dropRestoreFiles(places);
    return "Nothing was restored: " + unfit + " (what was there is also in " + safety + ").";
  }
  Pairs moves;
  std::set<std::string> unpackedInto;
  int leftOut = 0;
  std::vector<std::string> keptMine;
  HeldIdentities heldIdentities;
  for (std::size_t i = 0; i < directory.count(); ++i) {
    const Entry item = directory.entryAt(i);
    if (!restorable(item.name)) {
      if (startsWith(item.name, "Saves/") && item.name.back() != '/') {
        std::printf("[appdata] restore: %s left out (its name can't be put in the user folder)\n",
                    readableName(item.name).c_str());
        ++leftOut;
      }
      continue;
    }
    const std::string rel = item.name.substr(6);
    // What the safety backup doesn't hold is never replaced.
    const std::string why =
        notInBackup(safetyMade, rel, places.userDir + "/" + rel, places.userDir, heldIdentities);
    if (!why.empty()) {
      keptMine.push_back(rel + " (" + why + ")");
      continue;
    }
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

  unfit = unfitDestination(places, unpackDir, restored);
  if (!unfit.empty()) {
    consumeRequest(places, kRestoreRequest);
    dropRestoreFiles(places);
    return "Nothing was restored: " + unfit + " (what was there is also in " + safety + ").";
  }
  std::string unread;
  if (commit(places, moves, "", "", "", unread, {}, kRestoreRequest)) {
    const std::string except =
        leftOut == 0 ? std::string()
                     : ", except " + std::to_string(leftOut) +
                           (leftOut == 1 ? " file whose name" : " files whose names") +
                           " can't be restored";
    return "Restored the backup from " + backupLabel(name) + except +
           ". What was there before is in " + safety + "." +
           keptSentence(keptMine, "the restored backup's version was not used",
                        "the restored backup's versions were not used");
  }
  if (presenceOf(journalPath(places)) != Presence::absent)
    return "The restore didn't finish: it finishes at the next start.";
  consumeRequest(places, kRestoreRequest);
  dropRestoreFiles(places);
  return "Nothing was restored: the change couldn't be written down (what was there is also in " +
         safety + ").";
}

bool needsWork(const Places& places) {
  // The start then says what is wrong with them.
  if (!overlappingPlaces(places).empty()) return true;
  // A state file that can't be looked at may be work waiting: atStart says so.
  for (const std::string& file : {journalPath(places), inState(places, "restore.txt"),
                                  inState(places, "import.txt")}) {
    const Presence there = presenceOf(file);
    if (there == Presence::file || there == Presence::unknown) return true;
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(places.stagingDir, ec))) return true;
  // The first start writes its marker even when there is nothing to back up
  // (and tries its backup of a folder that can't be read whole).
  if (!isFile(inState(places, kFirstStartMarker))) return true;
  // A backup cut off part way is removed.
  for (fs::directory_iterator it(places.backupDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (startsWith(name, "quillory-backup-") && endsWith(name, ".zip.part")) return true;
  }
  return false;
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
    reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    return reason + "; nothing was changed. The start-up work is tried again at the next start.";
  }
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
    case Rolled::elsewhere:
      return "A change to your data couldn't finish: it was written down for folders that are no "
             "longer where they were. It is kept, and nothing else was changed at this start.";
    case Rolled::newer:
      return "A change to your data couldn't finish: a newer Quillory wrote it down. It is kept, "
             "and nothing else was changed at this start.";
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
    std::vector<std::string> present;
    std::string unread;
    if (listAllUserFiles(places.userDir, present, unread) && present.empty()) {
      writeText(marker, kNothingToBackUp);
    } else {
      setStep("backup");
      std::string reason;
      BackupMade made;
      backupUserFolder(places, "before-0.7.0", made, reason);
      setPercent(100);
      if (!made.name.empty()) {
        writeText(marker, made.name);
      } else {
        std::printf("[appdata] the first start's backup wasn't made: %s (tried again next start)\n",
                    reason.c_str());
        if (!message.empty()) message += "\n";
        message += "Quillory couldn't back up your saves before the update: " + reason +
                   (made.unreadable ? ". Nothing was changed; it tries again at the next start."
                                    : ". Nothing was changed. " + backupAdvice(places) +
                                          "; it tries again at the next start.");
      }
    }
  }
  return message;
}

}  // namespace appdata
