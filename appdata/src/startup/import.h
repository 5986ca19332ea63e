// SPDX-License-Identifier: MIT
// Carrying out a waiting import request at the start: the staged move comes
// into the user folder after a backup of it, through one journal.
#ifndef APPDATA_SRC_STARTUP_IMPORT_H_
#define APPDATA_SRC_STARTUP_IMPORT_H_

#include <appdata/appdata.h>

#include <string>

namespace appdata {

// Carries out the import request in the state folder on the files staged for
// it, and returns its outcome for the user; `carriedOut`, when given, is set
// to whether the move came in (whole, or all but the files it kept). Called by
// atStart with the lock held, after any journal was finished.
Outcome doImport(const Places& places, bool* carriedOut = nullptr);

}  // namespace appdata

#endif  // APPDATA_SRC_STARTUP_IMPORT_H_
