// SPDX-License-Identifier: MIT
#include "startup/waiting.h"

#include <filesystem>
#include <system_error>

#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/paths.h"
#include "foundations/state_files.h"
#include "startup/leftovers.h"

namespace fs = std::filesystem;

namespace appdata {

// Fills one flag for each kind of leftover work. A request or the journal counts only when
// lookAtStateFile finds it to be ours, so another's file at that name leaves its flag false.
Waiting waitingWork(const Places& places) {
  Waiting waiting;
  waiting.import = lookAtStateFile(places, names::kImportRequest) == StateFile::ours;
  waiting.restore = lookAtStateFile(places, names::kRestoreRequest) == StateFile::ours;
  waiting.interrupted = lookAtStateFile(places, names::kJournal) == StateFile::ours;
  waiting.requestCutOff = holdsCutOffRequest(places);
  std::error_code ec;
  // With a staging folder that can't be opened, such as a missing one, ec is set and the loop
  // never runs, so stagedMove stays false.
  for (fs::directory_iterator it(places.stagingDir, ec), end; !ec && it != end; it.increment(ec)) {
    // What a cut-off restore unpacked, and the folder's mark, are no staged move.
    const std::string name = it->path().filename().string();
    if (name != names::kRestoreFolder && name != names::kStagingMarker) waiting.stagedMove = true;
  }
  return waiting;
}

}  // namespace appdata
