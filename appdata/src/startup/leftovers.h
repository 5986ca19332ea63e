// SPDX-License-Identifier: MIT
// What a killed run leaves behind and every start clears away: backups cut
// off while they were written, and the ".part" files of the state folder's
// all-or-nothing writes.
#ifndef APPDATA_SRC_STARTUP_LEFTOVERS_H_
#define APPDATA_SRC_STARTUP_LEFTOVERS_H_

#include <appdata/appdata.h>

namespace appdata {

// Removes the backups cut off part way ("quillory-backup-...zip.part"), each
// with a log line.
void dropCutOffBackups(const Places& places);

// The requests that were being written when their run was killed: never
// recorded, so never carried out.
struct CutOffRequests {
  bool import = false;
  bool restore = false;
};

// Removes the ".part" files that the library's own writes left in the state
// folder (a name of its own + ".part", in that file's format; anything else
// stays), each with a log line, and says which of them were requests.
CutOffRequests dropCutOffStateFiles(const Places& places);

// Whether such a request's ".part" file waits in the state folder. Changes
// nothing.
bool holdsCutOffRequest(const Places& places);

}  // namespace appdata

#endif  // APPDATA_SRC_STARTUP_LEFTOVERS_H_
