// SPDX-License-Identifier: MIT
// What a change replaces in the user folder. The journal records what each
// move's destination was when the change was written down (nothing, or a
// file's size, change time and identity); a pass replaces only a destination
// that is still so, and first keeps one that changed since (a save the player
// wrote between a killed start and the next) in a backup of its own.
#ifndef APPDATA_SRC_STARTUP_REPLACED_FILES_H_
#define APPDATA_SRC_STARTUP_REPLACED_FILES_H_

#include <appdata/appdata.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundations/paths.h"

namespace appdata {

// A destination as a look at it without following a link found it.
struct DestinationState {
  bool there = false;      // something stands at the name
  bool plainFile = false;  // and it is a regular file
  std::uint64_t size = 0;
  std::int64_t changedSeconds = 0;  // its change time
  std::int64_t changedNanoseconds = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Looks at `path`. False, with errno set, when the file system can't say
// what stands there (that is neither "nothing" nor a file).
bool lookAtDestination(const std::string& path, DestinationState& state);

// The record as a journal line holds it: "none", or "file" (or "other" for
// what is no regular file) with the size, the change time's seconds and
// nanoseconds, the device and the inode, separated by spaces.
std::string destinationRecord(const DestinationState& state);
// False for a text that is no record.
bool readDestinationRecord(const std::string& text, DestinationState& state);

// Whether the two looks found the same: both nothing, or the same file
// unchanged (size, change time, device and inode).
bool sameDestination(const DestinationState& a, const DestinationState& b);

// Renames `from` over `to` only while `to` is as `expected`. False, with
// `changed` telling why, when it isn't any more or the rename failed.
//
// The window: with nothing expected, the rename refuses to replace anything
// in one step where the platform has such a rename. With a file expected
// there is no such step: the look and the rename are two calls, and a write
// to the file, or a rename onto its name, by another process between them is
// replaced with it. So is a write, at any time, through a descriptor that a
// process opened before the rename.
bool replaceIfUnchanged(const std::string& from, const std::string& to,
                        const DestinationState& expected, bool& changed);

// A destination that changed since its journal was written, to be kept
// before it is replaced.
struct ChangedDestination {
  std::string name;       // relative to the user folder
  std::string path;       // where it is
  DestinationState seen;  // as it was when it was kept
};

// What a pass kept in a backup before it replaced it.
struct KeptAside {
  std::string backup;              // the backup's file name; empty when none was made
  std::vector<std::string> names;  // relative names in the user folder
};

// Keeps the files of `changed` in one backup ("replaced-at-start"), written
// whole and durable before it returns; each `seen` is taken just before its
// file is read. False, with the reason in the log, when the backup can't be
// made: nothing may then be replaced.
bool keepChangedDestinations(const Places& places, std::vector<ChangedDestination>& changed,
                             KeptAside& kept);

// The sentence that says which files were kept where (changedFilesKeptAside),
// or none.
Reason keptAsideReason(const KeptAside& kept);
// The same, in English; empty when none.
std::string keptAsideSentence(const KeptAside& kept);
// keptAsideReason as the sentence after another one's (thenSaid), or none.
Reason keptAsideAfter(const KeptAside& kept);

}  // namespace appdata

#endif  // APPDATA_SRC_STARTUP_REPLACED_FILES_H_
