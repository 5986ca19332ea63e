// SPDX-License-Identifier: MIT
#include "startup/leftovers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/paths.h"
#include "foundations/state_files.h"
#include "foundations/sync.h"
#include "foundations/text.h"
#include "startup/common.h"

namespace fs = std::filesystem;

namespace appdata {
namespace {

// A backup that was being written when the app was killed.
bool isCutOffBackup(const std::string& name) {
  // The two suffixes are joined before the test, so a finished backup, which lacks the last one,
  // doesn't match.
  return startsWith(name, names::kBackupPrefix) &&
         endsWith(name, std::string(names::kZipSuffix).append(names::kPartSuffix));
}

// The start of a regular file, without following a link; false when it isn't
// one or can't be read.
bool headOf(const std::string& path, std::string& head) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name belongs to a FIFO;
  // O_NOFOLLOW makes it fail on a link.
  const FdHandle fd(openRetried(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 || !isFile(path)) return false;
  char buffer[256];
  ssize_t got;
  do {
    got = ::read(fd.get(), buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return false;
  // One read is enough for a head: a longer file gives at most 256 bytes, an empty one an empty
  // head and still true.
  head.assign(buffer, static_cast<std::size_t>(got));
  return true;
}

// The state folder's ".part" files that are the library's own.
std::vector<std::string> cutOffStateFiles(const Places& places) {
  std::vector<std::string> found;
  std::error_code ec;
  // An error ends the loop without throwing, so a folder that can't be read gives the names found
  // so far, or none.
  for (fs::directory_iterator it(places.stateDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!endsWith(name, names::kPartSuffix)) continue;
    std::string head;
    // The name alone doesn't decide: a file whose head can't be read is left out, and so is never
    // removed.
    if (headOf(inState(places, name), head) && isCutOffStateFile(name, head)) {
      found.push_back(name);
    }
  }
  return found;
}

bool isPartOf(const std::string& name, std::string_view file) {
  return name == std::string(file).append(names::kPartSuffix);
}

}  // namespace

void dropCutOffBackups(const Places& places) {
  // Names are collected first and removed after the walk, since a directory iterator needn't cope
  // with entries vanishing under it.
  std::vector<std::string> cutOff;
  std::error_code ec;
  for (fs::directory_iterator it(places.backupDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (isCutOffBackup(name)) cutOff.push_back(name);
  }
  for (const auto& name : cutOff) {
    removeQuietly(places.backupDir + "/" + name);
    std::printf("[appdata] a backup cut off part way dropped: %s\n", name.c_str());
  }
}

CutOffRequests dropCutOffStateFiles(const Places& places) {
  CutOffRequests requests;
  const std::vector<std::string> found = cutOffStateFiles(places);
  for (const std::string& name : found) {
    removeQuietly(inState(places, name));
    std::printf("[appdata] a state file cut off part way dropped: %s\n", name.c_str());
    // The "or" keeps a request found earlier from being cleared by a later name.
    requests.import = requests.import || isPartOf(name, names::kImportRequest);
    requests.restore = requests.restore || isPartOf(name, names::kRestoreRequest);
  }
  // One sync covers all the removals.
  if (!found.empty()) syncDir(places.stateDir);
  return requests;
}

bool holdsCutOffRequest(const Places& places) {
  // Uses the same scan as dropCutOffStateFiles, so it has to be asked before that call removes the
  // files.
  for (const std::string& name : cutOffStateFiles(places)) {
    if (isPartOf(name, names::kImportRequest) || isPartOf(name, names::kRestoreRequest)) {
      return true;
    }
  }
  return false;
}

}  // namespace appdata
