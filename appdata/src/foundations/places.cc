// SPDX-License-Identifier: MIT
#include "foundations/places.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "foundations/files.h"
#include "foundations/text.h"
#include "outcomes/outcome.h"

namespace fs = std::filesystem;

namespace appdata {

namespace {

std::string plainPath(const std::string& path) {
  std::string plain = fs::path(path).lexically_normal().generic_string();
  while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  return plain;
}

bool namedWithin(const std::string& inner, const std::string& outer) {
  if (outer == "/") return !inner.empty() && inner[0] == '/';
  return pathWithin(inner, outer);
}

// True when `inner` is `outer` or lies below it: by name, by the names with
// links resolved, or on disk (a folding file system gives one folder many
// names).
bool liesWithin(const std::string& inner, const std::string& outer) {
  const std::string plainInner = plainPath(inner);
  const std::string plainOuter = plainPath(outer);
  if (namedWithin(plainInner, plainOuter)) return true;
  std::error_code innerError, outerError;
  const fs::path realInner = fs::weakly_canonical(plainInner, innerError);
  const fs::path realOuter = fs::weakly_canonical(plainOuter, outerError);
  if (!innerError && !outerError &&
      namedWithin(plainPath(realInner.generic_string()), plainPath(realOuter.generic_string()))) {
    return true;
  }
  struct stat outerInfo;
  if (::stat(plainOuter.c_str(), &outerInfo) != 0) return false;
  for (std::string at = plainInner; !at.empty() && at != "." && at != "/"; at = folderOf(at)) {
    struct stat info;
    if (::stat(at.c_str(), &info) == 0 && info.st_dev == outerInfo.st_dev &&
        info.st_ino == outerInfo.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

Reason overlapReason(const Places& places) {
  struct Place {
    ReasonCode what;
    const std::string& path;
  };
  const Place folders[] = {{ReasonCode::placeUser, places.userDir},
                           {ReasonCode::placeBackup, places.backupDir},
                           {ReasonCode::placeState, places.stateDir},
                           {ReasonCode::placeStaging, places.stagingDir}};
  // Only what loses data is refused: a place inside the staging folder goes
  // when staging is dropped, and one inside the user folder is backed up,
  // listed and moved as the player's files. The rest may nest (staging or
  // backups inside the state folder): the library's own names there differ.
  const auto mustHoldNoPlace = [](const Place& outer) {
    return outer.what == ReasonCode::placeStaging || outer.what == ReasonCode::placeUser;
  };
  // "the user folder PATH is (inside) the backup folder PATH".
  const auto lies = [](ReasonCode how, const Place& inner, const Place& outer) {
    return because(how, {because(inner.what), inner.path, because(outer.what), outer.path});
  };
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = i + 1; j < 4; ++j) {
      const Place& a = folders[i];
      const Place& b = folders[j];
      if (a.path.empty() || b.path.empty()) continue;
      const bool aInB = liesWithin(a.path, b.path);
      const bool bInA = liesWithin(b.path, a.path);
      if (aInB && bInA) return lies(ReasonCode::placesSame, b, a);
      if (aInB && mustHoldNoPlace(b)) return lies(ReasonCode::placeInside, a, b);
      if (bInA && mustHoldNoPlace(a)) return lies(ReasonCode::placeInside, b, a);
    }
  }
  const std::string& release = places.releaseFile;
  if (!release.empty()) {
    if (!places.stagingDir.empty() && liesWithin(release, places.stagingDir)) {
      return because(ReasonCode::releaseInStaging, {release, places.stagingDir});
    }
    for (const Place& folder : folders) {
      if (!folder.path.empty() && liesWithin(folder.path, release)) {
        return because(liesWithin(release, folder.path) ? ReasonCode::releaseIsPlace
                                                        : ReasonCode::releaseHoldsPlace,
                       {release, because(folder.what), folder.path});
      }
    }
  }
  return Reason();
}

std::string overlappingPlaces(const Places& places) { return overlapReason(places).text(); }

}  // namespace appdata
