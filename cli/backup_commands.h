// Commands on the backup folder: backup, backups.
#ifndef CLI_BACKUP_COMMANDS_H_
#define CLI_BACKUP_COMMANDS_H_

#include <appdata/appdata.h>

#include "options.h"

namespace cli {

// Backs up the user folder now and names the files left out of it.
int runBackup(const Options& options, const appdata::Places& places);

// Lists the backups, newest first; a table on a terminal.
int runBackups(const Options& options, const appdata::Places& places);

}  // namespace cli

#endif  // CLI_BACKUP_COMMANDS_H_
