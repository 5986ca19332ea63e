// SPDX-License-Identifier: MIT
// The places a journal names its files in: each field is "@place/name",
// relative to one of the places, so that a change still finishes after the
// app's container moved; a first version's absolute paths are mapped onto the
// places as they are now.
#ifndef APPDATA_SRC_STARTUP_JOURNAL_PLACES_H_
#define APPDATA_SRC_STARTUP_JOURNAL_PLACES_H_

#include <appdata/appdata.h>

#include <string>
#include <vector>

namespace appdata {

// One place as a journal names it: its tag ("@user"), its path now, and
// whether it is a folder (the release file is a file).
struct Place {
  const char* tag;
  std::string path;
  bool folder;
};

// The places in the order of the indexes below.
std::vector<Place> journalPlaces(const Places& places);
enum { kUser = 0, kBackups = 1, kState = 2, kStaging = 3, kRelease = 4 };

// The place `path` lies in (the deepest, should places nest), or -1; `rest`
// receives what follows the place's path: "" or "/" + a relative name.
int placeOf(const std::vector<Place>& all, const std::string& path, std::string& rest);

// "@staging/cards/a.gci" for a path in the staging folder; "" when the path
// lies in none of the places.
std::string placeField(const std::vector<Place>& all, const std::string& path);

// The path a "@place/name" field names now; false for a place this app
// doesn't have (a release file named when there is none).
bool pathOfField(const std::vector<Place>& all, const std::string& field, std::string& path,
                 int& place);

// Absolute paths a journal of the first version holds, written for the places
// where they were, mapped onto the places where they are: the places' folder
// moved as a whole (an app's container path changes across updates and
// restores). Each path must be one place's path below one old folder, the
// same for every path, with the same name below the place; when no such
// folder, or more than one, fits every path, nothing is mapped and false is
// returned. Paths that all lie in the places already stay as they are.
// `mapped` tells whether they were mapped, and `from` then receives the old
// folder.
bool mapOntoPlaces(const std::vector<Place>& all, const std::vector<std::string*>& fields,
                   std::vector<int>& placeOfField, bool& mapped, std::string& from);

// A first version's text file `old`, written below the folder `from` that
// the moves were mapped from, as a path of the places now; false when it
// lies in none of them.
bool mapTextFile(const std::vector<Place>& all, const std::string& from, std::string& old);

// Whether `path` lies inside the place its line gives it, component by
// component: a carried name below a folder place, or the release file itself.
bool insidePlace(const Place& place, const std::string& path);

}  // namespace appdata

#endif  // APPDATA_SRC_STARTUP_JOURNAL_PLACES_H_
