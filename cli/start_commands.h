// Commands on the start-up work: needs-work, start.
#ifndef CLI_START_COMMANDS_H_
#define CLI_START_COMMANDS_H_

#include <appdata/appdata.h>

#include "options.h"

namespace cli {

// Tells whether the start-up work has something to do.
int runNeedsWork(const Options& options, const appdata::Places& places);

// Runs the start-up work, with a progress bar on a terminal.
int runStart(const Options& options, const appdata::Places& places);

}  // namespace cli

#endif  // CLI_START_COMMANDS_H_
