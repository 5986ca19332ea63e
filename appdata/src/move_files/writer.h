// SPDX-License-Identifier: MIT
// Writing a move file from the user folder: writeMoveArchive, declared in the
// public header. Its list of files is written as manifest.h says.
#ifndef APPDATA_SRC_MOVE_FILES_WRITER_H_
#define APPDATA_SRC_MOVE_FILES_WRITER_H_

#include <appdata/appdata.h>

#endif  // APPDATA_SRC_MOVE_FILES_WRITER_H_
