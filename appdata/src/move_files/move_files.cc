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
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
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


// One or more decimal digits whose value fits 64 bits; nothing else.
bool parseSize(std::string_view text, std::uint64_t& size) {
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

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A digest as 64 lower-case hex digits, to its 32 bytes; false for any other text.
bool digestBytes(std::string_view hex, unsigned char (&bytes)[32]) {
  if (hex.size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = hexValue(hex[2 * i]);
    const int low = hexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

// The move's list of files, held small: staging a move of tens of thousands
// of files needs its list and the zip's directory, and nothing else by the
// file. Each name is kept once, ended by a zero byte (no accepted name holds
// one), the digest as its 32 bytes.
class FileList {
 public:
  struct Item {
    std::uint64_t size = 0;
    std::uint32_t nameAt = 0;
    unsigned char digest[32] = {};
    bool digestKnown = false;  // false: the list gave no digest that any file could have
    std::uint8_t marks = 0;    // kMarkLeftOut and the rest, set once the names are judged
  };

  void reserve(std::size_t items, std::size_t nameBytes) {
    items_.reserve(items);
    names_.reserve(nameBytes);
  }

  void add(const std::string& name, std::string_view digest, std::uint64_t size) {
    Item item;
    item.size = size;
    item.nameAt = static_cast<std::uint32_t>(names_.size());
    item.digestKnown = digestBytes(digest, item.digest);
    names_.append(name);
    names_.push_back('\0');
    items_.push_back(item);
  }

  // Orders the items by unsigned byte value of their names and keeps, of
  // names listed more than once, the last line's.
  void settle() {
    // A later line's name lies later in `names_`.
    std::sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) {
      const int order = name(a).compare(name(b));
      return order < 0 || (order == 0 && a.nameAt < b.nameAt);
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (i + 1 < items_.size() && name(items_[i]) == name(items_[i + 1])) continue;
      items_[kept++] = items_[i];
    }
    items_.resize(kept);
  }

  std::string_view name(const Item& item) const { return std::string_view(names_.data() + item.nameAt); }

  bool holds(std::string_view wanted) const {
    const auto found = std::lower_bound(items_.begin(), items_.end(), wanted,
                                        [this](const Item& item, std::string_view name) {
                                          return this->name(item) < name;
                                        });
    return found != items_.end() && name(*found) == wanted;
  }

  std::vector<Item>& items() { return items_; }

 private:
  std::vector<Item> items_;
  std::string names_;
};

// Marks of a listed file, from the rules the names are judged by.
const std::uint8_t kMarkLeftOut = 1;    // a file the receiving app keeps for itself
const std::uint8_t kMarkDiscList = 2;   // the disc list, under whatever spelling
const std::uint8_t kMarkSpelledAs = 4;  // stands for a rule's name spelled otherwise

bool sameDigest(const FileList::Item& item, const std::string& hex) {
  unsigned char bytes[32];
  return item.digestKnown && digestBytes(hex, bytes) && std::memcmp(bytes, item.digest, 32) == 0;
}

// True when the user's file at `path` isn't the listed one: a size that
// differs settles it without reading the file.
bool differsFrom(const std::string& path, const FileList::Item& listed) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size != listed.size) return true;
  return !sameDigest(listed, sha256File(path));
}

// Reads the move's list as it is unpacked, a line at a time: no more of it
// is held than one line. The first problem is kept and the rest of the list
// is only read through, so that damage found at its end still comes first.
class ListReader {
 public:
  explicit ListReader(FileList& files) : files_(files) {}

  void take(const char* data, std::size_t size) {
    std::string_view rest(data, size);
    for (std::size_t lineEnd = rest.find('\n'); lineEnd != std::string_view::npos;
         lineEnd = rest.find('\n')) {
      if (partial_.empty()) {
        line(rest.substr(0, lineEnd));
      } else {
        partial_.append(rest.substr(0, lineEnd));
        line(partial_);
        partial_.clear();
      }
      rest.remove_prefix(lineEnd + 1);
    }
    if (fault_.empty()) partial_.append(rest);
  }

  // Lines split at "\n" only; the piece after the last "\n" is a line too.
  void finish() {
    line(partial_);
    partial_.clear();
    if (lines_ < 2 && fault_.empty()) fault_ = "this move file doesn't say which app it came from";
  }

  const std::string& code() const { return code_; }
  const std::string& fault() const { return fault_; }

