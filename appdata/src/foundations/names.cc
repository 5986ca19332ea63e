#include "foundations/names.h"

#include <appdata/appdata.h>

namespace appdata {

bool isReleaseCode(const std::string& code) { return code == "jp" || code == "eu" || code == "us"; }

}  // namespace appdata
