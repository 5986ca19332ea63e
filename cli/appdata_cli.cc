// The `appdata` command: every operation of the save-data library on a real
// folder, for developers, testers and players with a computer.
//
// Output rules: sentences for people and the data a command gives go to
// standard output; usage errors go to standard error with exit status 2.
// Commands whose standard output is data meant for other programs (files,
// digest, ls, extract) say why they failed on standard error, so that their
// data stays clean. Status 1 means the operation itself failed.

#include <appdata/appdata.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"

#ifndef APPDATA_VERSION
#define APPDATA_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

std::string gProgram = "appdata";

// ---- Interruption ----------------------------------------------------------------
//
// SIGINT, SIGTERM and SIGHUP end the command at once, as they would without a
// handler, but first the scratch files it is writing are removed, so that an
// interrupted export or extract leaves nothing behind. The handler only calls
// unlink, rmdir, write, sigaction, sigprocmask and raise on paths set up in
// advance; the library itself knows nothing of signals.

// Slot 0 holds a scratch file, the others folders, removed in slot order
// (deepest first), each only if it is empty.
constexpr int kScratchSlots = 16;
constexpr std::size_t kScratchPathMax = 4096;
char gScratchPaths[kScratchSlots][kScratchPathMax];
volatile sig_atomic_t gScratchIsFolder[kScratchSlots];
volatile sig_atomic_t gScratchUsed[kScratchSlots];
// Set while the progress bar may stand on the terminal's last line.
volatile sig_atomic_t gBarOnScreen = 0;

void onInterrupt(int signal) {
  for (int i = 0; i < kScratchSlots; ++i) {
    if (gScratchUsed[i] == 0) continue;
    if (gScratchIsFolder[i] != 0) {
      rmdir(gScratchPaths[i]);
    } else {
      unlink(gScratchPaths[i]);
    }
  }
  if (gBarOnScreen != 0) {
    static const char kClearLine[] = "\r\033[K";
    ssize_t ignored = write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
    (void)ignored;
  }
  // Die of the same signal, so that the caller sees status 128 + signal.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

const int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

void catchInterruptions() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : kInterruptions) sigaddset(&action.sa_mask, signal);
  for (int signal : kInterruptions) {
    struct sigaction previous {};
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

// Holds the interrupting signals back while a scratch path is recorded or
// forgotten, so that the handler never sees half a path.
class InterruptionsHeld {
 public:
  InterruptionsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kInterruptions) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;
  ~InterruptionsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

// Call with interruptions held. Folders are removed after files, so a
// scratch folder goes in a later slot than the file inside it.
void recordScratch(int slot, const std::string& path, bool folder) {
  if (path.size() >= kScratchPathMax) return;
  std::memcpy(gScratchPaths[slot], path.c_str(), path.size() + 1);
  gScratchIsFolder[slot] = folder ? 1 : 0;
  gScratchUsed[slot] = 1;
}

void forgetScratch() {
  InterruptionsHeld held;
  for (int i = 0; i < kScratchSlots; ++i) gScratchUsed[i] = 0;
}

// ---- Command line ------------------------------------------------------------

struct Options {
  std::string root, user, backups, state, staging, release;
  bool rootGiven = false, userGiven = false, backupsGiven = false, stateGiven = false,
       stagingGiven = false, releaseGiven = false;
  std::string expect, use;
  bool expectGiven = false, useGiven = false;
  bool help = false, version = false, manualPage = false;
  std::vector<std::string> words;  // the command and its operands
};

struct Command {
  const char* name;
  int minOperands;
  int maxOperands;  // -1: any number
  bool needsPlaces;
  const char* usage;
  const char* summary;
  const char* details;
  int (*run)(const Options&, const appdata::Places&);
};

int usageError(const std::string& message, const char* command = nullptr) {
  std::fprintf(stderr, "%s: %s\n", gProgram.c_str(), message.c_str());
  if (command != nullptr) {
    std::fprintf(stderr, "Try '%s %s --help'.\n", gProgram.c_str(), command);
  } else {
    std::fprintf(stderr, "Try '%s --help'.\n", gProgram.c_str());
  }
  return kUsage;
}

// Parses options anywhere before "--"; "--name value" and "--name=value" both
// work. Returns false with `problem` set on a usage error.
bool parseArguments(int argc, char** argv, Options& options, std::string& problem) {
  struct ValueOption {
    const char* name;
    std::string* value;
    bool* given;
  };
  const ValueOption valueOptions[] = {
      {"root", &options.root, &options.rootGiven},
      {"user", &options.user, &options.userGiven},
      {"backups", &options.backups, &options.backupsGiven},
      {"state", &options.state, &options.stateGiven},
      {"staging", &options.staging, &options.stagingGiven},
      {"release", &options.release, &options.releaseGiven},
      {"expect", &options.expect, &options.expectGiven},
      {"use", &options.use, &options.useGiven},
  };
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (optionsEnded || word == "-" || word.empty() || word[0] != '-') {
      options.words.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word == "-h" || word == "--help") {
      options.help = true;
      continue;
    }
    if (word == "--version") {
      options.version = true;
      continue;
    }
    if (word == "--manual-page") {
      options.manualPage = true;
      continue;
    }
    if (word.compare(0, 2, "--") != 0) {
      problem = "unknown option '" + word + "'";
      return false;
    }
    std::string name = word.substr(2);
    std::string value;
    bool inlineValue = false;
    std::size_t equals = name.find('=');
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      inlineValue = true;
    }
    const ValueOption* found = nullptr;
    for (const ValueOption& option : valueOptions) {
      if (name == option.name) found = &option;
    }
    if (found == nullptr) {
      problem = "unknown option '--" + name + "'";
      return false;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        problem = "option '--" + name + "' needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (value.empty()) {
      problem = "option '--" + name + "' needs a value that isn't empty";
      return false;
    }
    *found->value = value;
    *found->given = true;
  }
  return true;
}

