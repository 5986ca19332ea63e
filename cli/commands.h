// SPDX-License-Identifier: MIT
// The commands, as the command table in help.cc runs them: each gets the
// parsed command line and, for those that work on an app's data, the places
// (empty for the others). Each returns the exit status.
#ifndef CLI_COMMANDS_H_
#define CLI_COMMANDS_H_

#include <appdata/appdata.h>

#include "options.h"

namespace cli {

// ---- On plain folders and files (file_commands.cc) -----------------------------
int runExport(const Options& options, const appdata::Places& places);
int runFiles(const Options& options, const appdata::Places& places);
int runDigest(const Options& options, const appdata::Places& places);
int runCheckContent(const Options& options, const appdata::Places& places);

// ---- On any zip (zip_commands.cc) ----------------------------------------------
int runLs(const Options& options, const appdata::Places& places);
int runCheck(const Options& options, const appdata::Places& places);
int runExtract(const Options& options, const appdata::Places& places);

// ---- Requests for the next start (move_commands.cc) ----------------------------
int runStage(const Options& options, const appdata::Places& places);
int runImport(const Options& options, const appdata::Places& places);
int runRestore(const Options& options, const appdata::Places& places);

// ---- The backup folder (backup_commands.cc) ------------------------------------
int runBackup(const Options& options, const appdata::Places& places);
int runBackups(const Options& options, const appdata::Places& places);
int runPrune(const Options& options, const appdata::Places& places);
int runPin(const Options& options, const appdata::Places& places);
int runUnpin(const Options& options, const appdata::Places& places);
int runForget(const Options& options, const appdata::Places& places);

// ---- The start-up work (start_commands.cc) -------------------------------------
int runNeedsWork(const Options& options, const appdata::Places& places);
int runStart(const Options& options, const appdata::Places& places);

}  // namespace cli

#endif  // CLI_COMMANDS_H_
