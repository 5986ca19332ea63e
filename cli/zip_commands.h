// Commands on any zip: ls, check, extract.
#ifndef CLI_ZIP_COMMANDS_H_
#define CLI_ZIP_COMMANDS_H_

#include <appdata/appdata.h>

#include "options.h"

namespace cli {

// Lists a zip's entries, one escaped name a line.
int runLs(const Options& options, const appdata::Places& places);

// Verifies every entry of a zip.
int runCheck(const Options& options, const appdata::Places& places);

// Unpacks one entry of a zip, verified, to a file or standard output.
int runExtract(const Options& options, const appdata::Places& places);

}  // namespace cli

#endif  // CLI_ZIP_COMMANDS_H_
