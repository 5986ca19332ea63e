// SPDX-License-Identifier: MIT
// Every fixed name the library reads or writes, and the release codes: one
// home, so that the writer of a file and its reader can't drift apart.
#ifndef APPDATA_SRC_FOUNDATIONS_NAMES_H_
#define APPDATA_SRC_FOUNDATIONS_NAMES_H_

#include <string_view>

namespace appdata {
namespace names {

// ---- In the state folder ------------------------------------------------------
inline constexpr std::string_view kJournal = "journal.txt";
inline constexpr std::string_view kImportRequest = "import.txt";
inline constexpr std::string_view kRestoreRequest = "restore.txt";
inline constexpr std::string_view kLock = "lock";
// The starts that didn't get past a step: kAttemptsHeader, then "STEP N" lines.
inline constexpr std::string_view kAttempts = "attempts.txt";
inline constexpr std::string_view kAttemptsHeader = "quillory-attempts 1";
// Where the start sets aside a journal or a request it can't carry out.
inline constexpr std::string_view kSetAsidePrefix = "set-aside-";
inline constexpr std::string_view kFirstStartMarker = "backup-before-0.7.0.txt";
// The first-start marker's text when no zip could hold the user folder: this
// prefix and the reason.
inline constexpr std::string_view kFirstStartNotMadePrefix = "not made: ";
// The import marker is kImportedMarkerPrefix + code + kImportedMarkerSuffix.
inline constexpr std::string_view kImportedMarkerPrefix = "imported-";
inline constexpr std::string_view kImportedMarkerSuffix = ".txt";

// ---- In the staging folder ----------------------------------------------------
// Top names beginning with kHiddenPrefix are never listed as user files, so
// these never travel into the user folder or a backup.
inline constexpr std::string_view kHiddenPrefix = ".quillory-";
// Marks a staging folder as made by staging or a restore: only a folder
// that carries it (or holds nothing of anyone else's) is ever removed.
inline constexpr std::string_view kStagingMarker = ".quillory-staging";
inline constexpr std::string_view kStagedRecord = ".quillory-staged.txt";
inline constexpr std::string_view kRestoreFolder = ".quillory-restore";
inline constexpr std::string_view kPreparedLibrary = ".quillory-library.txt";
inline constexpr std::string_view kNameProbes = ".quillory-names";

// ---- In the user folder -------------------------------------------------------
inline constexpr std::string_view kSettings = "settings.txt";
inline constexpr std::string_view kDiscList = "library.txt";

// ---- Inside archives ----------------------------------------------------------
inline constexpr std::string_view kManifest = "quillory-move.txt";
inline constexpr std::string_view kManifestFirstLine = "quillory-move 1";
inline constexpr std::string_view kBackupReadme = "quillory-backup.txt";
// A line of the backup readme that names a file left out for its size.
inline constexpr std::string_view kLeftOutLinePrefix = "not in this backup (very large): ";
// A line of the backup readme that names, as a person can read it, a file
// left out as its name holds a line feed or a tab, which no backup carries.
inline constexpr std::string_view kUncarriedLinePrefix =
    "not in this backup (its name holds a line feed or a tab): ";
inline constexpr std::string_view kSavesPrefix = "Saves/";

// ---- In the backup folder -----------------------------------------------------
inline constexpr std::string_view kBackupPrefix = "quillory-backup-";
inline constexpr std::string_view kZipSuffix = ".zip";
inline constexpr std::string_view kPartSuffix = ".part";
// A backup's pin: the zip's name and this, beside it.
inline constexpr std::string_view kPinSuffix = ".pinned";

// ---- Backup labels --------------------------------------------------------------
inline constexpr std::string_view kFirstStartLabel = "before-0.7.0";
inline constexpr std::string_view kBeforeRestoreLabel = "before-restore";
inline constexpr std::string_view kBeforeMoveLabelPrefix = "before-move-from-";
inline constexpr std::string_view kMovedLabelPrefix = "moved-from-";
// The player's files that a change finished at a start replaced, although
// they had changed since the change was written down.
inline constexpr std::string_view kReplacedLabel = "replaced-at-start";

// ---- Journal --------------------------------------------------------------------
inline constexpr std::string_view kJournalVersionPrefix = "quillory-journal ";
// The last line of a journal that was written down whole.
inline constexpr std::string_view kJournalCommitLine = "commit\n";

// ---- The string tables (appdata/strings/<language>.lproj) ---------------------
// The library's table is kStringTable + kStringsSuffix and + kStringsDictSuffix.
inline constexpr std::string_view kStringTable = "Appdata";
inline constexpr std::string_view kStringsSuffix = ".strings";
inline constexpr std::string_view kStringsDictSuffix = ".stringsdict";

}  // namespace names
}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_NAMES_H_
