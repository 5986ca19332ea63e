// SPDX-License-Identifier: MIT
#include "foundations/sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundations/files.h"

namespace appdata {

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

bool syncFile(std::FILE* file) { return file != nullptr && syncFd(fileno(file)); }

void syncDir(const std::string& dir) {
  const std::string name = dir.empty() ? std::string(".") : dir;
  int fd = openRetried(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  syncFd(fd);
  ::close(fd);  // not retried: after EINTR the descriptor is already gone on Linux
}

bool syncFileSystem(const std::string& dir) {
#if defined(__linux__)
  int fd = openRetried(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

}  // namespace appdata
