// SPDX-License-Identifier: MIT
#include "text.h"

#include <appdata/appdata.h>

#include <cctype>
#include <cstdio>

namespace cli {

namespace {

// The two-character escape of a backslash, line feed, carriage return or
// tab; null for any other byte.
const char* shortEscape(char c) {
  switch (c) {
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

}  // namespace

std::vector<std::string> piecesOf(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(at, end - at));
    // After the last piece this lands at or past the end of the text, which stops the loop; an
    // empty text gives no pieces at all.
    at = end + 1;
  }
  return pieces;
}

std::string digestLine(const std::string& digest, const std::string& name) {
  // Decided for the whole name before any output, because the mark comes ahead of the digest. A
  // tab alone doesn't count.
  const bool escape = name.find_first_of("\\\n\r") != std::string::npos;
  std::string line = escape ? "\\" : "";
  line += digest + "  ";
  for (char c : name) {
    // sha256sum leaves a tab as it is.
    const char* escaped = escape && c != '\t' ? shortEscape(c) : nullptr;
    if (escaped != nullptr) {
      line += escaped;
    } else {
      line += c;
    }
  }
  return line;
}

std::string shownName(const std::string& name, bool& escaped) {
  std::string out;
  escaped = false;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    const std::size_t length = appdata::utf8SequenceLength(name, i);
    // The C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F. They are valid UTF-8, so
    // without this test they would be copied through as they are.
    const bool c1 = length == 2 && c == 0xc2 && static_cast<unsigned char>(name[i + 1]) < 0xa0;
    if (length > 1 && !c1) {
      out.append(name, i, length);
      i += length;
      continue;
    }
    // A C1 control has both its bytes escaped, so U+0085 becomes \xc2\x85; otherwise one byte is
    // handled, and a broken sequence is tried again from its next byte.
    const std::size_t take = c1 ? 2 : 1;
    if (c == '\\' || c < 0x20 || c == 0x7f || length == 0 || c1) escaped = true;
    for (std::size_t k = 0; k < take; ++k, ++i) {
      const auto b = static_cast<unsigned char>(name[i]);
      if (const char* two = shortEscape(name[i])) {
        out += two;
      } else if (b < 0x20 || b >= 0x7f) {
        // Room for the four characters of \xHH and the closing null.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        out += hex;
      } else {
        out += static_cast<char>(b);
      }
    }
  }
  return out;
}

std::string markedName(const std::string& name) {
  bool escaped = false;
  const std::string shown = shownName(name, escaped);
  // The leading mark tells an escaped name from a plain one: a, line feed, b is given as \a\nb.
  return escaped ? "\\" + shown : shown;
}

// Expects the text without the leading mark that markedName adds. On false, `name` holds what was
// decoded up to the bad escape.
bool unescapedName(const std::string& shown, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      name += shown[i];
      continue;
    }
    // A backslash at the very end has no kind to read.
    if (i + 1 >= shown.size()) return false;
    const char kind = shown[++i];
    if (kind == '\\') {
      name += '\\';
    } else if (kind == 'n') {
      name += '\n';
    } else if (kind == 'r') {
      name += '\r';
    } else if (kind == 't') {
      name += '\t';
    } else if (kind == 'x' && i + 2 < shown.size() &&
               std::isxdigit(static_cast<unsigned char>(shown[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(shown[i + 2]))) {
      // Both digits were checked above, so stoi can't throw. A byte shownName would leave plain is
      // accepted too: \x41 gives A.
      name += static_cast<char>(std::stoi(shown.substr(i + 1, 2), nullptr, 16));
      // Skips the two digits; the loop's own step then moves past the second one.
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace cli
