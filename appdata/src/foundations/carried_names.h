// SPDX-License-Identifier: MIT
// Which relative names a backup, a move file or a journal may carry, and how
// a name is shown in a sentence.
#ifndef APPDATA_SRC_FOUNDATIONS_CARRIED_NAMES_H_
#define APPDATA_SRC_FOUNDATIONS_CARRIED_NAMES_H_

#include <appdata/appdata.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundations/name_list.h"

namespace appdata {

// What keeps a relative name from being carried in a backup, a move file or a
// journal. One rule for all of them, so that a name accepted anywhere means
// one place in the user folder and can't be spelled another way. Only the
// bytes their lines can't hold keep a name out: a line feed ends a line and
// a tab ends a journal's first field (a NUL, which no file name holds, would
// cut the name short at every system call). A carriage return and every
// other byte are carried as they are.
enum class NameFault {
  none,
  leavesFolder,  // absolute, or a ".." component
  notUsable,     // empty, an empty or "." component, or a line feed, tab or NUL
};
NameFault nameFault(const std::string& name);
inline bool isCarriedName(const std::string& name) { return nameFault(name) == NameFault::none; }

// True when `name` holds a byte no line of ours can carry: a line feed, a tab
// or a NUL.
bool holdsUncarriedByte(const std::string& name);

// The name as a person can read it in a sentence: control bytes spelled out.
std::string readableName(const std::string& name);

// `names` as a list of files for a reason (shownFile each), every one shown
// as readableName shows it.
std::vector<Reason> shownNames(const std::vector<std::string>& names);

// Why a writer (an export, a backup) refuses a user file of this name, naming
// it; empty when the name can be carried.
std::string uncarriedNameReason(const std::string& name);
Reason uncarriedName(const std::string& name);
// True for the reasons uncarriedName gives.
inline bool isNameFault(ReasonCode code) {
  return code == ReasonCode::nameHoldsControl || code == ReasonCode::nameLeavesFolder ||
         code == ReasonCode::nameUnusable;
}

// False, with the reason for the first of `names` that can't be carried in
// `err`, when one of them can't; `err` is untouched when all can.
inline bool allCarried(const std::vector<std::string>& names, std::string& err) {
  for (const std::string& name : names) {
    std::string reason = uncarriedNameReason(name);
    if (!reason.empty()) return (err = std::move(reason)), false;
  }
  return true;
}
inline bool allCarried(const NameList& names, Reason& err) {
  for (std::string_view name : names) {
    Reason reason = uncarriedName(std::string(name));
    if (!reason.empty()) return (err = std::move(reason)), false;
  }
  return true;
}
inline bool allCarried(const NameList& names, std::string& err) {
  for (std::string_view name : names) {
    std::string reason = uncarriedNameReason(std::string(name));
    if (!reason.empty()) return (err = std::move(reason)), false;
  }
  return true;
}

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_CARRIED_NAMES_H_
