// SPDX-License-Identifier: MIT
// The reason table: every reason the library can give, with its parameters
// and its English, in one place (reasons.cc). reasonTable, reasonKey and
// reasonByKey are in the public header.
#ifndef APPDATA_SRC_OUTCOMES_REASONS_H_
#define APPDATA_SRC_OUTCOMES_REASONS_H_

#include <appdata/appdata.h>

#include <string>
#include <string_view>
#include <vector>

namespace appdata {

// A parameter as the table declares it.
struct ParamSpec {
  std::string name;
  ParamType type = ParamType::text;
};

// The table's entry for `code`; the entry of ReasonCode::none for a value
// outside the enum.
const ReasonEntry& reasonEntry(ReasonCode code);

// The parameters `code` declares, in order, a systemError among them.
const std::vector<ParamSpec>& paramSpecs(ReasonCode code);

// The English of each kind and of each answer to what was changed, for the
// string tables ("kind.changed", "changed.some").
std::string_view kindEnglish(Kind kind);
std::string_view changedEnglish(Changed changed);

// What stands between the reasons of a list parameter in English: ", ".
extern const char kListSeparator[];

}  // namespace appdata

#endif  // APPDATA_SRC_OUTCOMES_REASONS_H_
