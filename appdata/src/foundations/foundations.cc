// File primitives, skip rules, SHA-256 and the process-wide progress state.
#include "internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace appdata {

// ---- File primitives ----------------------------------------------------------

namespace {

// Errors that mean "no such entry" rather than "couldn't look".
bool meansAbsent(int error) { return error == ENOENT || error == ENOTDIR; }

// The folder whose entry a rename of `path` changes.
std::string entryFolder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

PageBuffer::PageBuffer(std::size_t size) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t alignment = page > 0 ? static_cast<std::size_t>(page) : 4096;
  void* memory = nullptr;
  if (::posix_memalign(&memory, alignment, size) == 0) {
    data_ = static_cast<unsigned char*>(memory);
    size_ = size;
  } else {
    // Aligned memory is an optimisation; ordinary memory still reads right.
    data_ = static_cast<unsigned char*>(std::malloc(size));
    size_ = data_ != nullptr ? size : 0;
  }
}

PageBuffer::~PageBuffer() { std::free(data_); }

std::size_t readBufferSize(std::uint64_t fileSize) {
  constexpr std::uint64_t kPage = 4096;
  const std::uint64_t wanted = (fileSize / kPage + 1) * kPage;
  return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kReadSize));
}

int openForReadingFd(const std::string& path, struct stat* info) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat own;
  struct stat* status = info != nullptr ? info : &own;
  if (::fstat(fd, status) != 0 || S_ISDIR(status->st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

long readSome(int fd, unsigned char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, data, size);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

void adviseSequential(int fd, std::uint64_t fileSize) {
#if defined(POSIX_FADV_SEQUENTIAL)
  // Doubles the read-ahead on Linux; one more call is waste for small files.
  if (fileSize > kReadSize) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
  (void)fd;
  (void)fileSize;
#endif
}

void makeDirs(const std::string& path, bool sync) {
  if (path.empty()) return;
  // The folders still missing, deepest first.
  std::vector<std::string> missing;
  std::error_code ec;
  for (std::string at = path; !at.empty() && !fs::exists(fs::status(at, ec));
       at = folderOf(at)) {
    missing.push_back(at);
  }
  if (missing.empty()) return;
  fs::create_directories(path, ec);
  // A new folder survives a power cut only once the folder holding it is
  // synced; a backup or journal written into it would otherwise vanish with it.
  if (!sync) return;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) syncDir(entryFolder(*it));
}

bool isFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

Presence presenceOf(const std::string& path) {
  struct stat info;
  int result;
  do {
    result = ::stat(path.c_str(), &info);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return meansAbsent(errno) ? Presence::absent : Presence::unknown;
  return S_ISREG(info.st_mode) ? Presence::file : Presence::notFile;
}

Read readWhole(const std::string& path, std::string& out) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A folder opens for reading on Linux; elsewhere it may give EISDIR.
    if (meansAbsent(errno) || errno == EISDIR) return Read::none;
    return Read::failed;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return Read::failed;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Read::none;
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      content.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      // Part of a file is not the file: the caller must not take it as all.
      ::close(fd);
      return Read::failed;
    }
  }
  ::close(fd);
  out.swap(content);
  return Read::whole;
}

bool readText(const std::string& path, std::string& out) {
  return readWhole(path, out) == Read::whole;
}

int createScratch(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST || attempt > 0) return fd;
    struct stat standing;
    if (::lstat(path.c_str(), &standing) != 0) continue;  // gone meanwhile: create it
    if (S_ISREG(standing.st_mode) || S_ISLNK(standing.st_mode)) {
      // A leftover file or a planted link: the name is removed, never followed.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
      continue;
    }
    // A device or a pipe is written into, as a caller naming one means; a
    // folder fails here.
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }
  return -1;
}

