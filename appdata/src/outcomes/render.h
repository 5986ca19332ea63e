// SPDX-License-Identifier: MIT
// Rendering a reason, a kind or an answer from a string table, and the
// plural rules the tables are written for. renderReason, renderKind and
// renderChanged are in the public header.
#ifndef APPDATA_SRC_OUTCOMES_RENDER_H_
#define APPDATA_SRC_OUTCOMES_RENDER_H_

#include <appdata/appdata.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace appdata {

// The plural categories a table gives a choice's forms for, in order:
// "other" alone in Japanese, "one" and "other" in the other languages.
const std::vector<std::string>& pluralCategories(const std::string& language);

// The category for `count` in `language`, as its place in pluralCategories:
// Japanese has one; French counts 0 and 1 as one; the others 1 alone.
std::size_t pluralCategory(const std::string& language, std::int64_t count);

}  // namespace appdata

#endif  // APPDATA_SRC_OUTCOMES_RENDER_H_