// The library wants absolute paths without a trailing "/". Empty and "."
// components are dropped; ".." stays, since resolving it without the file
// system could change which folder is meant.
std::string absolutePath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) full = cwd.string() + "/" + full;
  }
  std::string out;
  std::size_t start = 0;
  while (start <= full.size()) {
    std::size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (!part.empty() && part != ".") out += "/" + part;
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

bool buildPlaces(const Options& options, appdata::Places& places, std::string& problem) {
  std::string root = options.rootGiven ? absolutePath(options.root) : std::string();
  struct Field {
    const char* option;
    const char* inRoot;
    const std::string* value;
    bool given;
    std::string* out;
  };
  const Field fields[] = {
      {"--user", "Saves", &options.user, options.userGiven, &places.userDir},
      {"--backups", "Backups", &options.backups, options.backupsGiven, &places.backupDir},
      {"--state", "State", &options.state, options.stateGiven, &places.stateDir},
      {"--staging", "Staging", &options.staging, options.stagingGiven, &places.stagingDir},
  };
  std::string missing;
  for (const Field& field : fields) {
    if (field.given) {
      *field.out = absolutePath(*field.value);
    } else if (options.rootGiven) {
      *field.out = (root == "/" ? "" : root) + "/" + field.inRoot;
    } else {
      missing += missing.empty() ? "" : ", ";
      missing += field.option;
    }
  }
  if (!missing.empty()) {
    problem = "this command works on the places: give --root DIR (or " + missing + ")";
    return false;
  }
  if (options.releaseGiven) {
    places.releaseFile = absolutePath(options.release);
  } else if (options.rootGiven) {
    places.releaseFile = (root == "/" ? "" : root) + "/release.txt";
  }
  return true;
}

// Where a path leads once links, "." and ".." are resolved, as far as it
// exists; the rest is kept as written.
std::string resolvedPath(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return path;
  std::string text = real.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// True when `inner` is `outer` or lies below it.
bool liesWithin(const std::string& inner, const std::string& outer) {
  if (outer == "/") return true;
  return inner.compare(0, outer.size(), outer) == 0 && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// The staging folder is removed whole, the user folder is rewritten by a
// restore and the backup folder is pruned, so no place may lie in another,
// and the staging folder may not hold the working folder.
bool placesApart(const appdata::Places& places, std::string& problem) {
  struct Place {
    const char* what;
    std::string path;
    std::string real;
  };
  std::vector<Place> folders = {{"the user folder", places.userDir, ""},
                                {"the backup folder", places.backupDir, ""},
                                {"the state folder", places.stateDir, ""},
                                {"the staging folder", places.stagingDir, ""}};
  for (Place& folder : folders) folder.real = resolvedPath(folder.path);
  // Named as given, and as found where a link or ".." leads elsewhere.
  auto named = [](const Place& place) {
    return std::string(place.what) + " " + place.path + (place.real == place.path ? "" : " (" + place.real + ")");
  };
  for (std::size_t i = 0; i < folders.size(); ++i) {
    for (std::size_t j = i + 1; j < folders.size(); ++j) {
      const Place& a = folders[i];
      const Place& b = folders[j];
      const bool aInB = liesWithin(a.real, b.real);
      const bool bInA = liesWithin(b.real, a.real);
      if (aInB && bInA) {
        problem = named(a) + " and " + named(b) + " are one folder; give each place a folder of its own";
        return false;
      }
      if (aInB || bInA) {
        const Place& outer = aInB ? b : a;
        const Place& inner = aInB ? a : b;
        problem = named(outer) + " holds " + named(inner) + "; give places that don't lie in one another";
        return false;
      }
    }
  }
  if (!places.releaseFile.empty()) {
    const std::string release = resolvedPath(places.releaseFile);
    for (const Place& folder : folders) {
      if (liesWithin(release, folder.real)) {
        problem = "the release file " + places.releaseFile + " lies in " + named(folder) +
                  "; give it a place of its own";
        return false;
      }
    }
  }
  std::error_code ec;
  fs::path working = fs::current_path(ec);
  const Place& staging = folders[3];
  if (!ec && liesWithin(resolvedPath(working.string()), staging.real)) {
    problem = named(staging) + " holds the working folder " + working.string() +
              ", and the staging folder is removed whole; give another staging folder";
    return false;
  }
  return true;
}

bool isDirectory(const std::string& path);

// A mistyped path must make no folders: the root, or the folder holding each
// place, must exist already (the command makes the places inside it as they
// are needed). A backup packs the user folder, so it needs that folder too;
// staging into a new install compares against no files at all.
bool placesThere(const Options& options, const appdata::Places& places, bool readsUserFolder,
                 std::string& problem) {
  std::error_code ec;
  if (options.rootGiven) {
    const std::string root = absolutePath(options.root);
    if (!fs::exists(root, ec)) {
      problem = "There is no folder at " + options.root + ".";
      return false;
    }
    if (!isDirectory(root)) {
      problem = options.root + " isn't a folder.";
      return false;
    }
  }
  struct Place {
    const char* what;
    const std::string& path;
  };
  const Place all[] = {{"the user folder", places.userDir},
                       {"the backup folder", places.backupDir},
                       {"the state folder", places.stateDir},
                       {"the staging folder", places.stagingDir},
                       {"the release file", places.releaseFile}};
  for (const Place& place : all) {
    if (place.path.empty()) continue;
    std::string parent = place.path.substr(0, place.path.rfind('/'));
    if (parent.empty()) parent = "/";
    if (!isDirectory(parent)) {
      problem = "There is no folder at " + parent + " to hold " + place.what + ".";
      return false;
    }
  }
  if (fs::exists(places.userDir, ec) && !isDirectory(places.userDir)) {
    problem = places.userDir + ", the user folder, isn't a folder.";
    return false;
  }
  if (readsUserFolder && !isDirectory(places.userDir)) {
    problem = "There is no user folder at " + places.userDir + ".";
    return false;
  }
  return true;
}

bool isTerminal(int fd) { return isatty(fd) == 1; }

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string plural(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

void say(const std::string& sentence) { std::printf("%s\n", sentence.c_str()); }

void complain(const std::string& sentence) { std::fprintf(stderr, "%s: %s\n", gProgram.c_str(), sentence.c_str()); }

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Copies a file to standard output through a fixed buffer.
bool copyToStdout(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  static char buffer[64 * 1024];
  bool good = true;
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (std::fwrite(buffer, 1, got, stdout) != got) {
      good = false;
      break;
    }
  }
  if (std::ferror(in)) good = false;
  std::fclose(in);
  return good;
}

// ---- Commands ------------------------------------------------------------------

int runExport(const Options& options, const appdata::Places&) {
  const std::string& code = options.words[2];
  if (code != "jp" && code != "eu" && code != "us") {
    return usageError("the release code must be jp, eu or us, not '" + code + "'", "export");
  }
  const std::string& userWord = options.words[1];
  const std::string& outWord = options.words[3];
  const std::string userDir = absolutePath(userWord);
  const std::string out = absolutePath(outWord);
  std::string refusal;
  std::error_code ec;
  if (!isDirectory(userDir)) {
    refusal = fs::exists(userDir, ec) ? userWord + " isn't a folder" : "there is no folder at " + userWord;
  } else if (isDirectory(out)) {
    refusal = outWord + " is a folder; give the path of the file to write";
  }
  if (!refusal.empty()) {
    std::printf("The move file couldn't be made: %s. Nothing was changed.\n", refusal.c_str());
    return kFailed;
  }
  // The library writes the move file as OUT.part first; an interruption
  // removes it, unless it was there before and so isn't this run's.
  const std::string part = out + ".part";
  struct stat seen {};
  if (lstat(part.c_str(), &seen) != 0 && errno == ENOENT) {
    InterruptionsHeld held;
    recordScratch(0, part, false);
  }
  std::int32_t count = 0;
  std::string err;
  const bool written = appdata::writeMoveArchive(userDir, code, out, &count, err);
  forgetScratch();
  if (!written) {
    std::printf("The move file couldn't be made: %s. Nothing was changed.\n", err.c_str());
    return kFailed;
  }
  if (count == 0) {
    say("There are no saves or settings here to move.");
  } else {
    say("Exported " + plural(count, "file", "files") + ".");
  }
  return kOk;
}

int runFiles(const Options& options, const appdata::Places&) {
  std::string root = absolutePath(options.words[1]);
  if (!isDirectory(root)) {
    complain("there is no folder at " + options.words[1] + ".");
    return kFailed;
  }
  for (const std::string& name : appdata::listUserFiles(root)) std::printf("%s\n", name.c_str());
  return kOk;
}

// A name holding a backslash, a line feed or a carriage return is escaped the
// way sha256sum does it, with a backslash at the start of the line, so that
// `sha256sum -c` reads the name back exactly.
std::string digestLine(const std::string& digest, const std::string& name) {
  bool escape = name.find_first_of("\\\n\r") != std::string::npos;
  std::string line = escape ? "\\" : "";
  line += digest + "  ";
  for (char c : name) {
    if (!escape) {
      line += c;
    } else if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  return line;
}

int runDigest(const Options& options, const appdata::Places&) {
  int status = kOk;
  for (std::size_t i = 1; i < options.words.size(); ++i) {
    const std::string& name = options.words[i];
    std::string digest;
    if (isDirectory(name)) {
      complain(name + " is a folder.");
      status = kFailed;
      continue;
    }
    digest = appdata::sha256File(name == "-" ? std::string("/dev/stdin") : absolutePath(name));
    if (digest.empty()) {
      complain(name + " can't be read.");
      status = kFailed;
      continue;
    }
    say(digestLine(digest, name));
  }
  return status;
}

// The length of the UTF-8 sequence at `at`, or 0 when the bytes there aren't
// one (stray continuation, overlong form, surrogate, past U+10FFFF, cut off).
std::size_t utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(at + k) < 0x80 || byte(at + k) > 0xbf) return 0;
  }
  return length;
}

// An entry's name as one line of text. A backslash, a control character (C0,
// DEL or C1) or a byte that isn't part of UTF-8 is escaped as \\, \n, \r,
// \t or \xHH, and `escaped` is set: the line then starts with a backslash,
// the mark `digest` puts on its escaped lines.
std::string shownName(const std::string& name, bool& escaped) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  escaped = false;
  const auto hex = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    const std::size_t length = utf8Length(name, i);
    const bool c1 = length == 2 && c == 0xc2 && static_cast<unsigned char>(name[i + 1]) < 0xa0;
    if (length > 1 && !c1) {
      out.append(name, i, length);
      i += length;
      continue;
    }
    const std::size_t take = c1 ? 2 : 1;
    if (c == '\\' || c < 0x20 || c == 0x7f || length == 0 || c1) escaped = true;
    for (std::size_t k = 0; k < take; ++k, ++i) {
      const auto b = static_cast<unsigned char>(name[i]);
      if (b == '\\') {
        out += "\\\\";
      } else if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else if (b == '\t') {
        out += "\\t";
      } else if (b < 0x20 || b >= 0x7f) {
        hex(b);
      } else {
        out += static_cast<char>(b);
      }
    }
  }
  return out;
}

