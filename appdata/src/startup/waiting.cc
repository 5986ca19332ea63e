// SPDX-License-Identifier: MIT
#include "startup/waiting.h"

#include <filesystem>
#include <system_error>

#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/paths.h"

namespace fs = std::filesystem;

namespace appdata {

Waiting waitingWork(const Places& places) {
  Waiting waiting;
  waiting.import = isFile(inState(places, names::kImportRequest));
  waiting.restore = isFile(inState(places, names::kRestoreRequest));
  std::error_code ec;
  waiting.interrupted = fs::exists(fs::symlink_status(inState(places, names::kJournal), ec));
  for (fs::directory_iterator it(places.stagingDir, ec), end; !ec && it != end; it.increment(ec)) {
    // What a cut-off restore unpacked, and the folder's mark, are no staged move.
    const std::string name = it->path().filename().string();
    if (name != names::kRestoreFolder && name != names::kStagingMarker) waiting.stagedMove = true;
  }
  return waiting;
}

}  // namespace appdata
