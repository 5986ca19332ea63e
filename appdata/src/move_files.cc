// Move files: writing them, judging what arrives in them, staging a picked
// one, and recording import and restore requests for the next start.
#include "internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace appdata {

namespace {

const char kManifestName[] = "quillory-move.txt";
const char kSavesPrefix[] = "Saves/";
// What staging accepted, beside the staged files; its top name begins with
// ".quillory-", which no listing of user files takes, so no import brings it in.
const char kStagedRecord[] = "/.quillory-staged.txt";
// Far above any real list: a zip holds at most 65,535 entries, and a line is
// a digest, a size and a name.
const std::uint32_t kLargestManifest = 64u << 20;
// The import reads the disc list whole to filter and merge it. A list names
// a few hundred discs at most, a path a line: thousands of times that is
// still far below this.
const std::uint32_t kLargestDiscList = 4u << 20;
const char kDiscList[] = "library.txt";

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// One or more decimal digits whose value fits 64 bits; nothing else.
bool parseSize(const std::string& text, std::uint64_t& size) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  size = value;
  return true;
}

struct Listed {
  std::string digest;
  std::uint64_t size = 0;
};

// True when the user's file at `path` isn't the listed one: a size that
// differs settles it without reading the file.
bool differsFrom(const std::string& path, const Listed& listed) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size != listed.size) return true;
  return sha256File(path) != listed.digest;
}

// Syncs the file at `path`; false when it can't be opened or synced.
bool syncPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool synced = syncFd(fd);
  ::close(fd);
  return synced;
}

// Files the receiving app keeps for itself and never takes from another install.
bool leftOutOfMove(const std::string& name) {
  return skipped(name) || startsWith(name, "flight_record") || startsWith(name, "memory_record") ||
         name == "imgui.ini";
}

// The staged move as a request names it, without the user's choice.
std::string stagedRecord(const Staged& staged) {
  std::string text = "from " + staged.code + "\nfiles " + std::to_string(staged.fileCount) + "\n";
  for (const std::string& name : staged.conflicts) text += "C " + name + "\n";
  return text;
}

// The names the rules compare with: whole top-level names, then prefixes of
// the first component.
const char* const kRuleNames[] = {"settings.txt", "library.txt", "imgui.ini", "vnt_disc",
                                  "art_cache",    "pack_cache",  "remake_music", "remake",
                                  "cache"};
const char* const kRulePrefixes[] = {"flight_record", "memory_record", "dawn_cache.db",
                                     "pipeline_cache.db", ".quillory-"};

using Identity = std::pair<std::uint64_t, std::uint64_t>;

bool identityOf(const std::string& path, Identity& identity) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return false;
  identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool holdsNonAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// Which rule a spelling stands for, as the staging folder's file system
