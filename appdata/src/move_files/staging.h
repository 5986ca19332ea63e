// SPDX-License-Identifier: MIT
// Staging a picked move file: stageImport and dropStaging, declared in the
// public header. Staging unpacks and checks the move into the staging folder
// and leaves beside it the record of what it accepted (requests.h), for which
// alone an import request can be made.
#ifndef APPDATA_SRC_MOVE_FILES_STAGING_H_
#define APPDATA_SRC_MOVE_FILES_STAGING_H_

#include <appdata/appdata.h>

#endif  // APPDATA_SRC_MOVE_FILES_STAGING_H_
