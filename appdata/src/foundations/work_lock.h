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
//
// The lock holds or the operation stops. Only a file system that has no
// advisory locks at all lets the operation go on without it (nothing could
// keep a second process out there, and refusing would stop every change for
// good). A link or a folder at the lock's name is never followed or opened,
// and a lock file that can't be opened stops the operation with the reason.
class WorkLock {
 public:
  explicit WorkLock(const Places& places);
  ~WorkLock();
  WorkLock(const WorkLock&) = delete;
  WorkLock& operator=(const WorkLock&) = delete;

  // Why the operation can't go on.
  enum class Refusal {
    none,
    busy,         // another operation holds the lock: it clears when that one ends
    notLockFile,  // a link, a folder or something else stands at the lock's name
    unopenable,   // the lock file can't be opened or locked: it may clear by itself
    unwritable,   // the lock file or the state folder can't be written (no permission)
  };

  // False when the operation must not go on; `why` then says why (lockBusy
  // when another operation holds the lock), and `reason` in English.
  bool held() const { return refusal_ == Refusal::none; }
  Refusal refusal() const { return refusal_; }
  const Reason& why() const { return why_; }
  std::string reason() const { return why_.text(); }
  // What clears a refusal, as a sentence for the person (adviceMoveOutOfState);
  // none when it clears by itself.
  Reason remedy() const;

 private:
  std::string stateDir_;
  Reason why_;
  Refusal refusal_ = Refusal::none;
  int fd_ = -1;
  bool registered_ = false;
};

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_WORK_LOCK_H_
