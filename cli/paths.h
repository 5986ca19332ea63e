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

// Why the file the user named `word` (at `path`) isn't there to be read:
// "there is no file at WORD" or "WORD is a folder"; empty when a file (or
// anything else that isn't a folder) stands there, or when it can't be told.
std::string missingFile(const std::string& word, const std::string& path);

// Why no file can be made in the folder that is to hold the file the user
// named `word` (at `path`): "there is no folder at FOLDER" or "the folder
// FOLDER can't be written (...)", the folder as the user wrote it (the
// working folder's full path when `word` names none); empty when it can.
std::string unwritableFolderOf(const std::string& word, const std::string& path);

}  // namespace cli

#endif  // CLI_PATHS_H_
