// SPDX-License-Identifier: MIT
// Whose the staging folder is. Staging and the restore's unpacking mark the
// staging folder as theirs when they make it (names::kStagingMarker), and
// dropStaging (declared in the public header) removes a folder only when it
// is theirs: a folder that a host or a typo in a path points at holds the
// player's own files, which are in no backup.
#ifndef APPDATA_SRC_MOVE_FILES_STAGING_FOLDER_H_
#define APPDATA_SRC_MOVE_FILES_STAGING_FOLDER_H_

#include <appdata/appdata.h>

#include <string>

namespace appdata {

// True when the staging folder may be removed: it isn't there, or it is a
// folder that carries the mark, is empty, or holds only what staging and a
// restore make (an older version's staging folder: only names beginning with
// names::kHiddenPrefix, or a staged record in its format beside exactly the
// number of files it names). Otherwise false, with `why` naming the folder
// and what to do; nothing is removed.
bool stagingIsOurs(const Places& places, Reason& why);

// Makes the staging folder and marks it as ours, durably, before anything is
// put into it; an empty folder there is marked too. A folder that is there
// and holds anything is left as it is (stagingIsOurs judges it). False when
// the folder or its mark can't be made.
bool markStaging(const Places& places);

}  // namespace appdata

#endif  // APPDATA_SRC_MOVE_FILES_STAGING_FOLDER_H_