// answers it. Where names fold ("SETTINGS.TXT", a decomposed "e" with its
// accent, a Kelvin sign for "k"), every rule that names a file applies to
// whatever spelling that file system takes for it; where they don't, nothing
// changes. Empty files named as the rules name things lie in a hidden folder
// of the staging folder while it is filled; a spelling stands for a rule's
// name when it finds that rule's file.
class RuleSpellings {
 public:
  explicit RuleSpellings(const std::string& stagingDir) : probe_(stagingDir + "/.quillory-names") {
    makeDirs(probe_);
    auto make = [this](const char* rule) {
      const std::string path = probe_ + "/" + rule;
      std::FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr) return false;
      std::fclose(file);
      Identity identity;
      if (!identityOf(path, identity)) return false;
      byIdentity_[identity] = rule;
      return true;
    };
    ready_ = true;
    for (const char* rule : kRuleNames) ready_ = make(rule) && ready_;
    for (const char* rule : kRulePrefixes) ready_ = make(rule) && ready_;
    foldsCase_ = ready_ && sameFile(probe_ + "/SETTINGS.TXT", probe_ + "/settings.txt");
  }
  ~RuleSpellings() {
    std::error_code ec;
    fs::remove_all(probe_, ec);
  }
  RuleSpellings(const RuleSpellings&) = delete;
  RuleSpellings& operator=(const RuleSpellings&) = delete;

  bool ready() const { return ready_; }

  // `name` with its first component spelled as the rule it stands for, if any.
  std::string spelled(const std::string& name) {
    const std::size_t slash = name.find('/');
    const std::string top = name.substr(0, slash);
    auto known = known_.find(top);
    if (known == known_.end()) known = known_.emplace(top, ruleSpelling(top)).first;
    return slash == std::string::npos ? known->second : known->second + name.substr(slash);
  }

  // Left out of a move under any spelling the file system takes for a rule.
  bool leftOut(const std::string& name) {
    if (leftOutOfMove(spelled(name))) return true;
    // The one rule on the end of a name: "X.PART" is "x.part" where case folds.
    return foldsCase_ && endsWith(lowerAscii(name), ".part");
  }

 private:
  std::string ruleSpelling(const std::string& top) {
    for (const char* rule : kRuleNames) {
      if (top == rule) return top;
    }
    Identity identity;
    if (identityOf(probe_ + "/" + top, identity)) {
      const auto rule = byIdentity_.find(identity);
      if (rule != byIdentity_.end()) return rule->second;
    }
    // A prefix spelled otherwise: only ASCII letters of another case, or
    // characters that fold to ASCII (at most three bytes each), can do it.
    const bool nonAscii = holdsNonAscii(top);
    for (const char* prefix : kRulePrefixes) {
      const std::size_t length = std::char_traits<char>::length(prefix);
      if (!nonAscii && !(foldsCase_ && lowerAscii(top.substr(0, length)) == prefix)) continue;
      const std::size_t longest = std::min(top.size(), 3 * length);
      for (std::size_t k = length; k <= longest; ++k) {
        if (k < top.size() && (static_cast<unsigned char>(top[k]) & 0xc0) == 0x80) continue;
        if (!identityOf(probe_ + "/" + top.substr(0, k), identity)) continue;
        const auto rule = byIdentity_.find(identity);
        if (rule != byIdentity_.end() && rule->second == prefix) return prefix + top.substr(k);
      }
    }
    return top;
  }

  std::string probe_;
  bool ready_ = false;
  bool foldsCase_ = false;
  std::map<Identity, std::string> byIdentity_;
  std::map<std::string, std::string> known_;
};

// Why the staging path of `name` is taken already: an earlier name of the
// move that the file system takes as the same, or that needs one of its
// folders to be a file. The staging folder started empty, so only the move's
// own names can stand there.
std::string clashReason(const std::string& stagingDir, const std::vector<std::string>& earlier,
                        const std::string& name) {
  // The first part of the way that stands: the whole path, or a file on it.
  std::string blocking;
  for (std::size_t end = name.find('/');; end = name.find('/', end + 1)) {
    const std::string path = stagingDir + "/" + name.substr(0, end);
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && (end == std::string::npos || !S_ISDIR(info.st_mode))) {
      blocking = path;
      break;
    }
    if (end == std::string::npos) break;
  }
  Identity wanted;
  if (!blocking.empty() && identityOf(blocking, wanted)) {
    const bool whole = blocking.size() == stagingDir.size() + 1 + name.size();
    for (const std::string& other : earlier) {
      for (std::size_t end = other.find('/');; end = other.find('/', end + 1)) {
        Identity identity;
        if (identityOf(stagingDir + "/" + other.substr(0, end), identity) && identity == wanted) {
          if (whole && end == std::string::npos) {
            return "the move file has " + other + " and " + name +
                   ", which are one name on this device";
          }
          return "the move file has " + other + " and " + name + ", which need " +
                 (whole ? name : blocking.substr(stagingDir.size() + 1)) +
                 " to be a file and a folder at once";
        }
        if (end == std::string::npos) break;
      }
    }
  }
  return "the move file names " + name + " twice";
}


}  // namespace

bool writeMoveArchive(const std::string& userDir, const std::string& code, const std::string& zip,
                      std::int32_t* count, std::string& err) {
  std::string manifest = std::string("quillory-move 1\nfrom ") + code + "\n";
  std::vector<std::string> names;
  // A move file that left part of the folder behind would say it holds it all.
  if (!listAllUserFiles(userDir, names, err)) return false;

  // Checked before anything is read: such a move file would be refused whole
  // when staged, so it is better never made.
  for (const std::string& name : names) {
    const std::string reason = uncarriedNameReason(name);
    if (!reason.empty()) {
      err = reason;
      return false;
    }
  }

  // Each file is read once: its digest is taken as it is copied, and the
  // list, whose length is known from the sizes alone (a digest is always 64
  // digits), is written into the place kept for it at the front.
  const std::string head = manifest;
  std::vector<ZipSource> files;
  files.reserve(names.size());
  std::size_t manifestSize = head.size();
  for (const std::string& name : names) {
    const std::string path = userDir + "/" + name;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
      err = "couldn't read " + name;
      return false;
    }
    manifestSize += 64 + 1 + std::to_string(size).size() + 1 + name.size() + 1;
    files.push_back(ZipSource{kSavesPrefix + name, path, size, name});
  }
  LateEntry list;
  list.name = kManifestName;
  list.size = manifestSize;
  list.make = [&head, &names, &files](const std::vector<std::string>& digests) {
    std::string text = head;
    for (std::size_t i = 0; i < names.size(); ++i) {
      text += digests[i] + " " + std::to_string(files[i].size) + " " + names[i] + "\n";
    }
    return text;
  };

  if (count != nullptr) *count = static_cast<std::int32_t>(files.size());
  std::vector<std::string> digests;
  return writeZipOf(zip, files, {}, &list, &digests, err);
}

