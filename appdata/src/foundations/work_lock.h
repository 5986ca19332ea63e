// SPDX-License-Identifier: MIT
// One operation at a time on a set of folders.
#ifndef APPDATA_SRC_FOUNDATIONS_WORK_LOCK_H_
#define APPDATA_SRC_FOUNDATIONS_WORK_LOCK_H_

#include <appdata/appdata.h>

#include <string>

namespace appdata {

// Every operation that changes the backup, state or staging folders holds an
// exclusive advisory lock (flock) on names::kLock in the state folder while it
// works, so that a second process, or a second thread, on the same folders is
// turned away at once instead of mixing its changes with the first one's. The
// lock is tried once and never waited for. An operation called from inside
// another on the same thread (a backup within the start-up work) shares the
// lock already held.
class WorkLock {
 public:
  explicit WorkLock(const Places& places);
  ~WorkLock();
  WorkLock(const WorkLock&) = delete;
  WorkLock& operator=(const WorkLock&) = delete;
  // False when the operation must not go on; `why` then says why (lockBusy
  // when another operation holds the lock), and `reason` in English.
  bool held() const { return held_; }
  const Reason& why() const { return why_; }
  std::string reason() const { return why_.text(); }

 private:
  std::string stateDir_;
  Reason why_;
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_WORK_LOCK_H_
