// SPDX-License-Identifier: MIT
// The journal: how a change reaches the user folder safely. A change is
// written down whole (journal.txt in the state folder) before any of it is
// made, and carried out again from the top at every start until it is done.
#ifndef APPDATA_SRC_STARTUP_JOURNAL_H_
#define APPDATA_SRC_STARTUP_JOURNAL_H_

#include <appdata/appdata.h>

#include <string>
#include <utility>
#include <vector>

#include "foundations/paths.h"
#include "startup/replaced_files.h"

namespace appdata {

// Writes the change (moves, then the marker, then `texts`, then the note) as
// the journal, ending in "commit\n", and carries it out. `request`, the name
// of the import or restore request when given, is the request file the change
// carries out: the journal removes it once every line is done. Each move's
// destination is recorded as it is now (replaced_files.h). False when the
// change can't be written down (no journal then) or a step of it failed (the
// journal stays for the next start). `kept`, when given, receives what the
// change kept in a backup before it replaced it.
bool commit(const Places& places, const Pairs& moves, const std::string& markerPath,
            const std::string& markerText, const std::string& note, std::string& err,
            const Pairs& texts, const std::string& request = std::string(),
            KeptAside* kept = nullptr);

// Carries a complete journal to its end, drops an unfinished one, then removes
// the staging folder unless an import request waits. True when no change is
// left to finish.
bool rollForward(const Places& places, std::string& err, KeptAside* kept = nullptr);

// rollForward telling why it stopped: `failed` when a step of the change
// failed, `unreadable` when the journal is there but can't be read,
// `elsewhere` when its paths can't be found in the places as they are now,
// `newer` when a later version wrote it, `outside` when one of its files
// lies outside the place its line gives it. In each case the journal stays.
// `foreign` when the file at the journal's name isn't a journal of the
// library's: it is left alone, there is no change to finish, and no change
// can be written down until it is gone.
enum class Rolled { done, failed, unreadable, elsewhere, newer, outside, foreign };
// `unwritten`, when given, receives the text files (a marker, the release
// file) that a finished change couldn't write: each is tried at two starts,
// then the change finishes without it. `kept`, when given, receives the
// destinations that had changed since the journal was written, and the backup
// they were kept in before they were replaced.
Rolled carryOutJournal(const Places& places, std::string& err,
                       std::vector<std::string>* unwritten = nullptr, KeptAside* kept = nullptr);

// Why the text file `path` (the release file, a marker) couldn't be written
// by a change, checked before it is written down; none when it can be.
Reason textFileFault(const std::string& path);

}  // namespace appdata

#endif  // APPDATA_SRC_STARTUP_JOURNAL_H_
