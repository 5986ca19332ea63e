// SPDX-License-Identifier: MIT
#include "foundations/destinations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundations/carried_names.h"
#include "foundations/files.h"
#include "foundations/platform.h"
#include "foundations/text.h"
#include "outcomes/outcome.h"

namespace appdata {

bool deviceOf(const std::string& path, std::uint64_t& device) {
  for (std::string at = path; !at.empty(); at = entryFolder(at)) {
    struct stat info;
    if (::stat(at.c_str(), &info) == 0) {
      device = static_cast<std::uint64_t>(info.st_dev);
      return true;
    }
    if (errno != ENOENT || at == "/" || at == ".") return false;
  }
  return false;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Reason destinationFault(const std::string& root, const std::string& name, std::uint64_t fromDevice,
                        bool* readFault) {
  bool unused = false;
  bool& unreadable = readFault != nullptr ? *readFault : unused;
  unreadable = false;
  const std::string file = readableName(name);
  FdHandle folder;
  // The user folder itself is the host's to place: it may lie behind links.
  int opened = openRetried(root, folderWalkFlags() & ~O_NOFOLLOW);
  if (opened < 0) {
    if (errno == ENOENT) {
      // Nothing of the way is there yet: the import makes it all.
      std::uint64_t device = 0;
      if (deviceOf(root, device) && device != fromDevice) {
        return because(ReasonCode::destOtherDevice);
      }
      return Reason();
    }
    if (errno == ENOTDIR) return because(ReasonCode::destUserFolderIsFile, {file});
    unreadable = true;
    return because(ReasonCode::destUserFolderUnreadable, {file, errno});
  }
  folder.reset(opened);

  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::string part =
        name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const std::string shown = readableName(name.substr(0, slash));
    struct stat info;
    if (::fstatat(folder.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        unreadable = true;
        return because(ReasonCode::destWayUnreadable, {file, shown, errno});
      }
      break;  // the rest of the way is made by the move
    }
    if (slash == std::string::npos) {
      // A rename puts a file in place of a file or a link, never of a folder.
      if (S_ISDIR(info.st_mode)) return because(ReasonCode::destFolderThere, {file});
      break;
    }
    if (S_ISLNK(info.st_mode)) return because(ReasonCode::destWayIsLink, {file, shown});
    if (!S_ISDIR(info.st_mode)) return because(ReasonCode::destWayIsFile, {file, shown});
    opened = openAtRetried(folder.get(), part.c_str(), folderWalkFlags());
    if (opened < 0) {
      if (errno == ELOOP) return because(ReasonCode::destWayIsLink, {file, shown});
      unreadable = true;
      return because(ReasonCode::destWayUnreadable, {file, shown, errno});
    }
    folder.reset(opened);
    start = slash + 1;
  }
  // The deepest folder that exists is where the rename (or the folders it
  // makes) land.
  struct stat info;
  if (::fstat(folder.get(), &info) == 0 && static_cast<std::uint64_t>(info.st_dev) != fromDevice) {
    return because(ReasonCode::destOtherDevice);
  }
  return Reason();
}

std::string destinationProblem(const std::string& root, const std::string& name,
                               std::uint64_t fromDevice, bool* readFault) {
  return destinationFault(root, name, fromDevice, readFault).text();
}

}  // namespace appdata
