// SPDX-License-Identifier: MIT
// The five places a command works on, from --root and the options for each,
// and the checks that refuse them before anything is done.
#ifndef CLI_PLACES_H_
#define CLI_PLACES_H_

#include <appdata/appdata.h>

#include <string>

#include "options.h"

namespace cli {

// The field of Options that the place option `name` ("user" for --user)
// fills, or null when no place has that option.
std::string Options::*placeOption(const std::string& name);

// Fills `places` from the options; false with `problem` set when a place is
// missing.
bool buildPlaces(const Options& options, appdata::Places& places, std::string& problem);

// The staging folder is removed whole, the user folder is rewritten by a
// restore and the backup folder is pruned, so the places must lie apart as
// the library asks (appdata::overlappingPlaces), the release file in none of
// the folders, and the staging folder may not hold the working folder. False
// with `problem` set otherwise (a usage error).
bool placesApart(const appdata::Places& places, std::string& problem);

// A mistyped path must make no folders: the root, or the folder holding each
// place, must exist already (the command makes the places inside it as they
// are needed). A backup packs the user folder, so it needs that folder too
// (`readsUserFolder`); staging into a new install compares against no files
// at all. False with the sentence in `problem` otherwise. A folder whose
// status can't be read may well be there: `unread`, when given, then gets
// the library's reason with the system's error, and `problem` says it.
bool placesThere(const Options& options, const appdata::Places& places, bool readsUserFolder,
                 std::string& problem, appdata::Reason* unread = nullptr);

}  // namespace cli

#endif  // CLI_PLACES_H_