std::string checkContent(const std::string& name, const std::string& path) {
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }

  if (endsWith(lower, ".gci")) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size < 64 || (size - 64) % 8192 != 0) return name + " isn't a whole memory card file";
    unsigned char head[4] = {0, 0, 0, 0};
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
      const std::size_t got = std::fread(head, 1, sizeof head, file);
      (void)got;  // a short read leaves zeros, which fail the test below
      std::fclose(file);
    }
    if (head[0] == 'Q' && head[1] == '7' && head[2] == 'V') return std::string();
    return name + " isn't a Vantrel save";
  }

  if (name == "settings.txt") {
    std::string text;
    if (!readText(path, text)) return "settings.txt can't be read";
    std::size_t start = 0;
    while (true) {
      const std::size_t lineEnd = text.find('\n', start);
      std::string line = text.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      const std::size_t equals = line.find('=');
      const bool fine = line.empty() || line[0] == '#' || (equals != std::string::npos && equals > 0);
      if (!fine) return "settings.txt has a line that isn't a setting";
      if (lineEnd == std::string::npos) break;
      start = lineEnd + 1;
    }
  }
  return std::string();
}

void dropStaging(const Places& places) {
  const std::string overlap = overlappingPlaces(places);
  if (!overlap.empty()) {
    // Removing it would remove another folder with it.
    std::printf("[appdata] the staging folder stays: %s\n", overlap.c_str());
    std::fflush(stdout);
    return;
  }
  // Another operation's staged or unpacked files are not ours to remove.
  const WorkLock lock(places);
  if (!lock.held()) return;
  std::error_code ec;
  fs::remove_all(places.stagingDir, ec);
}