int runLs(const Options& options, const appdata::Places&) {
  std::vector<appdata::ZipItem> items;
  std::string err;
  if (!appdata::listZip(absolutePath(options.words[1]), items, err)) {
    complain("the zip can't be listed: " + err + ".");
    return kFailed;
  }
  for (const appdata::ZipItem& item : items) {
    bool escaped = false;
    const std::string name = shownName(item.name, escaped);
    std::printf("%s%llu\t%s\n", escaped ? "\\" : "", static_cast<unsigned long long>(item.size),
                name.c_str());
  }
  return kOk;
}

int runCheck(const Options& options, const appdata::Places&) {
  int expected = -1;
  if (options.expectGiven) {
    const std::string& text = options.expect;
    bool digits = !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return usageError("--expect needs a number of entries, not '" + text + "'", "check");
    expected = std::atoi(text.c_str());
  }
  std::string reason = appdata::checkZip(absolutePath(options.words[1]), expected);
  say(reason.empty() ? "ok" : reason);
  return reason.empty() ? kOk : kFailed;
}

// Makes the folders missing on the way to `folder` and gives those this run
// made, outermost first, so that a failure can take them away again.
std::vector<std::string> makeFolders(const std::string& folder) {
  std::vector<std::string> missing;
  std::string path = folder;
  while (path.size() > 1) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) break;
    missing.push_back(path);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) break;
    path.resize(slash);
  }
  std::vector<std::string> made;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0) break;
    made.push_back(*it);
  }
  return made;
}

