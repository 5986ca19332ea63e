// SPDX-License-Identifier: MIT
#include "foundations/work_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundations/files.h"
#include "foundations/names.h"
#include "outcomes/outcome.h"

namespace appdata {

namespace {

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
  const std::string path = stateDir_ + "/" + std::string(names::kLock);
  fd_ = openRetried(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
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
    why_ = because(ReasonCode::lockBusy);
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

}  // namespace appdata
