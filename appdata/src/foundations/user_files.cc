// SPDX-License-Identifier: MIT
#include "foundations/user_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundations/files.h"
#include "foundations/skip_rules.h"
#include "foundations/text.h"
#include "outcomes/outcome.h"

namespace appdata {

namespace {

int openFolder(int at, const char* name, int extraFlags) {
  return openAtRetried(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
}

// A top-level folder every file of which stays behind is not walked at all,
// so that an unreadable cache can't stop a backup.
bool skippedFolder(const std::string& name) {
  return name.find('/') == std::string::npos && skipped(name + "/-");
}

}  // namespace

bool listAllUserFiles(const std::string& root, NameList& names, Reason& err) {
  names = NameList();
  if (root.empty()) return true;
  const int rootFd = openFolder(AT_FDCWD, root.c_str(), 0);
  if (rootFd < 0) {
    // A folder that isn't there holds nothing; one that can't be read (or
    // isn't a folder) is not an empty one.
    if (errno == ENOENT) return true;
    err = because(ReasonCode::folderUnreadable, {root, errno});
    return false;
  }

  // Folders still to read, relative to the root; "" is the root. Linked
  // folders are never entered: a link is judged by what it names, here.
  std::vector<std::string> pending(1);
  Reason problem;
  while (!pending.empty() && problem.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const int fd = folder.empty() ? ::dup(rootFd) : openFolder(rootFd, folder.c_str(), O_NOFOLLOW);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      // Removed since its folder was read: nothing to list.
      if (error != ENOENT) {
        problem = because(ReasonCode::folderUnreadable, {folder.empty() ? root : folder, error});
      }
      continue;
    }
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) {
          problem =
              because(ReasonCode::folderReadCutShort, {folder.empty() ? root : folder, errno});
        }
        break;
      }
      const char* leaf = entry->d_name;
      if (leaf[0] == '.' && (leaf[1] == '\0' || (leaf[1] == '.' && leaf[2] == '\0'))) continue;
      std::string name = prefix + leaf;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat info;
        if (::fstatat(::dirfd(dir), leaf, &info, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;
          problem = because(ReasonCode::fileUnreadable, {name, errno});
          break;
        }
        type = S_ISREG(info.st_mode)   ? DT_REG
               : S_ISDIR(info.st_mode) ? DT_DIR
               : S_ISLNK(info.st_mode) ? DT_LNK
                                       : DT_FIFO;
      }
      if (type == DT_DIR) {
        if (!skippedFolder(name)) pending.push_back(std::move(name));
      } else if (type == DT_REG) {
        if (!skipped(name)) names.add(name);
      } else if (type == DT_LNK && !skipped(name)) {
        // A link to a file is that file's content under the link's own name;
        // links to folders and dangling links carry nothing.
        struct stat target;
        if (::fstatat(::dirfd(dir), leaf, &target, 0) != 0) {
          if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) continue;
          problem = because(ReasonCode::fileUnreadable, {name, errno});
          break;
        }
        if (S_ISREG(target.st_mode)) names.add(name);
      }
    }
    ::closedir(dir);
  }
  ::close(rootFd);
  names.sortByBytes();
  names.shrink();
  if (problem.empty()) return true;
  err = std::move(problem);
  return false;
}

bool listAllUserFiles(const std::string& root, NameList& names, std::string& err) {
  Reason reason;
  if (listAllUserFiles(root, names, reason)) return true;
  err = reason.text();
  return false;
}

bool listAllUserFiles(const std::string& root, std::vector<std::string>& names, std::string& err) {
  NameList listed;
  const bool whole = listAllUserFiles(root, listed, err);
  names = listed.strings();
  return whole;
}

bool listAllUserFiles(const std::string& root, std::vector<std::string>& names, Reason& err) {
  NameList listed;
  const bool whole = listAllUserFiles(root, listed, err);
  names = listed.strings();
  return whole;
}

std::vector<std::string> listUserFiles(const std::string& root) {
  std::vector<std::string> names;
  std::string unread;
  listAllUserFiles(root, names, unread);
  return names;
}

bool listUserFiles(const std::string& root, std::vector<std::string>& names, std::string& err) {
  return listAllUserFiles(root, names, err);
}

}  // namespace appdata