// Removes the folders `makeFolders` made, deepest first; one that holds
// anything (another program's file) stays.
void removeFolders(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

// Unpacks into a scratch file first (a small entry for standard output into
// memory), so that a failure leaves nothing at the destination (and nothing
// on standard output) and an existing file there is replaced only by a whole,
// verified entry. Folders made for the destination go again when it fails.
int runExtract(const Options& options, const appdata::Places&) {
  const std::string zip = absolutePath(options.words[1]);
  const std::string& name = options.words[2];
  const std::string& destWord = options.words[3];
  const bool toStdout = destWord == "-";
  std::string dest = toStdout ? std::string() : absolutePath(destWord);
  if (!toStdout && isDirectory(dest)) {
    complain(destWord + " is a folder; give the path of the file to write.");
    return kFailed;
  }
  if (toStdout) {
    // An entry of up to 1 MiB is verified in memory and needs no scratch file.
    std::string text;
    std::string err;
    bool tooLarge = false;
    if (appdata::extractSmallEntry(zip, name, 1u << 20, text, tooLarge, err)) {
      if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return kOk;
      err = "standard output can't be written";
    }
    if (!tooLarge) {
      complain(name + " couldn't be unpacked: " + err + ". Nothing was written.");
      return kFailed;
    }
  }

  std::string scratchDir;
  std::string scratch;
  std::vector<std::string> madeFolders;
  std::error_code ec;
  if (toStdout) {
    fs::path base = fs::temp_directory_path(ec);
    std::string pattern = (ec ? std::string("/tmp") : base.string()) + "/appdata-extract-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    InterruptionsHeld held;
    if (mkdtemp(buffer.data()) == nullptr) {
      complain("no scratch folder could be made for unpacking.");
      return kFailed;
    }
    scratchDir = buffer.data();
    scratch = scratchDir + "/entry";
    recordScratch(0, scratch, false);
    recordScratch(1, scratchDir, true);
  } else {
    std::string folder = dest.substr(0, dest.rfind('/'));
    if (folder.empty()) folder = "/";
    InterruptionsHeld held;
    madeFolders = makeFolders(folder);
    for (std::size_t i = 0; i < madeFolders.size() && i + 1 < kScratchSlots; ++i) {
      recordScratch(static_cast<int>(i + 1), madeFolders[madeFolders.size() - 1 - i], true);
    }
    std::string pattern = folder + "/.appdata-extract-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd >= 0) recordScratch(0, buffer.data(), false);
    if (fd < 0) {
      removeFolders(madeFolders);
      forgetScratch();
      complain(name + " couldn't be unpacked: couldn't make a file in " + folder + ". Nothing was written.");
      return kFailed;
    }
    // mkstemp makes the file private; give it the permissions a new file gets.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, static_cast<mode_t>(0666 & ~mask));
    close(fd);
    scratch = buffer.data();
  }

  std::string err;
  bool good;
  if (toStdout) {
    // The scratch copy goes once it is read: syncing it would only wait for the disk.
    appdata::UnpackOptions unsynced;
    unsynced.sync = false;
    good = appdata::extractZipTo(zip, name, scratch, unsynced, err);
  } else {
    good = appdata::extractZip(zip, name, scratch, nullptr, err);
  }
  if (good && toStdout) {
    good = copyToStdout(scratch);
    if (!good) err = "standard output can't be written";
  } else if (good) {
    fs::rename(scratch, dest, ec);
    if (ec) {
      good = false;
      err = "couldn't put it at " + destWord;
    }
  }
  if (toStdout) {
    fs::remove_all(scratchDir, ec);
  } else if (!good) {
    fs::remove(scratch, ec);
    removeFolders(madeFolders);
  }
  forgetScratch();
  if (!good) {
    complain(name + " couldn't be unpacked: " + err + ". Nothing was written.");
    return kFailed;
  }
  return kOk;
}

int runCheckContent(const Options& options, const appdata::Places&) {
  std::string problem = appdata::checkContent(options.words[1], absolutePath(options.words[2]));
  say(problem.empty() ? "ok" : problem);
  return problem.empty() ? kOk : kFailed;
}

bool isFileAt(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void sayStaged(const appdata::Staged& staged) {
  std::printf("Staged the move from Quillory (%s): %s, each checked. "
              "Nothing in the user folder was changed.\n",
              upper(staged.code).c_str(), plural(staged.fileCount, "file", "files").c_str());
  if (staged.conflicts.empty()) {
    say("None of them differs from a file of this app's.");
    return;
  }
  std::printf("%s from this app's own:\n",
              staged.conflicts.size() == 1 ? "1 of them differs" : (std::to_string(staged.conflicts.size()) +
                                                                     " of them differ").c_str());
  for (const std::string& name : staged.conflicts) std::printf("  %s\n", name.c_str());
}

// A new staging replaces the staged files that a waiting import request will
// bring in, while the request keeps the choices made for the old ones; only
// `import`, which writes a new request, may do that.
bool importWaiting(const appdata::Places& places) { return isFileAt(places.stateDir + "/import.txt"); }

int runStage(const Options& options, const appdata::Places& places) {
  if (importWaiting(places)) {
    say("An import is already waiting for the next start; staging another move file would change what it "
        "brings in. Nothing was changed. (Use 'import' to replace the waiting import.)");
    return kFailed;
  }
  appdata::Staged staged;
  std::string err;
  if (!appdata::stageImport(places, absolutePath(options.words[1]), staged, err)) {
    std::printf("The move file can't be used: %s. Nothing in the user folder was changed.\n", err.c_str());
    return kFailed;
  }
  sayStaged(staged);
  return kOk;
}

int runImport(const Options& options, const appdata::Places& places) {
  const bool useMoved = options.use == "moved";
  // Staging withdraws a waiting import along with its staged files, unless it
  // is refused before it empties the staging folder: say which happened.
  const bool wasWaiting = importWaiting(places);
  auto withdrawn = [&] {
    return wasWaiting && !importWaiting(places) ? " The import that was waiting is withdrawn." : "";
  };
  appdata::Staged staged;
  std::string err;
  if (!appdata::stageImport(places, absolutePath(options.words[1]), staged, err)) {
    std::printf("The move file can't be used: %s. Nothing in the user folder was changed.%s\n", err.c_str(),
                withdrawn());
    return kFailed;
  }
  if (!appdata::requestImport(places, staged, useMoved, err)) {
    appdata::dropStaging(places);
    std::printf("The import couldn't be recorded: %s. Nothing in the user folder was changed.%s\n", err.c_str(),
                withdrawn());
    return kFailed;
  }
  sayStaged(staged);
  // A waiting restore goes first; the import waits for the start after it.
  const bool restoreWaiting = isFileAt(places.stateDir + "/restore.txt");
  std::string what = std::string("The import is recorded. ") +
                     (restoreWaiting ? "At the start after the waiting restore" : "At the next start") +
                     ", after a backup of this app's saves, the " +
                     plural(staged.fileCount, "file", "files") + " from Quillory (" + upper(staged.code) +
                     (staged.fileCount == 1 ? ") comes in" : ") come in");
  std::size_t differing = staged.conflicts.size();
  if (differing == 0) {
    what += ".";
  } else if (useMoved) {
    what += ", and the moved " + std::string(differing == 1 ? "version replaces" : "versions replace") +
            " this app's own where " + (differing == 1 ? "it differs." : "they differ.");
  } else {
    what += ", except that this app's own " + plural(static_cast<long long>(differing), "file", "files") +
            " that " + (differing == 1 ? "differs stays" : "differ stay") +
            " and the moved " + (differing == 1 ? "version is" : "versions are") + " kept in a backup.";
  }
  say(what);
  return kOk;
}

int runRestore(const Options& options, const appdata::Places& places) {
  std::string name = options.words[1];
  // A path into the backup folder names the backup by its file name.
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    const std::string path = absolutePath(name);
    const std::string folder = path.substr(0, path.rfind('/'));
    if (resolvedPath(folder.empty() ? "/" : folder) != resolvedPath(places.backupDir)) {
      std::printf("The restore couldn't be recorded: %s isn't in the backup folder %s. Nothing was changed.\n",
                  name.c_str(), places.backupDir.c_str());
      return kFailed;
    }
    name = path.substr(path.rfind('/') + 1);
  }
  std::string err;
  if (!appdata::requestRestore(places, name, err)) {
    std::printf("The restore couldn't be recorded: %s. Nothing was changed.\n", err.c_str());
    return kFailed;
  }
  std::printf("The restore of the backup from %s is recorded. At the next start, after a backup of what is "
              "here then, its files are put back.%s\n",
              appdata::backupLabel(name).c_str(),
              importWaiting(places) ? " The waiting import follows at the start after." : "");
  return kOk;
}

int runBackup(const Options& options, const appdata::Places& places) {
  const std::string& label = options.words[1];
  std::string err;
  std::string name = appdata::backup(places, label, err);
  if (name.empty()) {
    std::printf("No backup was made: %s. Nothing was changed.\n", err.c_str());
    return kFailed;
  }
  std::printf("Made the backup %s in %s.\n", name.c_str(), places.backupDir.c_str());
  // Files too large for a backup are named in its readme; say which.
  std::string readme;
  if (appdata::extractZip(places.backupDir + "/" + name, "quillory-backup.txt", "", &readme, err)) {
    const std::string mark = "not in this backup (very large): ";
    std::vector<std::string> leftOut;
    std::size_t at = 0;
    while ((at = readme.find(mark, at)) != std::string::npos) {
      if (at == 0 || readme[at - 1] == '\n') {
        std::size_t end = readme.find('\n', at);
        leftOut.push_back(readme.substr(at + mark.size(), end == std::string::npos ? end : end - at - mark.size()));
      }
      at += mark.size();
    }
    if (!leftOut.empty()) {
      std::printf("%s left out of it for being larger than 256 MiB:\n",
                  leftOut.size() == 1 ? "1 file was" : (std::to_string(leftOut.size()) + " files were").c_str());
      for (const std::string& file : leftOut) std::printf("  %s\n", file.c_str());
    }
  }
  return kOk;
}

// The columns a UTF-8 text takes on a terminal: East Asian wide and
// full-width characters take two, combining marks and zero-width ones none,
// and a byte that isn't UTF-8 one.
std::size_t displayWidth(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    std::uint32_t code = lead;
    bool valid = length != 0 && i + length <= text.size();
    if (valid && length > 1) {
      code = lead & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) valid = false;
        code = (code << 6) | (next & 0x3F);
      }
    }
    if (!valid) {
      width += 1;
      i += 1;
      continue;
    }
    i += length;
    const bool zero = (code >= 0x0300 && code <= 0x036F) || (code >= 0x200B && code <= 0x200F) ||
                      (code >= 0x20D0 && code <= 0x20FF) || (code >= 0xFE00 && code <= 0xFE0F) ||
                      code == 0x3099 || code == 0x309A;
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0x303E) ||
                      (code >= 0x3041 && code <= 0x33FF) || (code >= 0x3400 && code <= 0x4DBF) ||
                      (code >= 0x4E00 && code <= 0x9FFF) || (code >= 0xA000 && code <= 0xA4CF) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                      (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1F64F) ||
                      (code >= 0x1F900 && code <= 0x1F9FF) || (code >= 0x20000 && code <= 0x3FFFD);
    width += zero ? 0 : wide ? 2 : 1;
  }
  return width;
}

