// SPDX-License-Identifier: MIT
// Which files in the state folder are the library's own. The state folder
// may be any folder the host names, so a file standing at one of the
// library's names is taken as its own only when it is in the library's
// format: the journal's header, a request's lines. Anything else is left
// alone (never read as work, replaced or removed) and named.
#ifndef APPDATA_SRC_FOUNDATIONS_STATE_FILES_H_
#define APPDATA_SRC_FOUNDATIONS_STATE_FILES_H_

#include <appdata/appdata.h>

#include <string>
#include <string_view>

namespace appdata {

// The journal: its first line is names::kJournalVersionPrefix and a version
// number. A text that is the start of such a line (down to nothing at all)
// is a journal cut off as it was begun. `head` is the file's start or more.
bool isJournalText(std::string_view head);

// An import request: lines of "from CODE", "use CHOICE", "files N" and "C
// NAME", each ended by a line feed, with a "from" line. `head` is the file's
// start or more.
bool isImportRequestText(std::string_view head);

// A restore request: one backup's file name, without a folder, a line end or
// a control byte.
bool isRestoreRequestText(std::string_view text);

// What stands at the name of one of the library's state files.
enum class StateFile {
  absent,
  ours,        // a regular file in its format
  foreign,     // something else: a link, a folder, a file in another format
  unreadable,  // there, but it can't be looked at or read
};

// Looks at the state file `name` (kJournal, kImportRequest, kRestoreRequest
// or kAttempts) without following a link, reading no more than its start.
StateFile lookAtStateFile(const Places& places, std::string_view name);

// Why no other change may begin now: a committed journal waits to be
// finished (or one that can't be read may be one); empty when none does. A
// journal cut off before its commit line changed nothing and is no change.
// The reason (changeWaits, stageStateUnreadable), or none.
Reason unfinishedChangeReason(const Places& places);
// The same, in English.
std::string unfinishedChange(const Places& places);

// "the file STATE/NAME isn't Quillory's", for a sentence about a foreign file.
std::string notOursReason(const Places& places, std::string_view name);

// Whether `name` (a name in the state folder ending in ".part") is one that
// the library's all-or-nothing writes leave when they are cut off, and
// `head` (its start) is in the format of the file it would have become.
bool isCutOffStateFile(std::string_view name, std::string_view head);

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_STATE_FILES_H_