std::FILE* createScratchFile(const std::string& path) {
  const int fd = createScratch(path);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

bool writeText(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  std::FILE* file = createScratchFile(part);
  if (file == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  ok = ok && std::fflush(file) == 0;
  ok = ok && syncFile(file);
  ok = (std::fclose(file) == 0) && ok;
  if (!ok || std::rename(part.c_str(), path.c_str()) != 0) {
    std::error_code ec;
    fs::remove(part, ec);
    return false;
  }
  syncDir(entryFolder(path));
  return true;
}


std::string stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return std::string();
  char buffer[32];
  std::size_t length = std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
  return std::string(buffer, length);
}

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool syncFd(int fd) {
#ifdef F_FULLFSYNC
  // Plain fsync on Apple leaves the data in the drive's cache.
  for (;;) {
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
    if (errno != EINTR) break;  // not supported here: fall back to fsync
  }
#endif
  for (;;) {
    if (::fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool syncFile(std::FILE* file) {
  return file != nullptr && syncFd(fileno(file));
}

void syncDir(const std::string& dir) {
  const std::string name = dir.empty() ? std::string(".") : dir;
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  syncFd(fd);
  ::close(fd);  // not retried: after EINTR the descriptor is already gone on Linux
}

bool deviceOf(const std::string& path, std::uint64_t& device) {
  for (std::string at = path; !at.empty(); at = entryFolder(at)) {
    struct stat info;
    if (::stat(at.c_str(), &info) == 0) {
      device = static_cast<std::uint64_t>(info.st_dev);
      return true;
    }
    if (errno != ENOENT || at == "/" || at == ".") return false;
  }
  return false;
}

namespace {

// The system's words for an error, starting in lower case to sit inside a sentence.
std::string errorWords(int error) {
  std::string words = std::generic_category().message(error);
  if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') words[0] = static_cast<char>(words[0] - 'A' + 'a');
  return words;
}

// Closes the descriptor it holds when it goes.
struct FolderHandle {
  int fd = -1;
  ~FolderHandle() {
    if (fd >= 0) ::close(fd);
  }
  void take(int next) {
    if (fd >= 0) ::close(fd);
    fd = next;
  }
};

#ifdef O_PATH
// Search permission is all a walk needs; a folder the user may not list still counts.
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kWalkFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string destinationProblem(const std::string& root, const std::string& name,
                               std::uint64_t fromDevice) {
  const std::string cant = readableName(name) + " can't go into the user folder";
  FolderHandle folder;
  int opened;
  do {
    // The user folder itself is the host's to place: it may lie behind links.
    opened = ::open(root.c_str(), kWalkFlags & ~O_NOFOLLOW);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    if (errno == ENOENT) {
      // Nothing of the way is there yet: the import makes it all.
      std::uint64_t device = 0;
      if (deviceOf(root, device) && device != fromDevice) {
        return "the staging folder is on another device than the user folder";
      }
      return std::string();
    }
    if (errno == ENOTDIR) return cant + ", which is a file, not a folder";
    return cant + ", which can't be read (" + errorWords(errno) + ")";
  }
  folder.take(opened);

  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const std::string shown = readableName(name.substr(0, slash));
    struct stat info;
    if (::fstatat(folder.fd, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return cant + ", where " + shown + " can't be read (" + errorWords(errno) + ")";
      break;  // the rest of the way is made by the move
    }
    if (slash == std::string::npos) {
      // A rename puts a file in place of a file or a link, never of a folder.
      if (S_ISDIR(info.st_mode)) return cant + ", where a folder has its name";
      break;
    }
    if (S_ISLNK(info.st_mode)) return cant + ", where " + shown + " is a link, not a folder";
    if (!S_ISDIR(info.st_mode)) return cant + ", where " + shown + " is a file, not a folder";
    do {
      opened = ::openat(folder.fd, part.c_str(), kWalkFlags);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
      if (errno == ELOOP) return cant + ", where " + shown + " is a link, not a folder";
      return cant + ", where " + shown + " can't be read (" + errorWords(errno) + ")";
    }
    folder.take(opened);
    start = slash + 1;
  }
  // The deepest folder that exists is where the rename (or the folders it
  // makes) land.
  struct stat info;
  if (::fstat(folder.fd, &info) == 0 && static_cast<std::uint64_t>(info.st_dev) != fromDevice) {
    return "the staging folder is on another device than the user folder";
  }
  return std::string();
}

bool syncFileSystem(const std::string& dir) {
#if defined(__linux__)
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // Since Linux 5.8 syncfs also reports a write-back error of any file there.
  const bool synced = ::syncfs(fd) == 0;
  ::close(fd);
  return synced;
#else
  (void)dir;
  return false;
#endif
}

// ---- Skip rules ---------------------------------------------------------------

bool isDiscImage(const std::string& name) {
  static const char* const kSuffixes[] = {".iso", ".gcm", ".rvz", ".ciso", ".gcz", ".wbfs",
                                          ".wia", ".tgc", ".nkit", ".z64", ".n64", ".v64"};
  const std::string lower = asciiLower(name);
  for (const char* suffix : kSuffixes) {
    if (endsWith(lower, suffix)) return true;
  }
  return false;
}

bool skipped(const std::string& name) {
  const std::string top = name.substr(0, name.find('/'));
  return top == "vnt_disc" || top == "art_cache" || top == "pack_cache" ||
         top == "remake_music" || (top == "remake" && name.size() > 7) || top == "cache" ||
         startsWith(top, ".quillory-") || startsWith(top, "dawn_cache.db") ||
         startsWith(top, "pipeline_cache.db") || isDiscImage(name) || endsWith(name, ".part");
}

namespace {

void sortByBytes(std::vector<std::string>& names) {
  // Compare as unsigned bytes whatever the signedness of char.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return order != 0 ? order < 0 : a.size() < b.size();
  });
}

int openFolder(int at, const char* name, int extraFlags) {
  int fd;
  do {
    fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A top-level folder every file of which stays behind is not walked at all,
// so that an unreadable cache can't stop a backup.
bool skippedFolder(const std::string& name) {
  return name.find('/') == std::string::npos && skipped(name + "/-");
}

}  // namespace

bool listAllUserFiles(const std::string& root, std::vector<std::string>& names, std::string& err) {
  names.clear();
  if (root.empty()) return true;
  const int rootFd = openFolder(AT_FDCWD, root.c_str(), 0);
  if (rootFd < 0) return true;  // missing, not a folder or unreadable: nothing to list

  // Folders still to read, relative to the root; "" is the root. Linked
  // folders are never entered: a link is judged by what it names, here.
  std::vector<std::string> pending(1);
  std::string problem;
  while (!pending.empty() && problem.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const int fd = folder.empty() ? ::dup(rootFd) : openFolder(rootFd, folder.c_str(), O_NOFOLLOW);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
      const bool gone = errno == ENOENT;  // removed since its folder was read
      if (fd >= 0) ::close(fd);
      if (!gone) problem = folder.empty() ? "couldn't read the folder " + root : "couldn't read the folder " + folder;
      continue;
    }
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) problem = folder.empty() ? "couldn't read the whole folder " + root
                                                 : "couldn't read the whole folder " + folder;
        break;
      }
      const char* leaf = entry->d_name;
      if (leaf[0] == '.' && (leaf[1] == '\0' || (leaf[1] == '.' && leaf[2] == '\0'))) continue;
      std::string name = prefix + leaf;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat info;
        if (::fstatat(::dirfd(dir), leaf, &info, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;
          problem = "couldn't read " + name;
          break;
        }
        type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR
                                              : S_ISLNK(info.st_mode) ? DT_LNK : DT_FIFO;
      }
      if (type == DT_DIR) {
        if (!skippedFolder(name)) pending.push_back(std::move(name));
      } else if (type == DT_REG) {
        if (!skipped(name)) names.push_back(std::move(name));
      } else if (type == DT_LNK && !skipped(name)) {
        // A link to a file is that file's content under the link's own name;
        // links to folders and dangling links carry nothing.
        struct stat target;
        if (::fstatat(::dirfd(dir), leaf, &target, 0) != 0) {
          if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) continue;
          problem = "couldn't read " + name;
          break;
        }
        if (S_ISREG(target.st_mode)) names.push_back(std::move(name));
      }
    }
    ::closedir(dir);
  }
  ::close(rootFd);
  sortByBytes(names);
  if (!problem.empty()) {
    err = problem;
    return false;
  }
  return true;
}

