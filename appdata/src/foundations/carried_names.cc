// SPDX-License-Identifier: MIT
#include "foundations/carried_names.h"

#include "outcomes/outcome.h"

namespace appdata {

// Judges a relative name part by part between its slashes, and words the refusal when it can't be
// carried. uncarriedName takes the verdict from nameFault, then checks the bytes again to pick the
// reason, which quotes the name as readableName spells it. No state is kept between calls.
NameFault nameFault(const std::string& name) {
  if (name.empty()) return NameFault::leavesFolder;
  if (name[0] == '/') return NameFault::leavesFolder;
  NameFault fault = NameFault::none;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::size_t end = slash == std::string::npos ? name.size() : slash;
    const std::size_t length = end - start;
    // ".." climbs whatever else is wrong with the name, so it decides the reason.
    if (length == 2 && name.compare(start, 2, "..") == 0) return NameFault::leavesFolder;
    // Recorded, not returned, since a later ".." must still win: "./../x" gives leavesFolder. A
    // trailing slash leaves an empty last part, so "saves/" ends up here.
    if (length == 0 || (length == 1 && name[start] == '.')) fault = NameFault::notUsable;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (holdsUncarriedByte(name)) fault = NameFault::notUsable;
  return fault;
}

bool holdsUncarriedByte(const std::string& name) {
  // The explicit length 3 keeps the NUL in the set.
  return name.find_first_of(std::string("\n\t\0", 3)) != std::string::npos;
}

std::string readableName(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up would otherwise compare below 0x20 and be escaped,
    // breaking UTF-8 names.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20) {
      shown += c;
      continue;
    }
    // The usual escapes where there is one, else the byte in hex.
    const char* escape = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
    if (escape != nullptr) {
      shown += escape;
    } else {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0f];
    }
  }
  return shown;
}

std::vector<Reason> shownNames(const std::vector<std::string>& names) {
  std::vector<Reason> shown;
  for (const std::string& name : names) {
    shown.push_back(because(ReasonCode::shownFile, {readableName(name)}));
  }
  return shown;
}

Reason uncarriedName(const std::string& name) {
  const NameFault fault = nameFault(name);
  if (fault == NameFault::none) return Reason();
  const std::string shown = readableName(name);
  // Tested before the fault, so "../a\nb" is reported for its line feed although nameFault returns
  // leavesFolder.
  if (holdsUncarriedByte(name)) return because(ReasonCode::nameHoldsControl, {shown});
  if (fault == NameFault::leavesFolder) return because(ReasonCode::nameLeavesFolder, {shown});
  return because(ReasonCode::nameUnusable, {shown});
}

std::string uncarriedNameReason(const std::string& name) { return uncarriedName(name).text(); }

}  // namespace appdata