int runBackups(const Options&, const appdata::Places& places) {
  std::string list = appdata::listBackups(places);
  if (!isTerminal(STDOUT_FILENO)) {
    std::fputs(list.c_str(), stdout);
    return kOk;
  }
  if (list.empty()) {
    std::printf("There are no backups in %s.\n", places.backupDir.c_str());
    return kOk;
  }
  struct Row {
    std::string made, what, name;
  };
  std::vector<Row> rows;
  std::size_t madeWidth = 4, whatWidth = 4;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    start = end + 1;
    std::size_t tab = line.find('\t');
    Row row;
    row.name = line.substr(0, tab);
    std::string label = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    std::size_t comma = label.find(", ");
    if (comma != std::string::npos && label != row.name) {
      row.made = label.substr(0, comma);
      row.what = label.substr(comma + 2);
    } else {
      row.what = label;
    }
    madeWidth = std::max(madeWidth, displayWidth(row.made));
    whatWidth = std::max(whatWidth, displayWidth(row.what));
    rows.push_back(row);
  }
  auto padded = [](const std::string& text, std::size_t width) {
    return text + std::string(width - std::min(width, displayWidth(text)), ' ');
  };
  std::printf("%s  %s  %s\n", padded("Made", madeWidth).c_str(), padded("What", whatWidth).c_str(), "File");
  for (const Row& row : rows) {
    std::printf("%s  %s  %s\n", padded(row.made, madeWidth).c_str(), padded(row.what, whatWidth).c_str(),
                row.name.c_str());
  }
  return kOk;
}

int runNeedsWork(const Options&, const appdata::Places& places) {
  bool work = appdata::needsWork(places);
  say(work ? "yes" : "no");
  return work ? kOk : kFailed;
}

