// SPDX-License-Identifier: MIT
#include "foundations/paths.h"

namespace appdata {

// Joins a folder and a name with one slash, reserving the full length first; nothing is
// normalised, so a folder ending in a slash gives two.
std::string inFolder(const std::string& folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder).append("/").append(name);
  return path;
}

std::string inState(const Places& places, std::string_view name) {
  return inFolder(places.stateDir, name);
}

std::string inStaging(const Places& places, std::string_view name) {
  return inFolder(places.stagingDir, name);
}

}  // namespace appdata
