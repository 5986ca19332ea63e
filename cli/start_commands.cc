#include "start_commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "output.h"
#include "paths.h"
#include "terminal.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

bool beginsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The start-up work reports in sentences only; these two open the sentences
// of a change that was carried out whole.
bool allCarriedOut(const std::string& message) {
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(start, end - start);
    if (!beginsWith(line, "Moved your Quillory (") &&
        !beginsWith(line, "Restored the backup from "))
      return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

int runNeedsWork(const Options&, const appdata::Places& places) {
  bool work = appdata::needsWork(places);
  say(work ? "yes" : "no");
  return work ? kOk : kFailed;
}

int runStart(const Options&, const appdata::Places& places) {
  // A waiting restore goes first and the import waits for a later start.
  const bool importRuns =
      isFileAt(places.stateDir + "/import.txt") && !isFileAt(places.stateDir + "/restore.txt");
  // A move file staged without an import request is dropped by the start.
  std::error_code ec;
  bool bareStaging = !isFileAt(places.stateDir + "/import.txt") &&
                     !isFileAt(places.stateDir + "/restore.txt") &&
                     !fs::exists(fs::symlink_status(places.stateDir + "/journal.txt", ec));
  bool stagedMove = false;
  for (fs::directory_iterator it(places.stagingDir, ec), end; bareStaging && !ec && it != end;
       it.increment(ec)) {
    // What a cut-off restore unpacked is no staged move.
    if (it->path().filename() != ".quillory-restore") stagedMove = true;
  }
  bareStaging = bareStaging && stagedMove;
  std::fflush(stdout);
  std::string message;
  if (isTerminal(STDERR_FILENO)) {
    ProgressBar bar;
    message = appdata::atStart(places);
    bar.finish();
  } else {
    message = appdata::atStart(places);
  }
  if (!message.empty()) say(message);
  if (bareStaging && !fs::exists(fs::symlink_status(places.stagingDir, ec))) {
    say("The move file staged earlier was dropped, since no import of it was requested.");
  }
  int left = appdata::discsLeftBehind();
  if (importRuns && left > 0) {
    std::printf("%s of the old app's library stayed in its folder: disc images are never moved.\n",
                plural(left, "disc", "discs").c_str());
  }
  return allCarriedOut(message) ? kOk : kFailed;
}

}  // namespace cli
