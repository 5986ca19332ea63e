// SPDX-License-Identifier: MIT
// Judging an arriving file by what its name promises: checkContent, declared
// in the public header, and its finding as a reason.
#ifndef APPDATA_SRC_MOVE_FILES_CONTENT_H_
#define APPDATA_SRC_MOVE_FILES_CONTENT_H_

#include <appdata/appdata.h>

#include <string>

namespace appdata {

// checkContent's finding as a reason: empty when the file is fine.
Reason contentFault(const std::string& name, const std::string& path);

}  // namespace appdata

#endif  // APPDATA_SRC_MOVE_FILES_CONTENT_H_
