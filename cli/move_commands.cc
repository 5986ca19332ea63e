// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string>

#include "commands.h"
#include "output.h"
#include "paths.h"
#include "terminal.h"
#include "text.h"

namespace cli {

namespace {

void sayStaged(const appdata::Staged& staged) {
  std::printf(
      "Staged the move from %s: %s, each checked. "
      "Nothing in the user folder was changed.\n",
      appdata::editionName(staged.code).c_str(), plural(staged.fileCount, "file", "files").c_str());
  if (staged.conflicts.empty()) {
    say("None of them differs from a file of this app's.");
    return;
  }
  std::printf("%s from this app's own:\n",
              staged.conflicts.size() == 1
                  ? "1 of them differs"
                  : (std::to_string(staged.conflicts.size()) + " of them differ").c_str());
  for (const std::string& name : staged.conflicts) std::printf("  %s\n", markedName(name).c_str());
}

// A new staging replaces the staged files that a waiting import request will
// bring in, while the request keeps the choices made for the old ones; only
// `import`, which writes a new request, may do that.
bool importWaiting(const appdata::Places& places) { return appdata::waitingWork(places).import; }

bool stagedWithBar(const appdata::Places& places, const std::string& moveFile,
                   appdata::Staged& staged, std::string& err) {
  return withProgressBar([&] { return appdata::stageImport(places, moveFile, staged, err); });
}

}  // namespace

int runStage(const Options& options, const appdata::Places& places) {
  if (importWaiting(places)) {
    sayFailed(
        "An import is already waiting for the next start; staging another move file would change "
        "what it "
        "brings in. Nothing was changed. (Use 'import' to replace the waiting import.)");
    return kFailed;
  }
  appdata::Staged staged;
  const std::string moveFile = absolutePath(options.words[1]);
  std::string err = missingFile(options.words[1], moveFile);
  if (!err.empty() || !stagedWithBar(places, moveFile, staged, err)) {
    sayFailed("The move file can't be used: " + err + ". Nothing in the user folder was changed.");
    return kFailed;
  }
  sayStaged(staged);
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
  // A mistyped path is caught before staging, which would withdraw the
  // waiting import first.
  const std::string moveFile = absolutePath(options.words[1]);
  std::string err = missingFile(options.words[1], moveFile);
  if (!err.empty() || !stagedWithBar(places, moveFile, staged, err)) {
    sayFailed("The move file can't be used: " + err + ". Nothing in the user folder was changed." +
              withdrawn());
    return kFailed;
  }
  if (!appdata::requestImport(places, staged, useMoved, err)) {
    appdata::dropStaging(places);
    sayFailed("The import couldn't be recorded: " + err +
              ". Nothing in the user folder was changed." + withdrawn());
    return kFailed;
  }
  sayStaged(staged);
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
  say(what);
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
      sayFailed("The restore couldn't be recorded: " + name + " isn't in the backup folder " +
                places.backupDir + ". Nothing was changed.");
      return kFailed;
    }
    name = path.substr(path.rfind('/') + 1);
  }
  std::string err;
  if (!appdata::requestRestore(places, name, err)) {
    sayFailed("The restore couldn't be recorded: " + err + ". Nothing was changed.");
    return kFailed;
  }
  std::printf(
      "The restore of the backup from %s is recorded. At the next start, after a backup of what is "
      "here then, its files are put back.%s\n",
      appdata::backupLabel(name).c_str(),
      importWaiting(places) ? " The waiting import follows at the start after." : "");
  return kOk;
}

}  // namespace cli
