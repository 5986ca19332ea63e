// SPDX-License-Identifier: MIT
#include "foundations/names.h"

#include <appdata/appdata.h>

#include "foundations/text.h"

namespace appdata {

bool isReleaseCode(const std::string& code) { return code == "jp" || code == "eu" || code == "us"; }

// Doesn't check the code: isReleaseCode accepts only lower case, and "eu" becomes "Quillory (EU)"
// here.
std::string editionName(const std::string& code) { return "Quillory (" + asciiUpper(code) + ")"; }

}  // namespace appdata