std::vector<std::string> listUserFiles(const std::string& root) {
  std::vector<std::string> names;
  std::string unread;
  listAllUserFiles(root, names, unread);
  return names;
}

// ---- Carried names ------------------------------------------------------------

NameFault nameFault(const std::string& name) {
  if (name.empty()) return NameFault::leavesFolder;
  if (name[0] == '/') return NameFault::leavesFolder;
  NameFault fault = NameFault::none;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::size_t end = slash == std::string::npos ? name.size() : slash;
    const std::size_t length = end - start;
    // ".." climbs whatever else is wrong with the name, so it decides the reason.
    if (length == 2 && name.compare(start, 2, "..") == 0) return NameFault::leavesFolder;
    if (length == 0 || (length == 1 && name[start] == '.')) fault = NameFault::notUsable;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // A line feed splits a manifest or journal line, a carriage return or tab
  // changes how one is read, and a NUL cuts the name short at every system call.
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) fault = NameFault::notUsable;
  }
  return fault;
}

std::string readableName(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 0x20) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0f];
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string uncarriedNameReason(const std::string& name) {
  const NameFault fault = nameFault(name);
  if (fault == NameFault::none) return std::string();
  const std::string shown = "the name of " + readableName(name);
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return shown + " holds a control character and can't be carried";
  }
  if (fault == NameFault::leavesFolder) return shown + " leads outside the folder and can't be carried";
  return shown + " has an empty or \".\" part and can't be carried";
}

