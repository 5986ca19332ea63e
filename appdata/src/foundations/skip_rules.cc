// SPDX-License-Identifier: MIT
#include "foundations/skip_rules.h"

#include "foundations/text.h"

namespace appdata {

bool isDiscImage(const std::string& name) {
  static const char* const kSuffixes[] = {".iso", ".gcm", ".rvz",  ".ciso", ".gcz", ".wbfs",
                                          ".wia", ".tgc", ".nkit", ".z64",  ".n64", ".v64"};
  const std::string lower = asciiLower(name);
  for (const char* suffix : kSuffixes) {
    if (endsWith(lower, suffix)) return true;
  }
  return false;
}

bool skipped(const std::string& name) {
  const std::string top = name.substr(0, name.find('/'));
  for (const char* whole : kSkippedTopNames) {
    // A file named "remake" is the user's; what lies in a folder of that name isn't.
    if (top == whole && (top != "remake" || name.size() > top.size() + 1)) return true;
  }
  for (const char* prefix : kSkippedTopPrefixes) {
    if (startsWith(top, prefix)) return true;
  }
  return isDiscImage(name) || endsWith(name, names::kPartSuffix);
}

}  // namespace appdata