// Draws the start-up step and its percentage on standard error while atStart
// runs on the main thread. The library's log lines are passed through a pipe
// meanwhile, so that each one is written on a line from which the bar was
// cleared first, and the bar is drawn again below it. When the work is done
// the bar is cleared: the sentences that follow say how it ended.
class ProgressBar {
 public:
  ProgressBar() {
    std::fflush(stdout);
    int ends[2];
    if (pipe(ends) == 0) {
      realStdout_ = dup(STDOUT_FILENO);
      if (realStdout_ >= 0 && dup2(ends[1], STDOUT_FILENO) >= 0) {
        fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        fcntl(realStdout_, F_SETFD, FD_CLOEXEC);
        lines_ = ends[0];
      } else {
        close(ends[0]);
        if (realStdout_ >= 0) close(realStdout_);
        realStdout_ = -1;
      }
      close(ends[1]);
    }
    thread_ = std::thread([this] { loop(); });
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { finish(); }

  void finish() {
    if (finished_) return;
    finished_ = true;
    std::fflush(stdout);
    // The pipe's only writer goes, so the drawing thread reads to its end.
    if (lines_ >= 0) dup2(realStdout_, STDOUT_FILENO);
    done_ = true;
    thread_.join();
    if (lines_ >= 0) {
      close(lines_);
      close(realStdout_);
    }
    clear();
  }

 private:
  void loop() {
    std::string pending;
    char buffer[4096];
    while (true) {
      if (lines_ < 0) {
        if (done_) return;
        draw();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      pollfd ready{lines_, POLLIN, 0};
      int polled = poll(&ready, 1, 50);
      if (polled > 0) {
        ssize_t got = read(lines_, buffer, sizeof buffer);
        if (got > 0) {
          pending.append(buffer, static_cast<std::size_t>(got));
          std::size_t cut = pending.rfind('\n');
          if (cut != std::string::npos) {
            clear();
            writeAll(realStdout_, pending.substr(0, cut + 1));
            pending.erase(0, cut + 1);
          }
        } else if (got == 0) {
          // Whatever came without a line end is passed on as it is.
          if (!pending.empty()) {
            clear();
            writeAll(realStdout_, pending);
          }
          return;
        }
      }
      if (!done_) draw();
    }
  }

  static void writeAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
      ssize_t put = write(fd, text.data() + written, text.size() - written);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;
      written += static_cast<std::size_t>(put);
    }
  }

  void draw() {
    std::string step;
    int percent = appdata::progress(step);
    if (step.empty()) return;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    if (drawn_ && step == lastStep_ && percent == lastPercent_) return;
    constexpr int kWidth = 30;
    int filled = percent * kWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '.');
    char line[128];
    int length = std::snprintf(line, sizeof line, "\r\033[K%-8s [%s] %3d%%", step.c_str(), bar.c_str(), percent);
    if (length > 0) writeAll(STDERR_FILENO, std::string(line, std::min<std::size_t>(sizeof line - 1, length)));
    lastStep_ = step;
    lastPercent_ = percent;
    drawn_ = true;
    gBarOnScreen = 1;
  }

  void clear() {
    if (!drawn_) return;
    writeAll(STDERR_FILENO, "\r\033[K");
    drawn_ = false;
    gBarOnScreen = 0;
  }

  int lines_ = -1;
  int realStdout_ = -1;
  std::atomic<bool> done_{false};
  bool finished_ = false;
  // Touched by the drawing thread, then by finish() only after join().
  std::string lastStep_;
  int lastPercent_ = -1;
  bool drawn_ = false;
  std::thread thread_;
};

bool beginsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The start-up work reports in sentences only; these two open the sentences
// of a change that was carried out whole.
bool allCarriedOut(const std::string& message) {
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(start, end - start);
    if (!beginsWith(line, "Moved your Quillory (") && !beginsWith(line, "Restored the backup from ")) return false;
    start = end + 1;
  }
  return true;
}

int runStart(const Options&, const appdata::Places& places) {
  // A waiting restore goes first and the import waits for a later start.
  const bool importRuns = isFileAt(places.stateDir + "/import.txt") && !isFileAt(places.stateDir + "/restore.txt");
  // A move file staged without an import request is dropped by the start.
  std::error_code ec;
  bool bareStaging = !isFileAt(places.stateDir + "/import.txt") && !isFileAt(places.stateDir + "/restore.txt") &&
                     !fs::exists(fs::symlink_status(places.stateDir + "/journal.txt", ec));
  bool stagedMove = false;
  for (fs::directory_iterator it(places.stagingDir, ec), end; bareStaging && !ec && it != end; it.increment(ec)) {
    // What a cut-off restore unpacked is no staged move.
    if (it->path().filename() != ".quillory-restore") stagedMove = true;
  }
  bareStaging = bareStaging && stagedMove;
  std::fflush(stdout);
  std::string message;
  if (isTerminal(STDERR_FILENO)) {
    ProgressBar bar;
    message = appdata::atStart(places);
    bar.finish();
  } else {
    message = appdata::atStart(places);
  }
  if (!message.empty()) say(message);
  if (bareStaging && !fs::exists(fs::symlink_status(places.stagingDir, ec))) {
    say("The move file staged earlier was dropped, since no import of it was requested.");
  }
  int left = appdata::discsLeftBehind();
  if (importRuns && left > 0) {
    std::printf("%s of the old app's library stayed in its folder: disc images are never moved.\n",
                plural(left, "disc", "discs").c_str());
  }
  return allCarriedOut(message) ? kOk : kFailed;
}

// ---- Help ----------------------------------------------------------------------

