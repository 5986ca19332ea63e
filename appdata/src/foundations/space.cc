// SPDX-License-Identifier: MIT
#include "foundations/space.h"

#include <appdata/appdata.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>

#include "foundations/files.h"
#include "outcomes/outcome.h"

namespace appdata {

bool freeSpace(const std::string& path, std::uint64_t& bytes) {
  std::string at = path.empty() ? std::string(".") : path;
  // Each step climbs one folder, so the walk ends at "/" or ".".
  for (;;) {
    struct statvfs info;
    if (::statvfs(at.c_str(), &info) == 0) {
      bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
      return true;
    }
    // Only a name that isn't there yet sends the question to its folder.
    if ((errno != ENOENT && errno != ENOTDIR) || at == "/" || at == ".") return false;
    const std::string above = folderOf(at);
    at = !above.empty() ? above : at[0] == '/' ? std::string("/") : std::string(".");
  }
}

std::uint64_t withMargin(std::uint64_t bytes) {
  const std::uint64_t margin = (1u << 20) + bytes / 64;
  return bytes > UINT64_MAX - margin ? UINT64_MAX : bytes + margin;
}

Reason roomProblem(const std::string& path, std::uint64_t bytes, ReasonCode code) {
  std::uint64_t free = 0;
  if (!freeSpace(path, free)) return Reason();
  const std::uint64_t needed = withMargin(bytes);
  if (needed <= free) return Reason();
  return because(code, {readableSize(needed, true), readableSize(free, false)});
}

}  // namespace appdata
