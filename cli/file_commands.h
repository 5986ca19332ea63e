// Commands on plain folders and files: export, files, digest, check-content.
#ifndef CLI_FILE_COMMANDS_H_
#define CLI_FILE_COMMANDS_H_

#include <appdata/appdata.h>

#include "options.h"

namespace cli {

// Packs a user folder into a move file.
int runExport(const Options& options, const appdata::Places& places);

// Lists the user files that travel.
int runFiles(const Options& options, const appdata::Places& places);

// SHA-256 of files, as sha256sum prints it.
int runDigest(const Options& options, const appdata::Places& places);

// Judges a file by what its name promises.
int runCheckContent(const Options& options, const appdata::Places& places);

}  // namespace cli

#endif  // CLI_FILE_COMMANDS_H_