const Command kCommands[] = {
    {"export", 3, 3, false, "export USERDIR CODE OUT.zip", "pack a user folder into a move file",
     "Packs the user files of USERDIR into the move file OUT.zip, as the older\n"
     "edition of release CODE (jp, eu or us) does. OUT.zip's folder must exist.\n"
     "USERDIR is only read.\n\n"
     "  appdata export ~/old/Saves jp quillory-move-from-jp.zip\n",
     runExport},
    {"files", 1, 1, false, "files USERDIR", "list the user files that travel",
     "Prints the user files of USERDIR, one name relative to it a line, sorted\n"
     "by byte value. Caches, disc folders, disc images and unfinished \".part\"\n"
     "files are left out, as in backups and move files.\n\n"
     "  appdata files ~/old/Saves\n",
     runFiles},
    {"digest", 1, -1, false, "digest FILE...", "SHA-256 of files, as sha256sum prints it",
     "Prints \"DIGEST  NAME\" for each FILE (\"-\" reads standard input), in the\n"
     "format that 'sha256sum -c' checks. Names holding a backslash, line feed or\n"
     "carriage return are escaped as sha256sum escapes them.\n\n"
     "  appdata digest Saves/settings.txt > sums && sha256sum -c sums\n",
     runDigest},
    {"ls", 1, 1, false, "ls ZIP", "list a zip's entries",
     "Prints one line per entry of ZIP, in the archive's order: the size in\n"
     "bytes, a tab, and the entry's name. A name holding a backslash, a control\n"
     "character or bytes that aren't UTF-8 is escaped (\\\\, \\n, \\r, \\t, \\xHH)\n"
     "and its line starts with a backslash, as 'digest' marks escaped names.\n\n"
     "  appdata ls quillory-move-from-jp.zip\n",
     runLs},
    {"check", 1, 1, false, "check ZIP [--expect N]", "verify every entry of a zip",
     "Reads every entry of ZIP and verifies its size and CRC-32. With --expect N\n"
     "the archive must hold exactly N entries. Prints \"ok\", or the reason it\n"
     "isn't sound (exit status 1).\n\n"
     "  appdata check Backups/quillory-backup-20261220-101500-before-restore.zip\n",
     runCheck},
    {"extract", 3, 3, false, "extract ZIP NAME DEST", "unpack one entry of a zip",
     "Unpacks the entry NAME of ZIP, verified, to the file DEST (its folders are\n"
     "made); DEST \"-\" writes it to standard output. On failure nothing is\n"
     "written, the folders made for DEST are removed again and an earlier file\n"
     "at DEST stays as it was.\n\n"
     "  appdata extract quillory-move-from-jp.zip quillory-move.txt -\n",
     runExtract},
    {"check-content", 2, 2, false, "check-content NAME FILE", "judge a file by what its name promises",
     "Judges FILE as the user file named NAME (relative to the user folder):\n"
     "memory card files (\".gci\") and \"settings.txt\" are examined, any other\n"
     "name passes. Prints \"ok\" or the problem (exit status 1).\n\n"
     "  appdata check-content card/slot-a.gci /tmp/slot-a.gci\n",
     runCheckContent},
    {"stage", 1, 1, true, "stage MOVEFILE", "unpack and check a move file into the staging folder",
     "Unpacks MOVEFILE into the staging folder and checks every file against\n"
     "its digest and by its kind. Prints the release it came from, the number\n"
     "of files and those that differ from the user folder's own. The user\n"
     "folder is not touched. Refused while an import waits for the next start.\n\n"
     "  appdata --root ~/unified stage quillory-move-from-jp.zip\n",
     runStage},
    {"import", 1, 1, true, "import MOVEFILE --use moved|mine", "stage a move file and request its import",
     "Stages MOVEFILE as 'stage' does and records the import for the next\n"
     "start. With --use moved the moved versions replace the user folder's\n"
     "files that differ; with --use mine those stay and the moved versions\n"
     "go into a backup. Nothing in the user folder changes until 'start'.\n\n"
     "  appdata --root ~/unified import quillory-move-from-jp.zip --use mine\n",
     runImport},
    {"restore", 1, 1, true, "restore NAME", "request the restore of a backup",
     "Records that the backup NAME (a file name as 'backups' lists it) is put\n"
     "back at the next start.\n\n"
     "  appdata --root ~/unified restore quillory-backup-20261220-101500-before-0.7.0.zip\n",
     runRestore},
    {"backup", 1, 1, true, "backup LABEL", "back up the user folder now",
     "Makes a backup zip of the user folder in the backup folder, named after\n"
     "the time and LABEL, and prints its name.\n\n"
     "  appdata --root ~/unified backup nightly\n",
     runBackup},
    {"backups", 0, 0, true, "backups", "list the backups, newest first",
     "Prints one line per backup, newest first: the file name, a tab and its\n"
     "readable label. On a terminal it prints a table instead.\n\n"
     "  appdata --root ~/unified backups\n",
     runBackups},
    {"needs-work", 0, 0, true, "needs-work", "tell whether 'start' has work to do",
     "Prints \"yes\" (exit status 0) when the start-up work has something to do,\n"
     "otherwise \"no\" (exit status 1). Changes nothing.\n\n"
     "  appdata --root ~/unified needs-work && appdata --root ~/unified start\n",
     runNeedsWork},
    {"start", 0, 0, true, "start", "run the start-up work",
     "Runs the start-up work as the app does when it starts: finishes or drops\n"
     "an interrupted change, carries out a waiting restore or else a waiting\n"
     "import, and makes the first-start backup. Prints what happened; on a\n"
     "terminal a progress bar is drawn on standard error. Exit status 1 when\n"
     "something requested wasn't carried out whole.\n\n"
     "  appdata --root ~/unified start\n",
     runStart},
};

const Command* findCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// The texts --help prints besides the commands' own; the manual page is made
// from the same texts (and the same commands), so the two can't drift apart.
struct OptionText {
  const char* name;
  const char* text;
};

const char kAbout[] =
    "Makes, inspects, checks, stages and carries out move files and backups of Quillory's save data on a folder.";
const char kPlacesHeading[] = "Places (for stage, import, restore, backup, backups, needs-work, start):";
const OptionText kPlaceOptions[] = {
    {"--root DIR", "DIR/Saves, DIR/Backups, DIR/State, DIR/Staging and DIR/release.txt"},
    {"--user DIR", "the user folder (saves, settings, disc list)"},
    {"--backups DIR", "the backup folder"},
    {"--state DIR", "requests, journal and markers"},
    {"--staging DIR", "scratch folder for a staged move or a restore"},
    {"--release FILE", "the file that records the release the saves came from"},
};
const char kPlacesNote[] =
    "The places are made as they are needed, inside folders that exist: --root must name an existing folder "
    "(a new install is an empty one). Places that lie in one another, or a staging folder holding the working "
    "folder, are refused.";
const OptionText kGeneralOptions[] = {
    {"-h, --help", "this text; 'appdata COMMAND --help' for one command"},
    {"    --version", "the version"},
    {"    --manual-page", "this text as a manual page (troff), as installed"},
    {"--", "ends the options"},
};
const char kExitStatus[] = "0 done, 1 the operation failed (the message says why), 2 wrong usage.";
const char kSignals[] =
    "SIGINT, SIGTERM and SIGHUP remove the scratch file being written, then end the command by the same signal.";

// `text` in lines of at most `width` columns, the first after `first`, the
// others after `indent` blanks.
std::string wrapped(const std::string& text, const std::string& first, std::size_t indent, std::size_t width = 78) {
  std::string out = first;
  std::size_t column = first.size();
  std::size_t at = 0;
  bool lineHasWord = false;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (lineHasWord && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      lineHasWord = false;
    }
    if (lineHasWord) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineHasWord = true;
  }
  return out + "\n";
}

std::string optionLine(const OptionText& option) {
  std::string name = std::string("  ") + option.name;
  name.resize(std::max<std::size_t>(name.size() + 2, 18), ' ');
  return wrapped(option.text, name, 18);
}

