// SPDX-License-Identifier: MIT
#include "foundations/sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundations/files.h"
#include "platform_features.h"

namespace fs = std::filesystem;

namespace appdata {

namespace {

std::atomic<std::uint64_t> fullFlushCount{0};

void countFullFlush() { fullFlushCount.fetch_add(1, std::memory_order_relaxed); }

bool fsyncRetried(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// The drive's cache emptied onto stable storage, `fd`'s own data with it.
bool fullFlush(int fd) {
  if (fd < 0) return false;
  countFullFlush();
#if APPDATA_HAVE_F_FULLFSYNC
  // Plain fsync on Apple leaves the data in the drive's cache.
  for (;;) {
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
    if (errno != EINTR) break;  // a file system that can't: fsync, as elsewhere
  }
  return fsyncRetried(fd);
#elif APPDATA_FULL_FLUSH_STAND_IN
  // fsync does what F_FULLFSYNC does first (and here already reaches stable
  // storage); the fdatasync after it marks, in a trace, where the drive's
  // cache would be emptied, for the power model that keeps one.
  if (!fsyncRetried(fd)) return false;
  for (;;) {
    if (::fdatasync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
#else
  // Here fsync empties the drive's cache by itself.
  return fsyncRetried(fd);
#endif
}

int openFolder(const std::string& dir) {
  return openRetried(dir.empty() ? std::string(".") : dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

bool driveKeepsCache() { return APPDATA_HAVE_F_FULLFSYNC || APPDATA_FULL_FLUSH_STAND_IN; }

bool canSyncFileSystems() { return APPDATA_HAVE_SYNCFS; }

std::uint64_t fullFlushes() { return fullFlushCount.load(std::memory_order_relaxed); }

bool syncFd(int fd) { return fullFlush(fd); }

bool syncFile(std::FILE* file) { return file != nullptr && syncFd(fileno(file)); }

bool syncDir(const std::string& dir) {
  // Not a handle: after EINTR from close the descriptor is already gone on
  // Linux, so close is never retried.
  const int fd = openFolder(dir);
  if (fd < 0) return false;
  const bool synced = fullFlush(fd);
  ::close(fd);
  return synced;
}

bool syncToDrive(int fd) {
  if (fd < 0) return false;
  // Where the drive keeps no cache, each sync empties it: a full flush.
  if (!driveKeepsCache()) countFullFlush();
  return fsyncRetried(fd);
}

void syncDirToDrive(const std::string& dir) {
  const int fd = openFolder(dir);
  if (fd < 0) return;
  syncToDrive(fd);
  ::close(fd);
}

bool syncFileSystem(const std::string& dir) {
#if APPDATA_HAVE_SYNCFS
  const int fd = openFolder(dir);
  if (fd < 0) return false;
  countFullFlush();
  // Since Linux 5.8 syncfs also reports a write-back error of any file there.
  const bool synced = ::syncfs(fd) == 0;
  ::close(fd);
  return synced;
#else
  (void)dir;
  return false;
#endif
}

bool syncTree(const std::string& top) {
  if (syncFileSystem(top)) return true;
  // Each file and folder below `top` to the drive (the tree is the caller's
  // own, so nothing it holds is followed out of it), then one full flush.
  // The first failure's error is the one left in errno: a full disk is told
  // apart from a failing one.
  int firstError = 0;
  const auto note = [&firstError](bool synced) {
    if (!synced && firstError == 0) firstError = errno != 0 ? errno : EIO;
  };
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) {
      syncDirToDrive(it->path().string());
    } else if (fs::is_regular_file(status)) {
      const FdHandle file(openRetried(it->path().string(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      note(syncToDrive(file.get()));
    }
  }
  if (ec && firstError == 0) firstError = ec.value();  // a file not seen is a file not synced
  syncDirToDrive(entryFolder(top));
  note(syncDir(top));
  if (firstError == 0) return true;
  errno = firstError;
  return false;
}

bool syncFolders(const std::set<std::string>& folders) {
  if (folders.empty()) return true;
  if (syncFileSystem(*folders.begin())) return true;
  for (auto it = folders.begin(); it != std::prev(folders.end()); ++it) syncDirToDrive(*it);
  // The full flush through the last one carries the others with it.
  return syncDir(*folders.rbegin());
}

bool canStartWriteBack() { return APPDATA_HAVE_SYNC_FILE_RANGE; }

bool startWriteBack(int fd, std::uint64_t from, std::uint64_t length) {
#if APPDATA_HAVE_SYNC_FILE_RANGE
  return ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(length),
                           SYNC_FILE_RANGE_WRITE) == 0;
#else
  (void)fd;
  (void)from;
  (void)length;
  return false;
#endif
}

}  // namespace appdata
