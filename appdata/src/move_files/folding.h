// SPDX-License-Identifier: MIT
// Names that fold: which rule a spelling of a name stands for on the staging
// folder's file system, and why two names of a move land on one file there.
#ifndef APPDATA_SRC_MOVE_FILES_FOLDING_H_
#define APPDATA_SRC_MOVE_FILES_FOLDING_H_

#include <appdata/appdata.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundations/cleanup.h"

namespace appdata {

// True for the files the receiving app keeps for itself and never takes from
// another install, as their names are spelled in the rules.
bool leftOutOfMove(const std::string& name);

// Which rule a spelling stands for, as the staging folder's file system
// answers it. Where names fold ("SETTINGS.TXT", a decomposed "e" with its
// accent, a Kelvin sign for "k"), every rule that names a file applies to
// whatever spelling that file system takes for it; where they don't, nothing
// changes. Empty files named as the rules name things lie in `probeFolder`, a
// hidden folder of the staging folder, while it is filled (removed again when
// this goes); a spelling stands for a rule's name when it finds that rule's
// file.
class RuleSpellings {
 public:
  explicit RuleSpellings(const std::string& probeFolder);

  // False when the probe files couldn't all be made.
  bool ready() const { return ready_; }

  // `name` with its first component spelled as the rule it stands for, if any.
  // Fastest for names asked in byte order.
  std::string spelled(const std::string& name);

  // Left out of a move under any spelling the file system takes for a rule.
  bool leftOut(const std::string& name);

  using Identity = std::pair<std::uint64_t, std::uint64_t>;  // a file's device and inode

 private:
  std::string ruleSpelling(const std::string& top);

  std::string probe_;
  Cleanup removeProbe_;  // removes the probe folder when this goes, and forbids copies
  bool ready_ = false;
  bool foldsCase_ = false;
  std::map<Identity, std::string> byIdentity_;
  bool knownTop_ = false;
  std::string lastTop_;
  std::string lastSpelling_;
};

// Why the staging path of `name` is taken already: an earlier name of the
// move that the file system takes as the same, or that needs one of its
// folders to be a file. The staging folder started empty, so only the move's
// own names can stand there.
Reason clashReason(const std::string& stagingDir, const std::vector<std::string>& earlier,
                   const std::string& name);

// The same for a restore unpacking a backup's files into `unpackDir`: "the
// backup has a.dat and A.dat, which are one name on this device".
Reason backupClashReason(const std::string& unpackDir, const std::vector<std::string>& earlier,
                         const std::string& name);

}  // namespace appdata

#endif  // APPDATA_SRC_MOVE_FILES_FOLDING_H_
