// SPDX-License-Identifier: MIT
#include "startup/journal_places.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundations/carried_names.h"
#include "foundations/files.h"
#include "foundations/paths.h"
#include "foundations/text.h"

namespace appdata {

// Turns the absolute paths of a change into "@place/name" fields and back, and fits absolute paths
// from an older set of folders onto the present ones. Both directions work on the list built here,
// whose order has to match the index enum, because the other functions hand out positions in it. A
// place with an empty path matches nothing. mapOntoPlaces finds the old folder, and mapTextFile
// then needs that same folder to move the text files along.
std::vector<Place> journalPlaces(const Places& places) {
  return {{"@user", places.userDir, true},
          {"@backups", places.backupDir, true},
          {"@state", places.stateDir, true},
          {"@staging", places.stagingDir, true},
          {"@release", places.releaseFile, false}};
}

int placeOf(const std::vector<Place>& all, const std::string& path, std::string& rest) {
  int best = -1;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& at = all[i].path;
    if (at.empty()) continue;
    const bool inside = path == at || (all[i].folder && liesBelow(path, at));
    // The longest matching path wins: with places "/a/State" and "/a/State/Staging", a file below
    // the second gets the second's index. `rest` is left untouched when nothing matches.
    if (inside && (best < 0 || at.size() > all[static_cast<std::size_t>(best)].path.size())) {
      best = static_cast<int>(i);
      rest = path.substr(at.size());
    }
  }
  return best;
}

std::string placeField(const std::vector<Place>& all, const std::string& path) {
  std::string rest;
  const int at = placeOf(all, path, rest);
  return at < 0 ? std::string() : all[static_cast<std::size_t>(at)].tag + rest;
}

bool pathOfField(const std::vector<Place>& all, const std::string& field, std::string& path,
                 int& place) {
  const std::size_t slash = field.find('/');
  const std::string tag = field.substr(0, slash);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (tag != all[i].tag || all[i].path.empty()) continue;
    // A file has nothing below it, so "@release/x" is refused while plain "@release" passes.
    if (!all[i].folder && slash != std::string::npos) return false;
    // The name is joined as written, "..", "." or empty parts included; insidePlace is the check
    // that judges it.
    path = all[i].path + (slash == std::string::npos ? std::string() : field.substr(slash));
    place = static_cast<int>(i);
    return true;
  }
  return false;
}

namespace {

// The folder every place lies below ("/a/b" for "/a/b/Saves" and
// "/a/b/State"), compared by whole components.
std::string commonRoot(const std::vector<Place>& all) {
  std::string root;
  bool first = true;
  for (const Place& place : all) {
    if (place.path.empty()) continue;
    if (first) {
      root = folderOf(place.path);
      first = false;
    }
    // Climbs one folder at a time: "/x/Documents" from the first place becomes "/x" once
    // "/x/Library/State" has to fit too.
    while (!root.empty() && !liesBelow(place.path, root)) {
      root = folderOf(root);
    }
  }
  return root;
}

}  // namespace

bool mapOntoPlaces(const std::vector<Place>& all, const std::vector<std::string*>& fields,
                   std::vector<int>& placeOfField, bool& mapped, std::string& from) {
  placeOfField.assign(fields.size(), -1);
  bool allInside = true;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    std::string rest;
    placeOfField[f] = placeOf(all, *fields[f], rest);
    allInside = allInside && placeOfField[f] >= 0;
  }
  // `mapped` and `from` keep the caller's values on this path.
  if (allInside) return true;

  const std::string root = commonRoot(all);
  // For each field: old folder -> the (place, name below it) readings.
  std::vector<std::map<std::string, std::vector<std::pair<int, std::string>>>> readings(
      fields.size());
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const std::string& old = *fields[f];
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].path.empty()) continue;
      const std::string tail = all[i].path.substr(root.size());  // "/Saves", "/Library/State"
      // Restarting one character on finds repeats: "/q/Staging/Staging/a.gci" gives both "/q" and
      // "/q/Staging" as old folders.
      for (std::size_t at = old.find(tail); at != std::string::npos; at = old.find(tail, at + 1)) {
        const std::size_t end = at + tail.size();
        // The match must end at a whole component, so "/Saves" isn't found in "/Saves2/a.gci".
        const bool whole = end == old.size() || (all[i].folder && old[end] == '/');
        if (!whole) continue;
        readings[f][old.substr(0, at)].emplace_back(static_cast<int>(i), old.substr(end));
      }
    }
  }
  std::string chosen;
  int fitting = 0;
  // A folder common to all fields must be among the first field's readings, so trying those is
  // enough.
  for (const auto& candidate : readings.empty() ? decltype(readings)::value_type() : readings[0]) {
    bool fits = true;
    for (const auto& field : readings) {
      const auto it = field.find(candidate.first);
      // Two readings under one old folder, as nested places can give, are ambiguous and rule that
      // folder out.
      if (it == field.end() || it->second.size() != 1) {
        fits = false;
        break;
      }
    }
    if (fits) {
      chosen = candidate.first;
      ++fitting;
    }
  }
  // No field has been rewritten yet, so a refusal leaves the paths as they were.
  if (fitting != 1) return false;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const auto& reading = readings[f].at(chosen).front();
    *fields[f] = all[static_cast<std::size_t>(reading.first)].path + reading.second;
    placeOfField[f] = reading.first;
  }
  mapped = true;
  from = chosen;
  std::printf("[appdata] journal: its folders moved from %s to %s\n", chosen.c_str(), root.c_str());
  return true;
}

bool mapTextFile(const std::vector<Place>& all, const std::string& from, std::string& old) {
  const std::string root = commonRoot(all);
  if (!liesBelow(old, from) && !from.empty()) return false;
  const std::string tail = old.substr(from.size());
  for (const Place& place : all) {
    if (place.path.empty()) continue;
    const std::string placeTail = place.path.substr(root.size());
    // The first match will do even when places nest, since each gives the same result: the present
    // root followed by `tail`.
    if (tail == placeTail || (place.folder && liesBelow(tail, placeTail))) {
      old = place.path + tail.substr(placeTail.size());
      return true;
    }
  }
  return false;
}

bool insidePlace(const Place& place, const std::string& path) {
  if (place.path.empty()) return false;
  if (!place.folder) return path == place.path;
  // liesBelow has to come first, as substr throws when its start is past the end; the 1 skips the
  // slash.
  return liesBelow(path, place.path) && isCarriedName(path.substr(place.path.size() + 1));
}

}  // namespace appdata
