// SPDX-License-Identifier: MIT
// Pruning the backup folder by the host's retention policy: pruneBackups and
// planPruning in the public header, and the form the start uses.
#ifndef APPDATA_SRC_BACKUPS_PRUNE_H_
#define APPDATA_SRC_BACKUPS_PRUNE_H_

#include <appdata/appdata.h>

#include <set>
#include <string>

namespace appdata {

// pruneBackups without the check of the places or the lock (the caller
// holds it), keeping besides what the policy keeps the backups named in
// `madeNow` (those the start that prunes made).
bool pruneWithin(const Places& places, const RetentionPolicy& policy,
                 const std::set<std::string>& madeNow, Pruned& pruned, Outcome& outcome);

}  // namespace appdata

#endif  // APPDATA_SRC_BACKUPS_PRUNE_H_