// ---- Places -------------------------------------------------------------------

namespace {

std::string plainPath(const std::string& path) {
  std::string plain = fs::path(path).lexically_normal().generic_string();
  while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  return plain;
}

bool namedWithin(const std::string& inner, const std::string& outer) {
  if (outer == "/") return !inner.empty() && inner[0] == '/';
  return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                            inner[outer.size()] == '/');
}

// True when `inner` is `outer` or lies below it: by name, by the names with
// links resolved, or on disk (a folding file system gives one folder many
// names).
bool liesWithin(const std::string& inner, const std::string& outer) {
  const std::string plainInner = plainPath(inner);
  const std::string plainOuter = plainPath(outer);
  if (namedWithin(plainInner, plainOuter)) return true;
  std::error_code innerError, outerError;
  const fs::path realInner = fs::weakly_canonical(plainInner, innerError);
  const fs::path realOuter = fs::weakly_canonical(plainOuter, outerError);
  if (!innerError && !outerError &&
      namedWithin(plainPath(realInner.generic_string()), plainPath(realOuter.generic_string()))) {
    return true;
  }
  struct stat outerInfo;
  if (::stat(plainOuter.c_str(), &outerInfo) != 0) return false;
  for (std::string at = plainInner; !at.empty() && at != "." && at != "/"; at = folderOf(at)) {
    struct stat info;
    if (::stat(at.c_str(), &info) == 0 && info.st_dev == outerInfo.st_dev &&
        info.st_ino == outerInfo.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string overlappingPlaces(const Places& places) {
  struct Place {
    const char* what;
    const std::string& path;
  };
  const Place folders[] = {{"the user folder", places.userDir},
                           {"the backup folder", places.backupDir},
                           {"the state folder", places.stateDir},
                           {"the staging folder", places.stagingDir}};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = i + 1; j < 4; ++j) {
      const Place& a = folders[i];
      const Place& b = folders[j];
      if (a.path.empty() || b.path.empty()) continue;
      const bool aInB = liesWithin(a.path, b.path);
      const bool bInA = liesWithin(b.path, a.path);
      if (aInB && bInA) return std::string(b.what) + " " + b.path + " is " + a.what + " " + a.path;
      if (aInB) return std::string(a.what) + " " + a.path + " is inside " + b.what + " " + b.path;
      if (bInA) return std::string(b.what) + " " + b.path + " is inside " + a.what + " " + a.path;
    }
  }
  const std::string& release = places.releaseFile;
  if (!release.empty()) {
    if (!places.stagingDir.empty() && liesWithin(release, places.stagingDir)) {
      return "the release file " + release + " is inside the staging folder " + places.stagingDir;
    }
    for (const Place& folder : folders) {
      if (!folder.path.empty() && liesWithin(folder.path, release)) {
        return "the release file " + release + (liesWithin(release, folder.path) ? " is " : " holds ") +
               folder.what + " " + folder.path;
      }
    }
  }
  return std::string();
}

// ---- SHA-256 ------------------------------------------------------------------

namespace {

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint32_t k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t loadBigEndian(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

inline std::uint32_t bigSigma0(std::uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline std::uint32_t bigSigma1(std::uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
inline std::uint32_t smallSigma0(std::uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline std::uint32_t smallSigma1(std::uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }
inline std::uint32_t choose(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return z ^ (x & (y ^ z));
}
inline std::uint32_t majority(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return (x & y) | (z & (x | y));
}

// The schedule lives in a rolling window of 16 words. The round macro renames
// the working variables instead of shifting them, so eight rounds leave them
// where they started.
#define APPDATA_SHA256_ROUND(a, b, c, d, e, f, g, hh, i)                      \
  do {                                                                        \
    std::uint32_t t1 = hh + bigSigma1(e) + choose(e, f, g) + k[i] + w[(i)&15]; \
    std::uint32_t t2 = bigSigma0(a) + majority(a, b, c);                      \
    d += t1;                                                                  \
    hh = t1 + t2;                                                             \
  } while (0)

#define APPDATA_SHA256_EXPAND(i)                                                  \
  (w[(i)&15] += smallSigma1(w[((i)-2) & 15]) + w[((i)-7) & 15] + smallSigma0(w[((i)-15) & 15]))

#define APPDATA_SHA256_EIGHT(i)                          \
  do {                                                   \
    APPDATA_SHA256_ROUND(a, b, c, d, e, f, g, hh, (i));     \
    APPDATA_SHA256_ROUND(hh, a, b, c, d, e, f, g, (i) + 1); \
    APPDATA_SHA256_ROUND(g, hh, a, b, c, d, e, f, (i) + 2); \
    APPDATA_SHA256_ROUND(f, g, hh, a, b, c, d, e, (i) + 3); \
    APPDATA_SHA256_ROUND(e, f, g, hh, a, b, c, d, (i) + 4); \
    APPDATA_SHA256_ROUND(d, e, f, g, hh, a, b, c, (i) + 5); \
    APPDATA_SHA256_ROUND(c, d, e, f, g, hh, a, b, (i) + 6); \
    APPDATA_SHA256_ROUND(b, c, d, e, f, g, hh, a, (i) + 7); \
  } while (0)

#define APPDATA_SHA256_EXPAND_EIGHT(i) \
  do {                                 \
    APPDATA_SHA256_EXPAND((i));        \
    APPDATA_SHA256_EXPAND((i) + 1);    \
    APPDATA_SHA256_EXPAND((i) + 2);    \
    APPDATA_SHA256_EXPAND((i) + 3);    \
    APPDATA_SHA256_EXPAND((i) + 4);    \
    APPDATA_SHA256_EXPAND((i) + 5);    \
    APPDATA_SHA256_EXPAND((i) + 6);    \
    APPDATA_SHA256_EXPAND((i) + 7);    \
  } while (0)

}  // namespace

void sha256CompressPortable(std::uint32_t h[8], const std::uint8_t* data, std::size_t count) {
  for (; count > 0; --count, data += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = loadBigEndian(data + 4 * i);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    std::uint32_t e = h[4], f = h[5], g = h[6], hh = h[7];
    APPDATA_SHA256_EIGHT(0);
    APPDATA_SHA256_EIGHT(8);
    for (int i = 16; i < 64; i += 16) {
      APPDATA_SHA256_EXPAND_EIGHT(i);
      APPDATA_SHA256_EIGHT(i);
      APPDATA_SHA256_EXPAND_EIGHT(i + 8);
      APPDATA_SHA256_EIGHT(i + 8);
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
}

#undef APPDATA_SHA256_EXPAND_EIGHT
#undef APPDATA_SHA256_EIGHT
#undef APPDATA_SHA256_EXPAND
#undef APPDATA_SHA256_ROUND

Sha256::Sha256() : pending{} { std::memcpy(h, kInitial, sizeof h); }

void Sha256::block(const std::uint8_t* data) { sha256Compress(h, data, 1); }

void Sha256::update(const void* data, std::size_t size) {
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
  total += size;
  if (used > 0 && size > 0) {
    std::size_t take = std::min<std::size_t>(64 - static_cast<std::size_t>(used), size);
    std::memcpy(pending + used, bytes, take);
    used += take;
    bytes += take;
    size -= take;
    if (used < 64) return;
    block(pending);
    used = 0;
  }
  // Whole blocks go straight from the caller's buffer, in one long run.
  if (size >= 64) {
    std::size_t blocks = size / 64;
    sha256Compress(h, bytes, blocks);
    bytes += blocks * 64;
    size -= blocks * 64;
  }
  if (size > 0) {
    std::memcpy(pending, bytes, size);
    used = size;
  }
}

std::string Sha256::hex() {
  const std::uint64_t bits = total * 8;
  // 0x80, zeros up to byte 56 of a block, then the length: one or two blocks.
  std::uint8_t padding[72] = {0x80};
  std::size_t zeroEnd = used < 56 ? 56 - static_cast<std::size_t>(used)
                                  : 120 - static_cast<std::size_t>(used);
  for (int i = 0; i < 8; ++i) {
    padding[zeroEnd + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  }
  update(padding, zeroEnd + 8);
  static const char kDigits[] = "0123456789abcdef";
  std::string text(64, '0');
  for (int word = 0; word < 8; ++word) {
    for (int nibble = 0; nibble < 8; ++nibble) {
      text[static_cast<std::size_t>(word * 8 + nibble)] =
          kDigits[(h[word] >> (28 - 4 * nibble)) & 0xf];
    }
  }
  return text;
}

std::string sha256Bytes(const void* data, std::size_t size) {
  Sha256 state;
  state.update(data, size);
  return state.hex();
}

std::string sha256File(const std::string& path) {
  struct stat info;
  const int fd = openForReadingFd(path, &info);
  if (fd < 0) return std::string();
  const auto fileSize = static_cast<std::uint64_t>(S_ISREG(info.st_mode) ? info.st_size : 0);
  adviseSequential(fd, fileSize);
  PageBuffer buffer(S_ISREG(info.st_mode) ? readBufferSize(fileSize) : kReadSize);
  Sha256 state;
  long got = 0;
  while ((got = readSome(fd, buffer.data(), buffer.size())) > 0) {
    state.update(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  // A digest of the part read before an error would be a false one.
  if (got < 0) return std::string();
  return state.hex();
}

// ---- One operation at a time ------------------------------------------------

const char kBusyReason[] = "another Quillory operation is working on these folders";

namespace {

const char kLockName[] = "/lock";

// The state folders this thread holds the lock of: an operation called from
// inside another (a backup within the start-up work) is already covered.
thread_local std::vector<std::string> tHeld;

}  // namespace

WorkLock::WorkLock(const Places& places) : stateDir_(places.stateDir) {
  if (std::find(tHeld.begin(), tHeld.end(), stateDir_) != tHeld.end()) {
    held_ = true;
    return;
  }
  makeDirs(stateDir_);
  const std::string path = stateDir_ + kLockName;
  do {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    // A state folder that can't hold the lock can't hold a request or a
    // journal either: the operation finds that out and says so itself.
    std::printf("[appdata] the state folder can't be locked (%s): going on without\n",
                std::strerror(errno));
    held_ = true;
    return;
  }
  int got;
  do {
    got = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (got != 0 && errno == EINTR);
  if (got != 0 && errno == EWOULDBLOCK) {
    ::close(fd_);
    fd_ = -1;
    reason_ = kBusyReason;
    return;
  }
  if (got != 0) {
    // A file system without advisory locks: nothing can keep a second
    // process out there, and refusing would stop every change for good.
    std::printf("[appdata] the state folder can't be locked here (%s): going on without\n",
                std::strerror(errno));
  }
  held_ = true;
  tHeld.push_back(stateDir_);
}

WorkLock::~WorkLock() {
  if (fd_ < 0) return;
  tHeld.erase(std::find(tHeld.begin(), tHeld.end(), stateDir_));
  ::close(fd_);  // closing the last descriptor releases the lock
}

// ---- Progress state -----------------------------------------------------------

std::mutex sStepLock;
std::string sStepText;
std::atomic<std::int32_t> sPercent{0};
std::int32_t sLeftBehind = 0;

void setStep(const std::string& step) {
  std::lock_guard<std::mutex> hold(sStepLock);
  sStepText = step;
}

void setPercent(std::int32_t percent) { sPercent.store(percent, std::memory_order_seq_cst); }

int progress(std::string& step) {
  std::lock_guard<std::mutex> hold(sStepLock);
  step = sStepText;
  return sPercent.load(std::memory_order_seq_cst);
}

int discsLeftBehind() { return sLeftBehind; }

}  // namespace appdata
