// Commands that ask for a change at the next start: stage, import, restore.
#ifndef CLI_MOVE_COMMANDS_H_
#define CLI_MOVE_COMMANDS_H_

#include <appdata/appdata.h>

#include "options.h"

namespace cli {

// Unpacks and checks a move file into the staging folder.
int runStage(const Options& options, const appdata::Places& places);

// Stages a move file and records its import for the next start.
int runImport(const Options& options, const appdata::Places& places);

// Records the restore of a backup for the next start.
int runRestore(const Options& options, const appdata::Places& places);

}  // namespace cli

#endif  // CLI_MOVE_COMMANDS_H_
