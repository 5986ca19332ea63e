// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "commands.h"
#include "interruptions.h"
#include "json.h"
#include "output.h"
#include "retention.h"
#include "terminal.h"
#include "text.h"

namespace fs = std::filesystem;

namespace cli {

int runNeedsWork(const Options&, const appdata::Places& places) {
  // "no" is status 1, so what couldn't be looked at is status 2.
  bool work = true;
  appdata::Outcome outcome;
  if (!appdata::lookForWork(places, work, outcome)) {
    complain("it can't be told whether the start has work to do: " + outcome.sentence() + ".");
    return kCouldNotLook;
  }
  reportOwn(appdata::Kind::nothingToDo, appdata::Changed::nothing, work ? "yes" : "no",
            work ? "true" : "false");
  return work ? kOk : kFailed;
}

int runStart(const Options& options, const appdata::Places& places) {
  appdata::StartOptions start;
  appdata::Pruned pruned;
  appdata::Outcome pruning;
  if (options.prune) {
    std::string problem;
    if (!retentionFrom(options, start.retention, problem)) return usageError(problem, "start");
    start.prune = true;
    start.pruned = &pruned;
    start.pruning = &pruning;
  }
  // A waiting restore goes first and the import waits for a later start.
  const appdata::Waiting waiting = appdata::waitingWork(places);
  const bool importRuns = waiting.import && !waiting.restore;
  // A move file staged without an import request is dropped by the start.
  const bool bareStaging = waiting.stagedMove && !waiting.import && !waiting.restore &&
                           !waiting.interrupted && !waiting.requestCutOff;
  std::fflush(stdout);
  appdata::StartOutcome outcome;
  {
    // The start's backups, too, are cut off by an interruption.
    const PartsSweptOnInterruption swept(places.backupDir);
    withProgressBar(
        [&places, &start, &outcome] { return appdata::atStart(places, start, outcome); });
  }
  // What was done goes to standard output; what was refused, failed or left
  // for a later start to standard error, as every command's failure does.
  for (const appdata::Outcome& each : outcome.outcomes) {
    if (each.succeeded()) {
      report(each, each.sentence());
    } else {
      reportFailure(each, each.sentence());
    }
  }
  if (options.prune) {
    // The names it removed follow the sentence, one a line.
    const bool prunedWell = pruning.succeeded() || pruning.sentence().empty();
    std::string said =
        prunedWell ? pruning.sentence() : "The backups weren't pruned: " + pruning.sentence() + ".";
    for (const std::string& name : pruned.removed) {
      bool escaped = false;
      said += "\n  " + shownName(name, escaped);
    }
    if (prunedWell || gJson) {
      report(pruning, said, "{\"removed\":" + jsonStrings(pruned.removed) + "}");
    } else {
      reportFailure(pruning, said);
    }
  }
  std::error_code ec;
  if (bareStaging && !fs::exists(fs::symlink_status(places.stagingDir, ec))) {
    reportOwn(appdata::Kind::changed, appdata::Changed::all,
              "The move file staged earlier was dropped, since no import of it was requested.");
  }
  int left = appdata::discsLeftBehind();
  if (importRuns && left > 0) {
    reportOwn(appdata::Kind::nothingToDo, appdata::Changed::nothing,
              plural(left, "disc", "discs") +
                  " of the old app's library stayed in its folder: disc images are never moved.",
              "{\"discsLeftBehind\":" + std::to_string(left) + "}");
  }
  // Nothing to do is no failure; a change refused, failed or left for a later
  // start is.
  return outcome.succeeded() ? kOk : kFailed;
}

}  // namespace cli
