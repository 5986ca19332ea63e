// SPDX-License-Identifier: MIT
// Text as the command takes it apart and shows it: the pieces between
// separators, and names escaped so that each stays on one line.
#ifndef CLI_TEXT_H_
#define CLI_TEXT_H_

#include <string>
#include <vector>

namespace cli {

// The pieces of `text` between `separator`s. A separator at the very end
// ends the last piece instead of starting an empty one: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> piecesOf(const std::string& text, char separator);

// "DIGEST  NAME" as sha256sum prints it: a name holding a backslash, a line
// feed or a carriage return is escaped the way sha256sum does it, with a
// backslash at the start of the line, so that `sha256sum -c` reads the name
// back exactly.
std::string digestLine(const std::string& digest, const std::string& name);

// An entry's name as one line of text. A backslash, a control character (C0,
// DEL or C1) or a byte that isn't part of UTF-8 is escaped as \\, \n, \r,
// \t or \xHH, and `escaped` is set: the line then starts with a backslash,
// the mark `digestLine` puts on its escaped lines.
std::string shownName(const std::string& name, bool& escaped);

// A name on a line of its own: shownName, after a backslash when escaped.
std::string markedName(const std::string& name);

// The name that shownName showed as `shown`: its escapes undone into `name`.
// False when `shown` holds a backslash that starts none of them.
bool unescapedName(const std::string& shown, std::string& name);

}  // namespace cli

#endif  // CLI_TEXT_H_
