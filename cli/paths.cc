// SPDX-License-Identifier: MIT
#include "paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace cli {

std::string absolutePath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    // When the working folder can't be read, a relative path ends up under the root: "a/b" becomes
    // "/a/b".
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) full = cwd.string() + "/" + full;
  }
  std::string out;
  std::size_t start = 0;
  // Each pass takes the text up to the next "/": "/a//./b/" gives "/a/b". Moving `start` past the
  // end of the text is what ends the loop.
  while (start <= full.size()) {
    std::size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (!part.empty() && part != ".") out += "/" + part;
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

std::string resolvedPath(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  // On an error the path comes back unresolved, so a comparison with it goes by name alone.
  if (ec) return path;
  std::string text = real.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool liesWithin(const std::string& inner, const std::string& outer) {
  // The root needs its own case: in "/a" the character after the "/" is "a", which the test below
  // would refuse.
  if (outer == "/") return true;
  // The character after the prefix must be a "/", or "/data/user2" would count as lying in
  // "/data/user".
  return inner.compare(0, outer.size(), outer) == 0 &&
         (inner.size() == outer.size() || inner[outer.size()] == '/');
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string missingFile(const std::string& word, const std::string& path) {
  struct stat info {};
  // stat follows links, so a link whose target is gone is reported as no file.
  if (::stat(path.c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? "there is no file at " + word : std::string();
  }
  return S_ISDIR(info.st_mode) ? word + " is a folder" : std::string();
}

std::string unwritableFolderOf(const std::string& word, const std::string& path) {
  // Needs an absolute `path`, as absolutePath gives it. For "/x" the part before the last "/" is
  // empty, which means the root.
  std::string folder = path.substr(0, path.rfind('/'));
  if (folder.empty()) folder = "/";
  const std::size_t slash = word.rfind('/');
  const std::string shown = slash == std::string::npos ? folder
                            : slash == 0               ? std::string("/")
                                                       : word.substr(0, slash);
  if (!isDirectory(folder)) return "there is no folder at " + shown;
  // Making a file in a folder takes both write and search permission. `errno` is read right after
  // this call, before anything can change it.
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return std::string();
  const char* why = errno == EROFS    ? " (its file system is read-only)"
                    : errno == EACCES ? " (no permission)"
                                      : "";
  return "the folder " + shown + " can't be written" + why;
}

}  // namespace cli
