// SPDX-License-Identifier: MIT
// Where the library's fixed files lie: a fixed name of names.h in one of the
// places, so that the writer of a file and its reader find the same file
// (inState(places, names::kJournal), say).
#ifndef APPDATA_SRC_FOUNDATIONS_PATHS_H_
#define APPDATA_SRC_FOUNDATIONS_PATHS_H_

#include <appdata/appdata.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace appdata {

// Pairs of names: (entry name, content) for the texts of an archive, (from,
// to) for the moves of a journal.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// folder + "/" + name.
std::string inFolder(const std::string& folder, std::string_view name);

// The file or folder `name` in the state folder, and in the staging folder.
std::string inState(const Places& places, std::string_view name);
std::string inStaging(const Places& places, std::string_view name);

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_PATHS_H_