 private:
  void line(std::string_view text) {
    if (!fault_.empty()) return;
    ++lines_;
    if (lines_ == 1) {
      if (text != "quillory-move 1") fault_ = "this move file is from a newer Quillory";
      return;
    }
    if (lines_ == 2) {
      if (text.substr(0, 5) == "from ") code_ = std::string(text.substr(5));
      if (!isReleaseCode(code_)) {
        fault_ = "this move file doesn't say which app it came from";
      }
      return;
    }
    const std::size_t firstBlank = text.find(' ');
    if (firstBlank == std::string_view::npos) return;
    const std::size_t secondBlank = text.find(' ', firstBlank + 1);
    if (secondBlank == std::string_view::npos) return;
    name_.assign(text.substr(secondBlank + 1));
    // A name that isn't the one spelling of its place would slip past every
    // rule that compares names ("./settings.txt" past the settings check).
    const NameFault fault = nameFault(name_);
    if (fault == NameFault::leavesFolder) {
      fault_ = "the move file names a file outside Quillory's folder";
      return;
    }
    if (fault != NameFault::none) {
      fault_ = "the move file names a file Quillory can't take";
      return;
    }
    // Our writer always gives a plain decimal size; anything else means the
    // list itself was damaged, so none of it is trusted.
    std::uint64_t size = 0;
    if (!parseSize(text.substr(firstBlank + 1, secondBlank - firstBlank - 1), size)) {
      fault_ = "the move file's list of files is damaged";
      return;
    }
    files_.add(name_, text.substr(0, firstBlank), size);
  }

