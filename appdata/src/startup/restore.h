// SPDX-License-Identifier: MIT
// Carrying out a waiting restore request at the start: a backup's files come
// back into the user folder after a backup of what is there, through one
// journal.
#ifndef APPDATA_SRC_STARTUP_RESTORE_H_
#define APPDATA_SRC_STARTUP_RESTORE_H_

#include <appdata/appdata.h>

#include <string>

namespace appdata {

// Carries out the restore request in the state folder and returns its
// outcome for the user; `carriedOut`, when given, is set to whether the
// backup was put back whole. Called by atStart with the lock held, after any
// journal was finished.
Outcome doRestore(const Places& places, bool* carriedOut = nullptr);

}  // namespace appdata

#endif  // APPDATA_SRC_STARTUP_RESTORE_H_
