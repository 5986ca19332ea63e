// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string>

#include "commands.h"
#include "json.h"
#include "output.h"
#include "paths.h"
#include "terminal.h"
#include "text.h"

namespace cli {

namespace {

// A new staging replaces the staged files that a waiting import request will
// bring in, while the request keeps the choices made for the old ones; only
// `import`, which writes a new request, may do that.
bool importWaiting(const appdata::Places& places) { return appdata::waitingWork(places).import; }

std::string stagedText(const appdata::Staged& staged) {
  std::string text = "Staged the move from " + appdata::editionName(staged.code) + ": " +
                     plural(staged.fileCount, "file", "files") +
                     ", each checked. Nothing in the user folder was changed.\n";
  if (staged.conflicts.empty()) return text + "None of them differs from a file of this app's.";
  text +=
      (staged.conflicts.size() == 1 ? std::string("1 of them differs")
                                    : std::to_string(staged.conflicts.size()) + " of them differ") +
      " from this app's own:";
  for (const std::string& name : staged.conflicts) text += "\n  " + markedName(name);
  return text;
}

// What was staged, as data: {"code":"jp","files":3,"conflicts":[...]}.
std::string stagedData(const appdata::Staged& staged) {
  return "{\"code\":" + jsonString(staged.code) + ",\"files\":" + std::to_string(staged.fileCount) +
         ",\"conflicts\":" + jsonStrings(staged.conflicts) + "}";
}

// Stages the move file the command names; reports a refusal or failure.
bool stageNamed(const Options& options, const appdata::Places& places, appdata::Staged& staged,
                appdata::Outcome& outcome, bool wasWaiting = false) {
  // Staging withdraws a waiting import along with its staged files, unless it
  // is refused before it empties the staging folder: say which happened.
  auto after = [&] {
    return wasWaiting && !importWaiting(places) ? " The import that was waiting is withdrawn." : "";
  };
  const std::string moveFile = absolutePath(options.words[1]);
  const std::string missing = missingFile(options.words[1], moveFile);
  if (!missing.empty()) {
    reportOwnFailure(appdata::Kind::refused, "The move file can't be used: " + missing +
                                                 ". Nothing in the user folder was changed." +
                                                 after());
    return false;
  }
  if (withProgressBar([&] { return appdata::stageImport(places, moveFile, staged, outcome); })) {
    return true;
  }
  reportFailure(outcome, "The move file can't be used: " + outcome.sentence() +
                             ". Nothing in the user folder was changed." + after());
  return false;
}

}  // namespace

int runStage(const Options& options, const appdata::Places& places) {
  if (importWaiting(places)) {
    reportOwnFailure(
        appdata::Kind::refused,
        "An import is already waiting for the next start; staging another move file would "
        "change what it brings in. Nothing was changed. (Use 'import' to replace the "
        "waiting import.)");
    return kFailed;
  }
  appdata::Staged staged;
  appdata::Outcome outcome;
  if (!stageNamed(options, places, staged, outcome)) return kFailed;
  report(outcome, stagedText(staged), stagedData(staged));
  return kOk;
}

int runImport(const Options& options, const appdata::Places& places) {
  const bool useMoved = options.use == "moved";
  // Staging withdraws a waiting import along with its staged files, unless it
  // is refused before it empties the staging folder: say which happened.
  const bool wasWaiting = importWaiting(places);
  auto withdrawn = [&] {
    return wasWaiting && !importWaiting(places) ? " The import that was waiting is withdrawn." : "";
  };
  appdata::Staged staged;
  appdata::Outcome outcome;
  // A mistyped path is caught before staging, which would withdraw the
  // waiting import first.
  if (!stageNamed(options, places, staged, outcome, wasWaiting)) return kFailed;
  appdata::Outcome requested;
  if (!appdata::requestImport(places, staged, useMoved, requested)) {
    appdata::dropStaging(places);
    reportFailure(requested, "The import couldn't be recorded: " + requested.sentence() +
                                 ". Nothing in the user folder was changed." + withdrawn());
    return kFailed;
  }
  report(outcome, stagedText(staged), stagedData(staged));
  // A waiting restore goes first; the import waits for the start after it.
  const bool restoreWaiting = appdata::waitingWork(places).restore;
  std::string what =
      std::string("The import is recorded. ") +
      (restoreWaiting ? "At the start after the waiting restore" : "At the next start") +
      ", after a backup of this app's saves, the " + plural(staged.fileCount, "file", "files") +
      " from " + appdata::editionName(staged.code) +
      (staged.fileCount == 1 ? " comes in" : " come in");
  std::size_t differing = staged.conflicts.size();
  if (differing == 0) {
    what += ".";
  } else if (useMoved) {
    what += ", and the moved " +
            std::string(differing == 1 ? "version replaces" : "versions replace") +
            " this app's own where " + (differing == 1 ? "it differs." : "they differ.");
  } else {
    what += ", except that this app's own " +
            plural(static_cast<long long>(differing), "file", "files") + " that " +
            (differing == 1 ? "differs stays" : "differ stay") + " and the moved " +
            (differing == 1 ? "version is" : "versions are") + " kept in a backup.";
  }
  report(requested, what);
  return kOk;
}

int runRestore(const Options& options, const appdata::Places& places) {
  std::string name = options.words[1];
  // A path into the backup folder names the backup by its file name.
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    const std::string path = absolutePath(name);
    const std::string folder = path.substr(0, path.rfind('/'));
    if (resolvedPath(folder.empty() ? "/" : folder) != resolvedPath(places.backupDir)) {
      reportOwnFailure(appdata::Kind::refused, "The restore couldn't be recorded: " + name +
                                                   " isn't in the backup folder " +
                                                   places.backupDir + ". Nothing was changed.");
      return kFailed;
    }
    name = path.substr(path.rfind('/') + 1);
  }
  appdata::Outcome outcome;
  if (!appdata::requestRestore(places, name, outcome)) {
    reportFailure(outcome, "The restore couldn't be recorded: " + outcome.sentence() +
                               ". Nothing was changed.");
    return kFailed;
  }
  report(outcome,
         "The restore of the backup from " + appdata::backupLabel(name) +
             " is recorded. At the next start, after a backup of what is here then, its "
             "files are put back." +
             (importWaiting(places) ? " The waiting import follows at the start after." : ""),
         "{\"backup\":" + jsonString(name) + "}");
  return kOk;
}

}  // namespace cli
