// SPDX-License-Identifier: MIT
// Judging an arriving file by what its name promises: checkContent, declared
// in the public header.
#ifndef APPDATA_SRC_MOVE_FILES_CONTENT_H_
#define APPDATA_SRC_MOVE_FILES_CONTENT_H_

#include <appdata/appdata.h>

#endif  // APPDATA_SRC_MOVE_FILES_CONTENT_H_
