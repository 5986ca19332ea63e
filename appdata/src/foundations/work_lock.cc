// SPDX-License-Identifier: MIT
#include "foundations/work_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/paths.h"
#include "outcomes/outcome.h"

namespace appdata {

namespace {

// The state folders this thread holds the lock of: an operation called from
// inside another (a backup within the start-up work) is already covered.
thread_local std::vector<std::string> tHeld;

// The answers of flock(2) that mean the file system keeps no advisory locks.
bool locksUnsupported(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL;
}

// What stands at the lock's name when it can't be opened as the lock file;
// none when it is a plain file or nothing.
ReasonCode whatStandsThere(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return ReasonCode::none;
  if (S_ISLNK(info.st_mode)) return ReasonCode::lockIsLink;
  if (S_ISDIR(info.st_mode)) return ReasonCode::lockIsFolder;
  if (!S_ISREG(info.st_mode)) return ReasonCode::lockNotPlainFile;
  return ReasonCode::none;
}

}  // namespace

WorkLock::WorkLock(const Places& places) : stateDir_(places.stateDir) {
  if (std::find(tHeld.begin(), tHeld.end(), stateDir_) != tHeld.end()) return;
  makeDirs(stateDir_);
  const std::string path = inState(places, names::kLock);
  // O_NONBLOCK: a pipe standing at the name must not hold the open up.
  fd_ = openRetried(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  const int openError = errno;
  struct stat info;
  if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) {
    const ReasonCode standing = whatStandsThere(path);
    if (standing != ReasonCode::none) {
      refusal_ = Refusal::notLockFile;
      why_ = because(standing, {path});
    } else if (openError == ENOENT || openError == ENOTDIR) {
      refusal_ = Refusal::unopenable;
      why_ = because(ReasonCode::lockStateCantBeMade, {stateDir_, openError});
    } else {
      const bool denied = openError == EACCES || openError == EPERM || openError == EROFS;
      refusal_ = denied ? Refusal::unwritable : Refusal::unopenable;
      why_ = because(ReasonCode::lockCantOpen, {path, openError});
    }
    return;
  }
  int got;
  do {
    got = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (got != 0 && errno == EINTR);
  const int lockError = errno;
  if (got != 0 && lockError == EWOULDBLOCK) {
    ::close(fd_);
    fd_ = -1;
    refusal_ = Refusal::busy;
    why_ = because(ReasonCode::lockBusy);
    return;
  }
  if (got != 0 && !locksUnsupported(lockError)) {
    ::close(fd_);
    fd_ = -1;
    refusal_ = Refusal::unopenable;
    why_ = because(ReasonCode::lockCantLock, {path, lockError});
    return;
  }
  if (got != 0) {
    // A file system without advisory locks: nothing can keep a second
    // process out there, and refusing would stop every change for good.
    std::printf("[appdata] locking isn't supported by this file system (%s): going on without\n",
                std::strerror(lockError));
  }
  tHeld.push_back(stateDir_);
  registered_ = true;
}

Reason WorkLock::remedy() const {
  switch (refusal_) {
    case Refusal::notLockFile:
      return because(ReasonCode::adviceMoveOutOfState);
    case Refusal::unwritable:
      return because(ReasonCode::adviceMakeStateWritable);
    default:
      return Reason();
  }
}

WorkLock::~WorkLock() {
  if (registered_) tHeld.erase(std::find(tHeld.begin(), tHeld.end(), stateDir_));
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace appdata