  FileList& files_;
  std::string partial_;
  std::string name_;
  std::string code_;
  std::string fault_;
  std::size_t lines_ = 0;
};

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
    // Names in byte order come with their first components together: the
    // last answer serves every name in a folder, and none is kept by the name.
    if (!knownTop_ || top != lastTop_) {
      lastSpelling_ = ruleSpelling(top);
      lastTop_ = top;
      knownTop_ = true;
    }
    return slash == std::string::npos ? lastSpelling_ : lastSpelling_ + name.substr(slash);
  }

  // Left out of a move under any spelling the file system takes for a rule.
  bool leftOut(const std::string& name) {
    if (leftOutOfMove(spelled(name))) return true;
    // The one rule on the end of a name: "X.PART" is "x.part" where case folds.
    return foldsCase_ && endsWith(asciiLower(name), ".part");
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
      if (!nonAscii && !(foldsCase_ && asciiLower(top.substr(0, length)) == prefix)) continue;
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
  bool knownTop_ = false;
  std::string lastTop_;
  std::string lastSpelling_;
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
  std::string why;
  if (!readZipDirectory(moveFile, directory, why)) {
    err = "this isn't a Quillory move file (" + why + ")";
    return false;
  }
  // The list is the one entry read into memory: a hostile one recording
  // gigabytes must not get that far.
  Entry manifestEntry;
  if (findEntry(directory, kManifestName, manifestEntry) && manifestEntry.size > kLargestManifest) {
    err = "this isn't a Quillory move file (its list of files is too big)";
    return false;
  }
  // Room for the list as the directory foretells it: one line a file.
  FileList files;
  {
    std::size_t nameBytes = 0;
    for (std::size_t i = 0; i < directory.count(); ++i) {
      const std::string_view entryName = directory.nameOf(i);
      if (entryName.substr(0, sizeof kSavesPrefix - 1) == kSavesPrefix) {
        nameBytes += entryName.size() - (sizeof kSavesPrefix - 1) + 1;
      }
    }
    files.reserve(directory.count(), nameBytes);
  }
  ListReader reader(files);
  const std::function<void(const char*, std::size_t)> take = [&reader](const char* data, std::size_t size) {
    reader.take(data, size);
  };
  if (!streamEntry(moveFile, directory, kManifestName, take, why)) {
    err = "this isn't a Quillory move file (" + why + ")";
    return false;
  }
  reader.finish();
  staged.code = reader.code();
  if (!reader.fault().empty()) {
    err = reader.fault();
    return false;
  }
  // Ordered by unsigned byte value, so conflicts come out in that order too.
  files.settle();
  std::vector<FileList::Item>& listed = files.items();

  for (std::size_t i = 0; i < directory.count(); ++i) {
    const std::string_view entryName = directory.nameOf(i);
    if (entryName == kManifestName) continue;
    if (entryName.substr(0, sizeof kSavesPrefix - 1) == kSavesPrefix &&
        files.holds(entryName.substr(sizeof kSavesPrefix - 1))) {
      continue;
    }
    err = "the move file has " + std::string(entryName) + ", which its list doesn't";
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
  // Each name is judged by the rules once.
  std::string name;
  for (FileList::Item& entry : listed) {
    name.assign(files.name(entry));
    if (rules.leftOut(name)) {
      entry.marks |= kMarkLeftOut;
      continue;
    }
    const std::string spelled = rules.spelled(name);
    if (spelled != name) entry.marks |= kMarkSpelledAs;
    if (spelled == kDiscList) entry.marks |= kMarkDiscList;
  }
  for (const FileList::Item& entry : listed) {
    if ((entry.marks & kMarkLeftOut) != 0) continue;
    const std::string unfit = destinationProblem(places.userDir, std::string(files.name(entry)), stagingDevice);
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
  // Judged before anything is unpacked, by the size the zip records, which
  // unpacking holds the entry to; under whatever spelling the list arrives.
  for (const FileList::Item& entry : listed) {
    if ((entry.marks & (kMarkLeftOut | kMarkDiscList)) != kMarkDiscList) continue;
    Entry discList;
    if (findEntry(directory, kSavesPrefix + std::string(files.name(entry)), discList) &&
        discList.size > kLargestDiscList) {
      dropStaging(places);
      err = "the move file's list of discs is too big (over 4 MiB)";
      return false;
    }
  }

  // In byte order the names in a folder, and in the folders below it, come
  // together: a file's folder was made for an earlier file exactly when it
  // is the last file's folder or lies above it.
  const auto madeBefore = [](const std::string& folder, const std::string& last) {
    return last.size() >= folder.size() && last.compare(0, folder.size(), folder) == 0 &&
           (last.size() == folder.size() || last[folder.size()] == '/');
  };
  std::string lastFolder;
  std::string entryName;
  std::string digest;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const FileList::Item& entry = listed[i];
    if ((entry.marks & kMarkLeftOut) != 0) continue;
    name.assign(files.name(entry));
    const std::string dest = places.stagingDir + "/" + name;
    // Where names fold, two of them can land on one file; so can a file and a
    // folder of one name anywhere. Either would lose a file without a word.
    struct stat standing;
    if (::lstat(dest.c_str(), &standing) == 0 || errno == ENOTDIR) {
      std::vector<std::string> earlier;
      for (std::size_t k = 0; k < i; ++k) {
        if ((listed[k].marks & kMarkLeftOut) == 0) earlier.emplace_back(files.name(listed[k]));
      }
      err = clashReason(places.stagingDir, earlier, name);
      dropStaging(places);
      return false;
    }
    const std::string folder = folderOf(dest);
    if (!madeBefore(folder, lastFolder)) makeDirs(folder, false);
    lastFolder = folder;
    UnpackOptions options;
    options.archive = archive;
    options.makeFolder = false;
    options.sync = false;
    options.digest = &digest;
    entryName.assign(kSavesPrefix).append(name);
    if (!unpackEntry(moveFile, directory, entryName, dest, options, err)) {
      dropStaging(places);
      return false;
    }
    if (!sameDigest(entry, digest)) {
      dropStaging(places);
      err = name + " didn't arrive whole (its checksum differs)";
      return false;
    }
    const std::string spelled = (entry.marks & kMarkSpelledAs) != 0 ? rules.spelled(name) : name;
    const std::string problem = checkContent(spelled, dest);
    if (!problem.empty()) {
      dropStaging(places);
      err = "a file to move doesn't look right: " + problem;
      return false;
    }
    const std::string mine = places.userDir + "/" + name;
    if ((entry.marks & kMarkDiscList) == 0 && isFile(mine) && differsFrom(mine, entry)) {
      staged.conflicts.push_back(name);
    }
    ++staged.fileCount;
  }
  // The import at the next start moves these files by name: their data and
  // their folder entries must survive a power cut before it is recorded.
  if (!syncFileSystem(places.stagingDir)) {
    lastFolder.clear();
    for (const FileList::Item& entry : listed) {
      if ((entry.marks & kMarkLeftOut) != 0) continue;
      const std::string file = places.stagingDir + "/" + std::string(files.name(entry));
      if (!syncPath(file)) {
        dropStaging(places);
        err = "the disk is full";
        return false;
      }
      // Every folder from the file's own up to the staging folder, each once.
      const std::string folder = folderOf(file);
      for (std::string at = folder; at.size() > places.stagingDir.size() && !madeBefore(at, lastFolder);
           at = folderOf(at)) {
        syncDir(at);
      }
      lastFolder = folder;
    }
    syncDir(places.stagingDir);
    syncDir(folderOf(places.stagingDir));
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