void printProgramHelp() {
  std::printf("Usage: %s [PLACES] COMMAND [ARGUMENTS]\n%s\nCommands:\n", gProgram.c_str(),
              wrapped(kAbout, "", 0).c_str());
  for (const Command& command : kCommands) std::printf("  %-34s %s\n", command.usage, command.summary);
  std::printf("\n%s\n", kPlacesHeading);
  for (const OptionText& option : kPlaceOptions) std::fputs(optionLine(option).c_str(), stdout);
  std::printf("%s\n", wrapped(kPlacesNote, "", 0).c_str());
  for (const OptionText& option : kGeneralOptions) std::fputs(optionLine(option).c_str(), stdout);
  std::printf("\n%s", wrapped(std::string("Exit status: ") + kExitStatus + " " + kSignals, "", 0).c_str());
}

// Text for troff: backslashes and hyphens escaped, and a line that would
// start with a control character guarded.
std::string roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// A command's details: paragraphs of prose, and example lines (indented by
// two blanks) kept as they are.
void printManualDetails(const std::string& details) {
  std::size_t at = 0;
  bool inExample = false;
  while (at < details.size()) {
    std::size_t end = details.find('\n', at);
    if (end == std::string::npos) end = details.size();
    const std::string line = details.substr(at, end - at);
    at = end + 1;
    const bool example = line.compare(0, 2, "  ") == 0;
    if (example && !inExample) std::printf(".RS\n.nf\n");
    if (!example && inExample) std::printf(".fi\n.RE\n");
    inExample = example;
    if (line.empty()) {
      std::printf(".IP\n");
    } else {
      std::printf("%s\n", roff(example ? line.substr(2) : line).c_str());
    }
  }
  if (inExample) std::printf(".fi\n.RE\n");
}

void printManualPage() {
  std::printf(".TH APPDATA 1 \"\" \"appdata %s\" \"User Commands\"\n", APPDATA_VERSION);
  std::printf(".SH NAME\nappdata \\- move files and backups of Quillory's save data\n");
  std::printf(".SH SYNOPSIS\n.B appdata\n[\\fIPLACES\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]\n");
  std::printf(".SH DESCRIPTION\n%s\n", roff(kAbout).c_str());
  std::printf(".SH COMMANDS\n");
  for (const Command& command : kCommands) {
    std::printf(".TP\n.B %s\n%s.\n.IP\n", roff(command.usage).c_str(), roff(command.summary).c_str());
    printManualDetails(command.details);
  }
  std::printf(".SH PLACES\n%s\n", roff(kPlacesHeading).c_str());
  for (const OptionText& option : kPlaceOptions) {
    std::printf(".TP\n.B %s\n%s\n", roff(option.name).c_str(), roff(option.text).c_str());
  }
  std::printf(".PP\n%s\n", roff(kPlacesNote).c_str());
  std::printf(".SH OPTIONS\n");
  for (const OptionText& option : kGeneralOptions) {
    std::string name = option.name;
    name.erase(0, name.find_first_not_of(' '));
    std::printf(".TP\n.B %s\n%s\n", roff(name).c_str(), roff(option.text).c_str());
  }
  std::printf(".SH EXIT STATUS\n%s\n", roff(kExitStatus).c_str());
  std::printf(".SH SIGNALS\n%s\n", roff(kSignals).c_str());
}

void printCommandHelp(const Command& command) {
  std::printf("Usage: %s%s %s\n%s\n%s", gProgram.c_str(), command.needsPlaces ? " [PLACES]" : "", command.usage,
              command.summary, command.details);
  if (command.needsPlaces) std::printf("\nPLACES: --root DIR, or --user, --backups, --state, --staging, --release.\n");
}

int dispatch(const Options& options) {
  if (options.version) {
    std::printf("appdata %s\n", APPDATA_VERSION);
    return kOk;
  }
  if (options.manualPage) {
    printManualPage();
    return kOk;
  }
  if (options.words.empty()) {
    if (options.help) {
      printProgramHelp();
      return kOk;
    }
    return usageError("no command given");
  }
  std::string name = options.words[0];
  if (name == "help") {
    if (options.words.size() == 1) {
      printProgramHelp();
      return kOk;
    }
    const Command* command = findCommand(options.words[1]);
    if (command == nullptr || options.words.size() > 2) {
      return usageError("no such command '" + options.words[1] + "'");
    }
    printCommandHelp(*command);
    return kOk;
  }
  const Command* command = findCommand(name);
  if (command == nullptr) return usageError("no such command '" + name + "'");
  if (options.help) {
    printCommandHelp(*command);
    return kOk;
  }
  int operands = static_cast<int>(options.words.size()) - 1;
  if (operands < command->minOperands) {
    return usageError(std::string("missing operand: ") + command->usage, command->name);
  }
  if (command->maxOperands >= 0 && operands > command->maxOperands) {
    return usageError("unexpected operand '" + options.words[static_cast<std::size_t>(command->maxOperands) + 1] +
                          "'",
                      command->name);
  }
  for (std::size_t i = 1; i < options.words.size(); ++i) {
    if (options.words[i].empty()) return usageError("an operand is empty", command->name);
  }
  if (options.expectGiven && name != "check") return usageError("--expect belongs to check", command->name);
  if (options.useGiven && name != "import") return usageError("--use belongs to import", command->name);
  if (name == "import") {
    if (!options.useGiven) return usageError("import needs --use moved or --use mine", "import");
    if (options.use != "moved" && options.use != "mine") {
      return usageError("--use takes moved or mine, not '" + options.use + "'", "import");
    }
  }
  if (name == "backup") {
    for (char c : options.words[1]) {
      if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        return usageError("a label can't hold '/' or control characters", "backup");
      }
    }
  }
  appdata::Places places;
  if (command->needsPlaces) {
    std::string problem;
    if (!buildPlaces(options, places, problem)) return usageError(problem, command->name);
    if (!placesApart(places, problem)) return usageError(problem, command->name);
    if (!placesThere(options, places, name == "backup", problem)) {
      // These two print data for other programs on standard output.
      if (name == "backups" || name == "needs-work") {
        problem[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(problem[0])));
        complain(problem + " Nothing was changed.");
      } else {
        say(problem + " Nothing was changed.");
      }
      return kFailed;
    }
  }
  return command->run(options, places);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
    std::string invoked = argv[0];
    std::size_t slash = invoked.rfind('/');
    gProgram = slash == std::string::npos ? invoked : invoked.substr(slash + 1);
  }
  catchInterruptions();
  Options options;
  std::string problem;
  int status = parseArguments(argc, argv, options, problem) ? dispatch(options) : usageError(problem);
  // The library prints with stdio too, so everything reaches standard output
  // in the order it was written; a failed write must not pass for success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: standard output can't be written\n", gProgram.c_str());
    if (status == kOk) status = kFailed;
  }
  return status;
}