bool stageImport(const Places& places, const std::string& moveFile, Staged& staged, std::string& err) {
  staged = Staged();
  const std::string overlap = overlappingPlaces(places);
  if (!overlap.empty()) {
    err = overlap;
    return false;
  }
  const WorkLock lock(places);
  if (!lock.held()) {
    err = lock.reason();
    return false;
  }
  // A journal still waiting to be finished moves its files out of the staging
  // folder; emptying that folder now would leave its change half made.
  const Presence journal = presenceOf(places.stateDir + "/journal.txt");
  if (journal == Presence::unknown) {
    err = "the state folder can't be read, so it can't be told whether a change is waiting";
    return false;
  }
  if (journal == Presence::file) {
    err = "a change to your data hasn't finished yet (it is tried again at the next start)";
    return false;
  }
  // A waiting import request was made for the staged files about to go: left
  // behind, it would bring in this move's files under its own release and
  // choice at the next start. It goes first, for good.
  const std::string waiting = places.stateDir + "/import.txt";
  std::error_code ec;
  if (fs::remove(waiting, ec)) {
    syncDir(places.stateDir);
  } else if (ec && isFile(waiting)) {
    err = "the import waiting for the next start can't be withdrawn";
    return false;
  }
  dropStaging(places);

  // The directory is read once for the manifest, the entry check and every
  // file, so staging costs the same per file however many the move holds.
  ZipDirectory directory;
  std::string manifest;
  std::string why;
  if (!readZipDirectory(moveFile, directory, why)) {
    err = "this isn't a Quillory move file (" + why + ")";
    return false;
  }
  // The list is the one entry read into memory: a hostile one recording
  // gigabytes must not get that far.
  const auto manifestEntry = directory.firstByName.find(kManifestName);
  if (manifestEntry != directory.firstByName.end() &&
      directory.entries[manifestEntry->second].size > kLargestManifest) {
    err = "this isn't a Quillory move file (its list of files is too big)";
    return false;
  }
  if (!extractEntry(moveFile, directory, kManifestName, std::string(), &manifest, why)) {
    err = "this isn't a Quillory move file (" + why + ")";
    return false;
  }

  // Lines split at "\n" only; the piece after the last "\n" is a line too.
  std::size_t next = 0;
  auto readLine = [&manifest, &next](std::string& line) {
    if (next > manifest.size()) return false;
    const std::size_t lineEnd = manifest.find('\n', next);
    const std::size_t stop = lineEnd == std::string::npos ? manifest.size() : lineEnd;
    line = manifest.substr(next, stop - next);
    next = stop + 1;
    return true;
  };

  std::string line;
  if (!readLine(line) || line != "quillory-move 1") {
    err = "this move file is from a newer Quillory";
    return false;
  }
  if (readLine(line) && startsWith(line, "from ")) staged.code = line.substr(5);
  if (staged.code != "jp" && staged.code != "eu" && staged.code != "us") {
    err = "this move file doesn't say which app it came from";
    return false;
  }

  // Ordered by unsigned byte value, so conflicts come out in that order too.
  std::map<std::string, Listed> listed;
  while (readLine(line)) {
    const std::size_t firstBlank = line.find(' ');
    if (firstBlank == std::string::npos) continue;
    const std::size_t secondBlank = line.find(' ', firstBlank + 1);
    if (secondBlank == std::string::npos) continue;
    const std::string name = line.substr(secondBlank + 1);
    // A name that isn't the one spelling of its place would slip past every
    // rule that compares names ("./settings.txt" past the settings check).
    const NameFault fault = nameFault(name);
    if (fault == NameFault::leavesFolder) {
      err = "the move file names a file outside Quillory's folder";
      return false;
    }
    if (fault != NameFault::none) {
      err = "the move file names a file Quillory can't take";
      return false;
    }
    Listed entry;
    entry.digest = line.substr(0, firstBlank);
    // Our writer always gives a plain decimal size; anything else means the
    // list itself was damaged, so none of it is trusted.
    if (!parseSize(line.substr(firstBlank + 1, secondBlank - firstBlank - 1), entry.size)) {
      err = "the move file's list of files is damaged";
      return false;
    }
    listed[name] = entry;
  }

  for (const Entry& item : directory.entries) {
    if (item.name == kManifestName) continue;
    if (startsWith(item.name, kSavesPrefix) && listed.count(item.name.substr(sizeof kSavesPrefix - 1)) != 0) continue;
    err = "the move file has " + item.name + ", which its list doesn't";
    return false;
  }

  // The import renames each staged file to its place: a place it can't take
  // (a folder there, a file or a link on the way, another device) is refused
  // now, before the user is asked anything, and never compared through.
  std::uint64_t stagingDevice = 0;
  RuleSpellings rules(places.stagingDir);
  if (!rules.ready() || !deviceOf(places.stagingDir, stagingDevice)) {
    dropStaging(places);
    err = "the staging folder can't be made";
    return false;
  }
  for (const auto& [name, entry] : listed) {
    if (rules.leftOut(name)) continue;
    const std::string unfit = destinationProblem(places.userDir, name, stagingDevice);
    if (!unfit.empty()) {
      dropStaging(places);
      err = unfit;
      return false;
    }
  }

  // Per file: one create, one write and one close. The archive is opened
  // once, the digest is taken as the file is unpacked, each folder is made
  // once, and everything is made durable together at the end.
  std::FILE* archive = std::fopen(moveFile.c_str(), "rb");
  struct CloseArchive {
    std::FILE* file;
    ~CloseArchive() {
      if (file != nullptr) std::fclose(file);
    }
  } closeArchive{archive};
  std::set<std::string> stagedInto;
  std::vector<std::string> stagedFiles;
  // Judged before anything is unpacked, by the size the zip records, which
  // unpacking holds the entry to; under whatever spelling the list arrives.
  for (const auto& [name, entry] : listed) {
    if (rules.leftOut(name) || rules.spelled(name) != kDiscList) continue;
    const auto discList = directory.firstByName.find(kSavesPrefix + name);
    if (discList != directory.firstByName.end() &&
        directory.entries[discList->second].size > kLargestDiscList) {
      dropStaging(places);
      err = "the move file's list of discs is too big (over 4 MiB)";
      return false;
    }
  }

  std::vector<std::string> stagedNames;
  for (const auto& [name, entry] : listed) {
    if (rules.leftOut(name)) continue;
    const std::string dest = places.stagingDir + "/" + name;
    // Where names fold, two of them can land on one file; so can a file and a
    // folder of one name anywhere. Either would lose a file without a word.
    struct stat standing;
    if (::lstat(dest.c_str(), &standing) == 0 || errno == ENOTDIR) {
      err = clashReason(places.stagingDir, stagedNames, name);
      dropStaging(places);
      return false;
    }
    const std::string folder = folderOf(dest);
    if (stagedInto.insert(folder).second) makeDirs(folder, false);
    std::string digest;
    UnpackOptions options;
    options.archive = archive;
    options.makeFolder = false;
    options.sync = false;
    options.digest = &digest;
    if (!unpackEntry(moveFile, directory, kSavesPrefix + name, dest, options, err)) {
      dropStaging(places);
      return false;
    }
    stagedFiles.push_back(dest);
    if (digest != entry.digest) {
      dropStaging(places);
      err = name + " didn't arrive whole (its checksum differs)";
      return false;
    }
    const std::string spelled = rules.spelled(name);
    const std::string problem = checkContent(spelled, dest);
    if (!problem.empty()) {
      dropStaging(places);
      err = "a file to move doesn't look right: " + problem;
      return false;
    }
    const std::string mine = places.userDir + "/" + name;
    if (spelled != "library.txt" && isFile(mine) && differsFrom(mine, entry)) {
      staged.conflicts.push_back(name);
    }
    ++staged.fileCount;
    stagedNames.push_back(name);
  }
  // The import at the next start moves these files by name: their data and
  // their folder entries must survive a power cut before it is recorded.
  if (!syncFileSystem(places.stagingDir)) {
    for (const std::string& file : stagedFiles) {
      if (!syncPath(file)) {
        dropStaging(places);
        err = "the disk is full";
        return false;
      }
    }
    // Every folder from the files' own up to the one holding the staging folder.
    std::set<std::string> folders;
    for (const auto& folder : stagedInto) {
      for (std::string at = folder; at.size() > places.stagingDir.size(); at = folderOf(at)) {
        folders.insert(at);
      }
    }
    folders.insert(places.stagingDir);
    folders.insert(folderOf(places.stagingDir));
    for (const auto& folder : folders) syncDir(folder);
  }
  // Written last: the staging folder holds a whole staged move only while
  // this record of it is there, and the request is made for that one alone.
  makeDirs(places.stagingDir);  // a move of no files stages no folder of its own
  if (!writeText(places.stagingDir + kStagedRecord, stagedRecord(staged))) {
    dropStaging(places);
    err = "the staged files couldn't be written down";
    return false;
  }
  return true;
}

