// SPDX-License-Identifier: MIT
// The `appdata` command: every operation of the save-data library on a real
// folder, for developers, testers and players with a computer.
//
// Here: the entry, and the checks of operands and options that every
// command shares, before its places are built and it runs. How it speaks is
// in output.h; the commands and their texts are in help.cc.

#include <appdata/appdata.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string>

#include "help.h"
#include "interruptions.h"
#include "json.h"
#include "options.h"
#include "output.h"
#include "places.h"

namespace cli {
namespace {

int dispatch(const Options& options) {
  if (options.version) {
    printVersion();
    return kOk;
  }
  if (options.manualPage) {
    printManualPage();
    return kOk;
  }
  if (options.words.empty()) {
    if (options.help) {
      printProgramHelp();
      return kOk;
    }
    return usageError("no command given");
  }
  std::string name = options.words[0];
  if (name == "help") {
    if (options.words.size() == 1) {
      printProgramHelp();
      return kOk;
    }
    const Command* command = findCommand(options.words[1]);
    if (command == nullptr || options.words.size() > 2) {
      return usageError("no such command '" + options.words[1] + "'");
    }
    printCommandHelp(*command);
    return kOk;
  }
  const Command* command = findCommand(name);
  if (command == nullptr) return usageError("no such command '" + name + "'");
  if (options.help) {
    printCommandHelp(*command);
    return kOk;
  }
  int operands = static_cast<int>(options.words.size()) - 1;
  if (operands < command->minOperands) {
    return usageError(std::string("missing operand: ") + command->usage, command->name);
  }
  if (command->maxOperands >= 0 && operands > command->maxOperands) {
    return usageError("unexpected operand '" +
                          options.words[static_cast<std::size_t>(command->maxOperands) + 1] + "'",
                      command->name);
  }
  for (std::size_t i = 1; i < options.words.size(); ++i) {
    if (options.words[i].empty()) return usageError("an operand is empty", command->name);
  }
  if (!options.expect.empty() && name != "check")
    return usageError("--expect belongs to check", command->name);
  if (!options.use.empty() && name != "import")
    return usageError("--use belongs to import", command->name);
  if ((!options.keep.empty() || !options.budget.empty()) && name != "prune" && !options.prune) {
    return usageError("--keep and --budget belong to prune, or to start with --prune",
                      command->name);
  }
  if (options.prune && name != "start")
    return usageError("--prune belongs to start", command->name);
  if (options.dryRun && name != "prune")
    return usageError("--dry-run belongs to prune", command->name);
  if (name == "import") {
    if (options.use.empty()) return usageError("import needs --use moved or --use mine", "import");
    if (options.use != "moved" && options.use != "mine") {
      return usageError("--use takes moved or mine, not '" + options.use + "'", "import");
    }
  }
  if (name == "backup") {
    for (char c : options.words[1]) {
      if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        return usageError("a label can't hold '/' or control characters", "backup");
      }
    }
  }
  appdata::Places places;
  if (command->needsPlaces) {
    std::string problem;
    if (!buildPlaces(options, places, problem)) return usageError(problem, command->name);
    if (!placesApart(places, problem)) return usageError(problem, command->name);
    appdata::Reason unread;
    if (!placesThere(options, places, name == "backup", problem, &unread)) {
      // These two print data for other programs on standard output.
      if (gJson) {
        // A folder that can't be looked at fails, with the library's reason.
        appdata::Outcome outcome;
        outcome.kind = unread.empty() ? appdata::Kind::refused : appdata::Kind::failed;
        outcome.reason = unread;
        report(outcome, problem + " Nothing was changed.");
      } else if (name == "backups" || name == "needs-work") {
        problem[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(problem[0])));
        complain(problem + " Nothing was changed.");
      } else {
        sayFailed(problem + " Nothing was changed.");
      }
      return name == "needs-work" ? kCouldNotLook : kFailed;
    }
  }
  // These report each outcome themselves; the others are reported whole.
  static const char* const kReporting[] = {"start",  "stage",  "import", "restore",
                                           "backup", "export", "check",  "needs-work"};
  for (const char* reporting : kReporting) {
    if (name == reporting) return command->run(options, places);
  }
  return reportRun(command->run, options, places,
                   name == "extract" ? appdata::Kind::changed : appdata::Kind::nothingToDo);
}

}  // namespace

int run(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
    std::string invoked = argv[0];
    std::size_t slash = invoked.rfind('/');
    gProgram = slash == std::string::npos ? invoked : invoked.substr(slash + 1);
  }
  catchInterruptions();
  Options options;
  std::string problem;
  const bool parsed = parseArguments(argc, argv, options, problem);
  gJson = options.json;
  int status = parsed ? dispatch(options) : usageError(problem);
  // The library prints with stdio too, so everything reaches standard output
  // in the order it was written; a failed write must not pass for success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: standard output can't be written\n", gProgram.c_str());
    if (status == kOk) status = kFailed;
  }
  return status;
}

}  // namespace cli

int main(int argc, char** argv) { return cli::run(argc, argv); }
