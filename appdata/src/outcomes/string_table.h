// SPDX-License-Identifier: MIT
// Loading a language's string table from its .strings and .stringsdict files
// (loadStringTable is in the public header), and the property-list reading
// the .stringsdict needs.
#ifndef APPDATA_SRC_OUTCOMES_STRING_TABLE_H_
#define APPDATA_SRC_OUTCOMES_STRING_TABLE_H_

#include <appdata/appdata.h>

#include <string>
#include <utility>
#include <vector>

namespace appdata {

// A value of a property list: a string, or a dictionary of values by key in
// the order written.
struct PlistValue {
  bool isDict = false;
  std::string text;
  std::vector<std::pair<std::string, PlistValue>> entries;
};

// Reads the XML property list `xml` whose top value is a dictionary of
// strings and dictionaries (no other kinds, at most four deep). False, with
// `err` saying what is wrong and on which line, when it isn't one.
bool readPlist(const std::string& xml, PlistValue& top, std::string& err);

}  // namespace appdata

#endif  // APPDATA_SRC_OUTCOMES_STRING_TABLE_H_