bool requestImport(const Places& places, const Staged& staged, bool useMoved, std::string& err) {
  const std::string overlap = overlappingPlaces(places);
  if (!overlap.empty()) {
    err = overlap;
    return false;
  }
  const WorkLock lock(places);
  if (!lock.held()) {
    err = lock.reason();
    return false;
  }
  // Between staging and this request another staging may have replaced the
  // staged files, or a start removed them: a request now would bring in
  // other files, or none, than those the user was asked about.
  std::string record;
  if (readWhole(places.stagingDir + kStagedRecord, record) != Read::whole ||
      record != stagedRecord(staged)) {
    err = "the staged files aren't there any more (stage the move file again)";
    return false;
  }
  std::string text = "from " + staged.code + "\nuse " + (useMoved ? "moved" : "mine") + "\nfiles " +
                     std::to_string(staged.fileCount) + "\n";
  for (const std::string& name : staged.conflicts) text += "C " + name + "\n";
  if (!writeText(places.stateDir + "/import.txt", text)) {
    err = "the move couldn't be written down";
    return false;
  }
  return true;
}

bool requestRestore(const Places& places, const std::string& name, std::string& err) {
  const std::string overlap = overlappingPlaces(places);
  if (!overlap.empty()) {
    err = overlap;
    return false;
  }
  if (name.find('/') != std::string::npos || !isFile(places.backupDir + "/" + name)) {
    err = "that backup isn't there";
    return false;
  }
  const WorkLock lock(places);
  if (!lock.held()) {
    err = lock.reason();
    return false;
  }
  if (!writeText(places.stateDir + "/restore.txt", name)) {
    err = "the restore couldn't be written down";
    return false;
  }
  return true;
}

std::string importedMarker(const Places& places, const std::string& code) {
  return places.stateDir + "/imported-" + code + ".txt";
}

}  // namespace appdata
