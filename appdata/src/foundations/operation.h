// SPDX-License-Identifier: MIT
// How every operation that changes the backup, state or staging folders
// begins: the places must lie apart, which is asked before anything is
// touched (the lock file included), and then its WorkLock must be held.
#ifndef APPDATA_SRC_FOUNDATIONS_OPERATION_H_
#define APPDATA_SRC_FOUNDATIONS_OPERATION_H_

#include <cstdio>
#include <string>
#include <utility>

#include "foundations/places.h"
#include "foundations/work_lock.h"
#include "outcomes/outcome.h"

namespace appdata {

// False, with the reason in `err`, when the places overlap.
inline bool placesApart(const Places& places, std::string& err) {
  std::string overlap = overlappingPlaces(places);
  if (overlap.empty()) return true;
  err = std::move(overlap);
  return false;
}

// The same for an operation that gives no reason back: false when the places
// overlap, saying so on standard output as "[appdata] " + `outcome` + ": "
// and the reason.
inline bool placesApartOrSay(const Places& places, const char* outcome) {
  const std::string overlap = overlappingPlaces(places);
  if (overlap.empty()) return true;
  std::printf("[appdata] %s: %s\n", outcome, overlap.c_str());
  std::fflush(stdout);
  return false;
}

// False, with the reason in `err`, when another operation holds the lock.
inline bool lockHeld(const WorkLock& lock, std::string& err) {
  if (lock.held()) return true;
  err = lock.reason();
  return false;
}

// The two checks with their reasons, for an operation that gives an outcome:
// refused, having changed nothing, when they fail.
inline bool placesApart(const Places& places, Outcome& outcome) {
  Reason overlap = overlapReason(places);
  if (overlap.empty()) return true;
  outcome = outcomeOf(Kind::refused, Changed::nothing, std::move(overlap));
  return false;
}
inline bool lockHeld(const WorkLock& lock, Outcome& outcome) {
  if (lock.held()) return true;
  outcome = outcomeOf(Kind::refused, Changed::nothing, lock.why());
  return false;
}

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_OPERATION_H_
