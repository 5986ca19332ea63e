// SPDX-License-Identifier: MIT
// Small rules about text that more than one subsystem follows: prefixes and
// suffixes, ASCII case and UTF-8 sequences. Names are bytes; nothing here
// depends on the host's locale.
#ifndef APPDATA_SRC_FOUNDATIONS_TEXT_H_
#define APPDATA_SRC_FOUNDATIONS_TEXT_H_

#include <appdata/appdata.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace appdata {

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

// The text with A to Z turned to a to z (or a to z to A to Z) and every other
// byte kept: a locale must never change the bytes of a UTF-8 name.
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);
char asciiLower(char c);
char asciiUpper(char c);

// True when `path` lies below `folder`, compared by whole components:
// "/a/b/c" lies below "/a/b", "/a/bc" doesn't, and neither does "/a/b" itself.
bool liesBelow(std::string_view path, std::string_view folder);

// liesBelow, or `path` is `folder`.
bool pathWithin(std::string_view path, std::string_view folder);

// True when some byte is 0x80 or above.
bool holdsNonAscii(std::string_view text);

// utf8SequenceLength and readableSize are in the public header.

// True when the whole text is well-formed UTF-8.
bool isUtf8(std::string_view text);

// The system's words for an error, starting in lower case to sit inside a
// sentence: "permission denied".
std::string errorWords(int error);

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_TEXT_H_
