// SPDX-License-Identifier: MIT
// The starts that didn't get past a step, counted in the state folder, so
// that no step holds every start for good: a start killed in the same step
// each time (a launch watchdog during a long backup), or turned back by the
// same journal each time, is let past that step after kStartsPerStep.
#ifndef APPDATA_SRC_STARTUP_ATTEMPTS_H_
#define APPDATA_SRC_STARTUP_ATTEMPTS_H_

#include <appdata/appdata.h>

#include <string_view>

namespace appdata {

// Starts in a row that may end in one step before the start sets that
// step's work aside and goes on.
inline constexpr int kStartsPerStep = 3;

// The steps counted, as names::kAttempts holds them.
namespace steps {
inline constexpr std::string_view kRestore = "restore";
inline constexpr std::string_view kImport = "import";
inline constexpr std::string_view kFirstBackup = "first-backup";
inline constexpr std::string_view kJournal = "journal";  // starts it turned back
inline constexpr std::string_view kJournalText =
    "journal-text";  // passes that left a text unwritten
}  // namespace steps

// How many starts in a row reached `step` and didn't get past it; 0 when
// none did, or when the file at names::kAttempts isn't the library's.
int attemptsAt(const Places& places, std::string_view step);

// Records, on disk, one more start reaching `step`, before the step is
// tried; returns the count with it. A count that can't be written stays as
// it was: the step is then tried as often as the starts come.
int countAttempt(const Places& places, std::string_view step);

// Forgets the count of `step`, once a start got past it. Writes nothing when
// there is none.
void clearAttempts(const Places& places, std::string_view step);

}  // namespace appdata

#endif  // APPDATA_SRC_STARTUP_ATTEMPTS_H_
