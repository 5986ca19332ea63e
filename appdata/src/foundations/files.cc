// SPDX-License-Identifier: MIT
#include "foundations/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundations/names.h"
#include "foundations/sync.h"

namespace fs = std::filesystem;

namespace appdata {

namespace {

// Errors that mean "no such entry" rather than "couldn't look".
bool meansAbsent(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

int openAtRetried(int at, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(at, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int openRetried(const std::string& path, int flags, mode_t mode) {
  return openAtRetried(AT_FDCWD, path.c_str(), flags, mode);
}

FdHandle::~FdHandle() {
  if (fd_ >= 0) ::close(fd_);
}

void FdHandle::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string entryFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int makeDirs(const std::string& path, bool sync) {
  if (path.empty()) return 0;
  // The folders still missing, deepest first.
  std::vector<std::string> missing;
  std::error_code ec;
  for (std::string at = path; !at.empty() && !fs::exists(fs::status(at, ec)); at = folderOf(at)) {
    missing.push_back(at);
  }
  if (missing.empty()) return 0;
  fs::create_directories(path, ec);
  if (ec) return ec.value();
  // A new folder survives a power cut only once the folder holding it is
  // synced; a backup or journal written into it would otherwise vanish with it.
  // To the drive is enough: the full flush that makes that file durable
  // carries the folders with it.
  if (!sync) return 0;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) syncDirToDrive(entryFolder(*it));
  return 0;
}

std::string nearestFolder(const std::string& path) {
  std::string folder = path;
  std::error_code ec;
  while (folder.size() > 1 && !fs::exists(folder, ec)) {
    const std::size_t slash = folder.rfind('/');
    folder = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
  }
  return folder;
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

namespace {

// Closes `fd` after a call that failed, keeping that call's errno for the caller.
void closeKeepingErrno(int fd) {
  const int error = errno;
  ::close(fd);
  errno = error;
}

}  // namespace

Read readWhole(const std::string& path, std::string& out) {
  int fd = openRetried(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A folder opens for reading on Linux; elsewhere it may give EISDIR.
    if (meansAbsent(errno) || errno == EISDIR) return Read::none;
    return Read::failed;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    closeKeepingErrno(fd);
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
      closeKeepingErrno(fd);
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
    int fd = openRetried(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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
    fd = openRetried(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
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
  return writeTextBy(path, [&text](std::FILE* file) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
  });
}

bool writeTextBy(const std::string& path, const std::function<bool(std::FILE*)>& write) {
  const std::string part = path + std::string(names::kPartSuffix);
  std::FILE* file = createScratchFile(part);
  if (file == nullptr) return false;
  bool ok = write(file);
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

}  // namespace appdata
