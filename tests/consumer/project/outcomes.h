// SPDX-License-Identifier: MIT
#ifndef HOST_OUTCOMES_H_
#define HOST_OUTCOMES_H_

#include <appdata/appdata.h>

#include <filesystem>
#include <string>

// Moves saves from an old edition at a start and checks that each outcome
// reads right in Japanese from the string tables in `strings`. False, having
// said why on standard error, when one doesn't.
bool outcomesInJapanese(const std::filesystem::path& root, const std::string& strings);

#endif  // HOST_OUTCOMES_H_
