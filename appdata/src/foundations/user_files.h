// SPDX-License-Identifier: MIT
// The user files below a folder: every file that travels in backups and move
// files. listUserFiles, in its two forms (one leaves out what it can't read,
// the other says what it couldn't), is public.
#ifndef APPDATA_SRC_FOUNDATIONS_USER_FILES_H_
#define APPDATA_SRC_FOUNDATIONS_USER_FILES_H_

#include <appdata/appdata.h>

#include <string>
#include <vector>

#include "foundations/name_list.h"

namespace appdata {

// listUserFiles that also says whether it saw everything: false, with `err`
// naming the folder or file below `root` that couldn't be read ("couldn't
// read the folder saves/locked"), when the walk was cut short. `names` then
// holds what was seen. A missing root lists nothing and is no failure; a root
// that can't be opened as a folder is one ("couldn't read the folder ROOT
// (permission denied)").
bool listAllUserFiles(const std::string& root, std::vector<std::string>& names, std::string& err);
bool listAllUserFiles(const std::string& root, std::vector<std::string>& names, Reason& err);
// The same into a compact list, for a caller that holds every name at once.
bool listAllUserFiles(const std::string& root, NameList& names, std::string& err);
bool listAllUserFiles(const std::string& root, NameList& names, Reason& err);

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_USER_FILES_H_
