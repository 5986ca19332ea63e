// SPDX-License-Identifier: MIT
// What never travels: the rules that keep caches, the disc folder, remake
// folders, hidden product entries, cache databases, disc images and
// unfinished ".part" files out of backups and move files.
#ifndef APPDATA_SRC_FOUNDATIONS_SKIP_RULES_H_
#define APPDATA_SRC_FOUNDATIONS_SKIP_RULES_H_

#include <initializer_list>
#include <string>
#include <vector>

#include "foundations/names.h"

namespace appdata {

// The names the skip rules compare a top-level name with: one list, which
// skipped() follows and the name-folding check probes under every spelling a
// file system takes for them. A file or folder of one of these whole names
// stays behind ("remake" only as a folder, whose files stay behind).
inline constexpr const char* kSkippedTopNames[] = {"vnt_disc",     "art_cache", "pack_cache",
                                                   "remake_music", "remake",    "cache"};
// Top-level names beginning with one of these stay behind (kHiddenPrefix's
// text is a literal, so its data() ends in a NUL).
inline constexpr const char* kSkippedTopPrefixes[] = {names::kHiddenPrefix.data(), "dawn_cache.db",
                                                      "pipeline_cache.db"};

// True when the relative `name` must stay behind.
bool skipped(const std::string& name);

// True when `name` ends in a disc-image suffix, ignoring ASCII case.
bool isDiscImage(const std::string& name);

// `own` rule names followed by the skip rules' `list`, for a check that
// compares with both.
template <std::size_t N>
std::vector<const char*> withSkipRules(std::initializer_list<const char*> own,
                                       const char* const (&list)[N]) {
  std::vector<const char*> names(own);
  names.insert(names.end(), list, list + N);
  return names;
}

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_SKIP_RULES_H_
