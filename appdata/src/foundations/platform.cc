// SPDX-License-Identifier: MIT
#include "foundations/platform.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "foundations/read_buffer.h"
#include "platform_features.h"

namespace appdata {

// Wraps calls that differ between systems, with the APPDATA_HAVE_ macros choosing the branch at
// compile time. The two hints discard their result, so a caller can't tell whether they took
// effect. The exclusive rename does report a missing facility, as a result of its own that the
// caller must handle.
void adviseSequential(int fd, std::uint64_t fileSize) {
#if APPDATA_HAVE_POSIX_FADVISE
  // Doubles the read-ahead on Linux; one more call is waste for small files.
  if (fileSize > kReadSize) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
  (void)fd;
  (void)fileSize;
#endif
}

void reserveSpace(int fd, std::uint64_t length) {
#if APPDATA_HAVE_FALLOCATE
  (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
#else
  (void)fd;
  (void)length;
#endif
}

int folderWalkFlags() {
#if APPDATA_HAVE_O_PATH
  // O_NOFOLLOW together with O_DIRECTORY makes the open fail on a link, even one that leads to a
  // folder.
  return O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
  return O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
}

bool walksWithSearchOnly() { return APPDATA_HAVE_O_PATH; }

bool sameTimes(const struct stat& a, const struct stat& b) {
  const auto same = [](const timespec& x, const timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
#if APPDATA_HAVE_ST_MTIM
  // The change time is compared too because a program can set the modification time back, as
  // utimensat does, while that very call moves the change time on.
  return same(a.st_mtim, b.st_mtim) && same(a.st_ctim, b.st_ctim);
#else
  return same(a.st_mtimespec, b.st_mtimespec) && same(a.st_ctimespec, b.st_ctimespec);
#endif
}

struct timespec changeTimeOf(const struct stat& status) {
#if APPDATA_HAVE_ST_MTIM
  return status.st_ctim;
#else
  return status.st_ctimespec;
#endif
}

ExclusiveRename renameIfAbsent(const char* from, const char* to) {
#if APPDATA_HAVE_RENAMEAT2 || APPDATA_HAVE_RENAMEX_NP
#if APPDATA_HAVE_RENAMEAT2
  const int result = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
  const int result = ::renamex_np(from, to, RENAME_EXCL);
#endif
  if (result == 0) return ExclusiveRename::renamed;
  if (errno == EEXIST) return ExclusiveRename::taken;
  // A file system without it (some FUSE and network ones) says so.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return ExclusiveRename::unsupported;
  // No call comes between the rename and this return, so errno still holds the rename's error for
  // the caller.
  return ExclusiveRename::failed;
#else
  (void)from;
  (void)to;
  return ExclusiveRename::unsupported;
#endif
}

}  // namespace appdata
