// SPDX-License-Identifier: MIT
// backupLabel on arbitrary names: a name outside the backup scheme comes back
// unchanged, and a labelled one always reads "date, words".
#include <appdata/appdata.h>

#include <cstdint>
#include <string>

#include "fuzz_sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::string label = appdata::backupLabel(name);
  const std::string prefix = "quillory-backup-";
  const bool inScheme = name.size() > 34 && name.compare(0, prefix.size(), prefix) == 0 &&
                        name.compare(name.size() - 4, 4, ".zip") == 0;
  if (!inScheme && label != name) appdata_fuzz::violated("a name outside the scheme was changed");
  if (inScheme && (label.size() < 18 || label.compare(16, 2, ", ") != 0))
    appdata_fuzz::violated("a backup label lacks its date");
  return 0;
}
