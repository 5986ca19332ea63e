// SPDX-License-Identifier: MIT
// The backup policy as the command line gives it: --keep KIND=N (repeatable)
// and --budget SIZE, for prune and start --prune.
#ifndef CLI_RETENTION_H_
#define CLI_RETENTION_H_

#include <appdata/appdata.h>

#include <string>

#include "options.h"

namespace cli {

// The kinds --keep names, as its help lists them.
extern const char kKeepKinds[];

// Fills `policy` from the options; false with `problem` set on a usage error
// (an unknown kind, a count or size that isn't one, no --keep or --budget).
bool retentionFrom(const Options& options, appdata::RetentionPolicy& policy, std::string& problem);

}  // namespace cli

#endif  // CLI_RETENTION_H_
