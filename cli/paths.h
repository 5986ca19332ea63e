// SPDX-License-Identifier: MIT
// Paths as the command takes them from its user and gives them to the library.
#ifndef CLI_PATHS_H_
#define CLI_PATHS_H_

#include <string>

namespace cli {

// The library wants absolute paths without a trailing "/": a relative path is
// taken from the working folder, and empty and "." components are dropped.
// ".." stays, since resolving it without the file system could change which
// folder is meant.
std::string absolutePath(const std::string& path);

// Where a path leads once links, "." and ".." are resolved, as far as it
// exists; the rest is kept as written.
std::string resolvedPath(const std::string& path);

// True when `inner` is `outer` or lies below it, by name.
bool liesWithin(const std::string& inner, const std::string& outer);

// True for a folder, following links.
bool isDirectory(const std::string& path);

// True for a folder whose entries can be read.
bool openableFolder(const std::string& path);

}  // namespace cli

#endif  // CLI_PATHS_H_
