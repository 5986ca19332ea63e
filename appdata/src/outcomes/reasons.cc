// SPDX-License-Identifier: MIT
// The one table of the library's reasons: for each code its parameters and
// its English.
//
// Contents:
//   the table      by group: the places and the lock, the user folder, zip
//                  archives, backups, move files, where a change's files go
//                  and what it keeps, the start
//   lookups        reasonTable, reasonEntry, paramSpecs, reasonKey, reasonByKey
//   names          of the kinds, of what was changed, of the parameter types
//
// The library's sentences and reasons are built from here (outcome.cc fills
// the placeholders), and the string tables in appdata/strings translate the
// same entries by their keys.
//
// An entry: REASON(code, "name:type ...", "English", "English of the string
// tables" or nullptr). Placeholders: {name}; {^name}, the first letter in
// upper case; {name|one|other}, a choice by the count `name`. The English is
// what sentence() gives, byte for byte, so where it has always said
// "1 files" it still does; the second text, when given, is the string
// tables' English, where every plural follows its count. A new reason: its
// code in the public header (in its group), its entry here in the same
// place, and its text in every string table.
//
// Texts that begin with a capital letter and end in a full stop are
// sentences a host shows as they are (a start's outcomes, the frames); the
// others are parts of a sentence, in lower case: a host puts them inside one
// ("The move file can't be used: {cause}.").
#include "outcomes/reasons.h"

#include <array>
#include <cstddef>
#include <iterator>

namespace appdata {

// This stands outside the unnamed namespace because outcome.cc joins lists with it as well. It
// goes between two reasons and not after the last: two kept links read "a.dat (a link), b.dat (a
// link)", and a list of one has no comma. The English sentences are promised byte for byte, so a
// change here changes each sentence that holds a list of two or more.
const char kListSeparator[] = ", ";

namespace {

// `#code` turns the enumerator's own name into the key, so code and key can't drift apart within
// an entry, and a name the enum doesn't have stops the build. It also means that renaming a code
// renames its key, and the string tables, which find their texts by key, have to follow. The order
// of the words in `params` is the order in which because() takes its values: "file:file way:file
// error:systemError" is built with a file, the way to it and an error number. Swapping two words
// means changing each call that builds that reason.
#define REASON(code, params, english, tableEnglish) \
  ReasonEntry { ReasonCode::code, #code, params, english, tableEnglish }

// An entry's place is its code's number, and the lookups below index by it without comparing
// codes. `none` has to stay first: it is what a number past the end falls back to, with no text
// and no parameters. The table is constexpr, so it is ready before any start-up code that might
// build a reason. Parts that may be left out bring their own joiner, as the space before "Kept
// your own" or the comma of ", except"; that is why "{uncarried}{kept}{aside}" has nothing between
// its placeholders, and leaves no gap when they are empty.
constexpr ReasonEntry kTable[] = {
    REASON(none, "", "", nullptr),

    // ---- The places and the lock ----------------------------------------------
    REASON(placeUser, "", "the user folder", nullptr),
    REASON(placeBackup, "", "the backup folder", nullptr),
    REASON(placeState, "", "the state folder", nullptr),
    REASON(placeStaging, "", "the staging folder", nullptr),
    REASON(placesSame, "place:reason path:file other:reason otherPath:file",
           "{place} {path} is {other} {otherPath}", nullptr),
    REASON(placeInside, "place:reason path:file other:reason otherPath:file",
           "{place} {path} is inside {other} {otherPath}", nullptr),
    REASON(releaseInStaging, "file:file folder:file",
           "the release file {file} is inside the staging folder {folder}", nullptr),
    REASON(releaseIsPlace, "file:file place:reason folder:file",
           "the release file {file} is {place} {folder}", nullptr),
    REASON(releaseHoldsPlace, "file:file place:reason folder:file",
           "the release file {file} holds {place} {folder}", nullptr),
    REASON(lockBusy, "", "another Quillory operation is working on these folders", nullptr),
    REASON(lockIsLink, "file:file", "the lock file {file} is a link, which Quillory never follows",
           nullptr),
    REASON(lockIsFolder, "file:file", "the lock file {file} is a folder", nullptr),
    REASON(lockNotPlainFile, "file:file", "the lock file {file} is not a plain file", nullptr),
    REASON(lockStateCantBeMade, "folder:file error:systemError",
           "the state folder {folder} can't be made ({error})", nullptr),
    REASON(lockCantOpen, "file:file error:systemError",
           "the lock file {file} can't be opened ({error})", nullptr),
    REASON(lockCantLock, "file:file error:systemError",
           "the lock file {file} can't be locked ({error})", nullptr),
    REASON(adviceMoveOutOfState, "", "Move it out of the state folder.", nullptr),
    REASON(adviceMakeStateWritable, "", "Make the state folder writable for Quillory.", nullptr),
    REASON(stateFileNotOurs, "file:file", "the file {file} isn't Quillory's", nullptr),
    REASON(stateFileInTheWay, "file:file",
           "the file {file} isn't Quillory's (move it out of the state folder)", nullptr),
    REASON(changeWaits, "journal:file",
           "a change to your data hasn't finished yet ({journal} is tried again at the next start)",
           nullptr),

    // ---- Reading the user folder, and the names it may carry --------------------
    REASON(folderCantBeRead, "folder:file", "couldn't read the folder {folder}", nullptr),
    REASON(folderUnreadable, "folder:file error:systemError",
           "couldn't read the folder {folder} ({error})", nullptr),
    REASON(folderNotWhole, "folder:file", "couldn't read the whole folder {folder}", nullptr),
    REASON(folderReadCutShort, "folder:file error:systemError",
           "couldn't read the whole folder {folder} ({error})", nullptr),
    REASON(fileCantBeRead, "file:file", "couldn't read {file}", nullptr),
    REASON(fileUnreadable, "file:file error:systemError", "couldn't read {file} ({error})",
           nullptr),
    REASON(nameHoldsControl, "file:file",
           "the name of {file} holds a control character and can't be carried", nullptr),
    REASON(nameLeavesFolder, "file:file",
           "the name of {file} leads outside the folder and can't be carried", nullptr),
    REASON(nameUnusable, "file:file",
           "the name of {file} has an empty or \".\" part and can't be carried", nullptr),
    REASON(diskFull, "", "the disk is full", nullptr),
    REASON(roomNeeded, "need:text free:text", "it needs {need}, {free} are free", nullptr),
    REASON(roomToUnpack, "need:text free:text", "unpacking it needs {need}, {free} are free",
           nullptr),
    REASON(roomToUnpackBackup, "need:text free:text",
           "unpacking the backup needs {need}, {free} are free", nullptr),

    // ---- Zip archives -----------------------------------------------------------
    REASON(zipCantRead, "", "the file can't be read", nullptr),
    REASON(zipNotWhole, "", "it isn't a whole zip file (cut short?)", nullptr),
    REASON(zipDamaged, "", "the zip is damaged", nullptr),
    REASON(zipUsesZip64, "", "it uses ZIP64, which this can't read", nullptr),
    REASON(zipCutShort, "", "the zip is cut short", nullptr),
    REASON(zipDamagedAt, "entry:file", "the zip is damaged at {entry}", nullptr),
    REASON(zipEntryCount, "count:count expected:count", "{count} entries of {expected}",
           "{count} {count|entry|entries} of {expected}"),
    REASON(zipInflateFailed, "", "zlib", "the zip's unpacker couldn't start"),
    REASON(entryEncrypted, "entry:file", "{entry} is encrypted, which this can't read", nullptr),
    REASON(entryCutShort, "entry:file", "{entry} is cut short", nullptr),
    REASON(entryUnreadable, "entry:file error:systemError",
           "couldn't read {entry} in the zip ({error})", nullptr),
    REASON(entryDamaged, "entry:file", "{entry} is damaged", nullptr),
    REASON(entryCrcDiffers, "entry:file", "{entry} doesn't read back whole (its CRC differs)",
           nullptr),
    REASON(entryCantBeWritten, "entry:file", "couldn't write {entry}", nullptr),
    REASON(entryPackedUnknown, "entry:file", "{entry} is packed in a way this can't read", nullptr),
    REASON(entryMissing, "entry:file", "{entry} isn't in it", nullptr),
    REASON(unpackCantMake, "file:file", "couldn't make {file}", nullptr),
    REASON(unpackOutputFails, "", "the output can't be written", nullptr),
    REASON(unpackCopyUnreadable, "entry:file", "the unpacked copy of {entry} can't be read back",
           nullptr),
    REASON(unpackNotWritten, "file:file error:systemError",
           "{file} couldn't be written to the disk ({error})", nullptr),
    REASON(unpackNotDurable, "error:systemError",
           "the unpacked files couldn't be written to the disk: {error}", nullptr),
    REASON(writeDiskFull, "", "the disk is full or the file can't be written", nullptr),
    REASON(writeTooBig, "entry:file", "{entry} is too big for this backup", nullptr),
    REASON(writeChanged, "file:file", "{file} changed while it was being read", nullptr),
    REASON(writeCantBeMade, "", "the file can't be made there", nullptr),
    REASON(writeNoMemory, "", "there isn't memory enough to write it", nullptr),
    REASON(writeLateEntrySize, "entry:file", "{entry} came out longer or shorter than its place",
           nullptr),
    REASON(writeReadBackFailed, "cause:reason", "it didn't read back whole ({cause})", nullptr),
    REASON(writeReadBackUnreadable, "error:systemError",
           "it couldn't be read back to be checked ({error})", nullptr),
    REASON(writeCantTakeName, "", "the finished file couldn't take its name", nullptr),
    REASON(archiveZip, "", "the zip", nullptr),
    REASON(archiveBackup, "", "the backup", nullptr),
    REASON(archiveMoveFile, "", "the move file", nullptr),
    REASON(zipTooManyFiles, "what:reason",
           "{what} would hold more than 65,535 files, more than a zip can hold", nullptr),
    REASON(zipTooBigInAll, "what:reason",
           "{what} would be more than 4 GiB in all, more than a zip can hold", nullptr),
    REASON(fileTooBigForZip, "file:file", "{file} is more than 4 GiB, more than a zip can hold",
           nullptr),

    // ---- Backups and their labels -----------------------------------------------
    REASON(backupLabelled, "time:time kind:reason", "{time}, {kind}", nullptr),
    REASON(backupUnlabelled, "name:backup", "{name}", nullptr),
    REASON(backupKindFirstStart, "", "before the update to one app for every release", nullptr),
    REASON(backupKindBeforeMove, "code:releaseCode", "before the move from Quillory ({code})",
           nullptr),
    REASON(backupKindBeforeRestore, "", "before a restore", nullptr),
    REASON(backupKindMoved, "", "what a move brought and wasn't used", nullptr),
    REASON(backupKindReplaced, "", "your files that had changed when a change replaced them",
           nullptr),
    REASON(backupKindOther, "label:text", "{label}", nullptr),
    REASON(backupsNotListed, "cause:reason", "The backups can't be listed: {cause}.", nullptr),
    REASON(backupFolderCantBeMade, "folder:file error:systemError",
           "the backup folder {folder} can't be made ({error})", nullptr),
    REASON(adviceMakeWritable, "", "Make the backup folder writable", nullptr),
    REASON(adviceFreeSpace, "", "Free some space", nullptr),
    REASON(adviceRemoveFiles, "", "Remove some files from the saves folder", nullptr),
    REASON(backupNotOne, "", "that isn't one of Quillory's backups", nullptr),
    REASON(pinNotWritten, "", "the pin couldn't be written down", nullptr),
    REASON(pinNotRemoved, "", "the pin couldn't be removed", nullptr),
    REASON(deletePinned, "", "it is pinned (unpin it first)", nullptr),
    REASON(deletePinUnknown, "", "its pin can't be looked at, so it stays", nullptr),
    REASON(deleteFailed, "error:systemError", "it couldn't be removed ({error})", nullptr),
    REASON(neededByRestore, "", "the restore waiting for the next start needs it", nullptr),
    REASON(neededByChange, "", "a change to your data that waits to be finished may need it",
           nullptr),
    REASON(neededRestoreUnreadable, "",
           "the restore waiting for the next start can't be read, so it can't be told which "
           "backup it needs",
           nullptr),
    REASON(neededStateUnreadable, "",
           "the state folder can't be read, so it can't be told which backup a waiting restore "
           "needs",
           nullptr),
    REASON(pruneRemoveFailed, "backup:backup error:systemError",
           "couldn't remove {backup} ({error})", nullptr),
    REASON(pruneRemoved, "count:count freed:text",
           "Removed {count} old {count|backup|backups} ({freed}) by the backup policy.", nullptr),
    REASON(pruneRemovedOverBudget, "count:count freed:text left:text budget:text",
           "Removed {count} old {count|backup|backups} ({freed}) by the backup policy. The "
           "backups left take {left}, over the {budget} set for them: each of them stays, as it "
           "is pinned, the newest of its kind, made by this start or needed by what waits.",
           nullptr),
    REASON(pruneOverBudget, "left:text budget:text",
           "The backups left take {left}, over the {budget} set for them: each of them stays, as "
           "it is pinned, the newest of its kind, made by this start or needed by what waits.",
           nullptr),

    // ---- Move files: their list, their content, staging and the requests ---------
    REASON(moveNoOrigin, "", "this move file doesn't say which app it came from", nullptr),
    REASON(moveNewer, "", "this move file is from a newer Quillory", nullptr),
    REASON(moveNamesOutside, "", "the move file names a file outside Quillory's folder", nullptr),
    REASON(moveNamesUntakeable, "", "the move file names a file Quillory can't take", nullptr),
    REASON(moveListDamaged, "", "the move file's list of files is damaged", nullptr),
    REASON(moveListTooBig, "", "this isn't a Quillory move file (its list of files is too big)",
           nullptr),
    REASON(moveNotAMoveFile, "cause:reason", "this isn't a Quillory move file ({cause})", nullptr),
    REASON(moveEntryNotListed, "entry:file", "the move file has {entry}, which its list doesn't",
           nullptr),
    REASON(moveDiscListTooBig, "", "the move file's list of discs is too big (over 4 MiB)",
           nullptr),
    REASON(moveOneName, "first:file second:file",
           "the move file has {first} and {second}, which are one name on this device", nullptr),
    REASON(moveFileAndFolder, "first:file second:file folder:file",
           "the move file has {first} and {second}, which need {folder} to be a file and a "
           "folder at once",
           nullptr),
    REASON(moveNamesTwice, "file:file", "the move file names {file} twice", nullptr),
    REASON(backupOneName, "first:file second:file",
           "the backup has {first} and {second}, which are one name on this device", nullptr),
    REASON(backupFileAndFolder, "first:file second:file folder:file",
           "the backup has {first} and {second}, which need {folder} to be a file and a folder "
           "at once",
           nullptr),
    REASON(backupNamesTwice, "file:file", "the backup names {file} twice", nullptr),
    REASON(stageTooManyFiles, "count:count", "it lists {count} files, more than a zip can hold",
           "it lists {count} {count|file|files}, more than a zip can hold"),
    REASON(contentNotWholeCard, "file:file", "{file} isn't a whole memory card file", nullptr),
    REASON(contentNotASave, "file:file", "{file} isn't a Vantrel save", nullptr),
    REASON(contentSettingsUnreadable, "", "settings.txt can't be read", nullptr),
    REASON(contentSettingsLine, "", "settings.txt has a line that isn't a setting", nullptr),
    REASON(stageStateUnreadable, "",
           "the state folder can't be read, so it can't be told whether a change is waiting",
           nullptr),
    REASON(stageCantWithdraw, "", "the import waiting for the next start can't be withdrawn",
           nullptr),
    REASON(stageCantMakeFolder, "", "the staging folder can't be made", nullptr),
    REASON(stageNotWhole, "file:file", "{file} didn't arrive whole (its checksum differs)",
           nullptr),
    REASON(stageLooksWrong, "cause:reason", "a file to move doesn't look right: {cause}", nullptr),
    REASON(stageNotWrittenDown, "", "the staged files couldn't be written down", nullptr),
    REASON(stageNotDurable, "error:systemError",
           "the staged files couldn't be written to the disk ({error})", nullptr),
    REASON(stageCantRemove, "", "the staging folder can't be removed", nullptr),
    REASON(requestStagedGone, "",
           "the staged files aren't there any more (stage the move file again)", nullptr),
    REASON(requestImportNotWritten, "", "the move couldn't be written down", nullptr),
    REASON(requestBackupMissing, "", "that backup isn't there", nullptr),
    REASON(requestBackupUnreadable, "backup:backup error:systemError",
           "the backup {backup} can't be looked at ({error})", nullptr),
    REASON(requestRestoreNotWritten, "", "the restore couldn't be written down", nullptr),
    REASON(stagingNotOurs, "folder:file",
           "the staging folder {folder} holds files that aren't Quillory's, so nothing in it was "
           "removed: name a new or empty folder for staging, or empty this one if Quillory left "
           "it there",
           nullptr),
    REASON(stagingNotAFolder, "folder:file",
           "the staging folder {folder} isn't a folder, so it was left as it is: name a new or "
           "empty folder for staging",
           nullptr),
    REASON(stagingUnreadable, "folder:file error:systemError",
           "the staging folder {folder} can't be read ({error}), so nothing in it was removed",
           nullptr),
    REASON(moveInStaging, "folder:file",
           "the move file is inside the staging folder {folder}, which staging empties: move it "
           "out of there first",
           nullptr),
    REASON(moveNamesLeftOut, "files:reasons count:count",
           "The move file doesn't hold {files}: {count|its name holds|their names hold} a line "
           "feed or a tab, which no move file can carry. Rename {count|it|them} and export again "
           "to bring {count|it|them} along.",
           nullptr),

    // ---- Where the files of a change go, and what a change keeps as it was -------
    REASON(destOtherDevice, "", "the staging folder is on another device than the user folder",
           nullptr),
    REASON(destUserFolderIsFile, "file:file",
           "{file} can't go into the user folder, which is a file, not a folder", nullptr),
    REASON(destUserFolderUnreadable, "file:file error:systemError",
           "{file} can't go into the user folder, which can't be read ({error})", nullptr),
    REASON(destWayUnreadable, "file:file way:file error:systemError",
           "{file} can't go into the user folder, where {way} can't be read ({error})", nullptr),
    REASON(destFolderThere, "file:file",
           "{file} can't go into the user folder, where a folder has its name", nullptr),
    REASON(destWayIsLink, "file:file way:file",
           "{file} can't go into the user folder, where {way} is a link, not a folder", nullptr),
    REASON(destWayIsFile, "file:file way:file",
           "{file} can't go into the user folder, where {way} is a file, not a folder", nullptr),
    REASON(destStagingUnreadable, "", "the staging folder can't be read", nullptr),
    REASON(keptUnreadable, "", "it can't be read", nullptr),
    REASON(keptTooLarge, "", "over 256 MiB, too large for a backup", nullptr),
    REASON(keptFolder, "", "a folder", nullptr),
    REASON(keptLink, "", "a link", nullptr),
    REASON(keptNotPlainFile, "", "not a plain file", nullptr),
    REASON(keptFile, "file:file cause:reason", "{file} ({cause})", nullptr),
    REASON(keptAfterImport, "files:reasons count:count backup:backup",
           " Kept your own {files}: no backup could hold {count|it|them}, so the moved "
           "{count|version is|versions are} in the backup {backup} instead.",
           nullptr),
    REASON(keptAfterRestore, "files:reasons count:count",
           " Kept your own {files}: no backup could hold {count|it|them}, so the restored "
           "backup's {count|version was|versions were} not used.",
           nullptr),
    REASON(shownFile, "file:file", "{file}", nullptr),
    REASON(backupNamesLeftOut, "files:reasons count:count",
           " That backup doesn't hold {files}: {count|its name holds|their names hold} a line "
           "feed or a tab, which no backup can carry, so {count|it was|they were} left as "
           "{count|it was|they were}.",
           nullptr),
    REASON(checkedFileChanged, "file:file", "{file} changed after it was checked", nullptr),
    REASON(checkedFileGone, "file:file", "{file} is gone since it was checked", nullptr),
    REASON(checkedFileNotPlain, "file:file",
           "{file} is a link or no plain file since it was checked", nullptr),
    REASON(checkedFileAdded, "file:file", "{file} was added after the files were checked", nullptr),

    // ---- The start: its own sentences, an import's and a restore's ---------------
    REASON(startPlacesOverlap, "cause:reason",
           "Nothing was changed: {cause}, and Quillory's folders must not overlap.", nullptr),
    REASON(startBusy, "cause:reason",
           "{^cause}; nothing was changed. The start-up work is tried again at the next start.",
           nullptr),
    REASON(startJournalFailed, "",
           "A change to your data couldn't finish: it is tried again at the next start. Your "
           "saves are safe.",
           nullptr),
    REASON(startJournalUnreadable, "",
           "A change to your data couldn't finish: its journal can't be read. It is tried again "
           "at the next start. Your saves are safe.",
           nullptr),
    REASON(startJournalElsewhere, "",
           "A change to your data couldn't finish: it was written down for folders that are no "
           "longer where they were. It is kept, and nothing else was changed at this start.",
           nullptr),
    REASON(startJournalNewer, "",
           "A change to your data couldn't finish: a newer Quillory wrote it down. It is kept, "
           "and nothing else was changed at this start.",
           nullptr),
    REASON(startStateUnreadable, "",
           "Quillory couldn't tell whether a change waits (its state folder can't be read). "
           "Nothing was changed; it is tried again at the next start.",
           nullptr),
    REASON(startStateUnreadableAfterChange, "",
           "A change to your data that was cut off was finished. Quillory couldn't tell whether "
           "another change waits (its state folder can't be read); it is tried again at the next "
           "start.",
           nullptr),
    REASON(startLockRefused, "cause:reason",
           "Nothing was changed: {cause}. The start-up work is tried again at the next start.",
           nullptr),
    REASON(startLockRefusedUntil, "cause:reason advice:reason",
           "Nothing was changed: {cause}. {advice} The start-up work waits until then.", nullptr),
    REASON(startRestoreCutOff, "",
           "A restore that was being asked for when Quillory stopped wasn't recorded, so it isn't "
           "carried out; ask for it again.",
           nullptr),
    REASON(startImportCutOff, "",
           "An import that was being recorded when Quillory stopped wasn't recorded, so it isn't "
           "carried out; import the move file again.",
           nullptr),
    REASON(startJournalOutside, "",
           "A change to your data can't be carried out: its journal names a file outside "
           "Quillory's folders. It is kept, and nothing else was changed at this start.",
           nullptr),
    REASON(restoreJournalNameTaken, "file:file",
           "Nothing was restored: the file {file} isn't Quillory's, and Quillory needs that name "
           "to write the change down. Move it out of the state folder; the restore waits until "
           "then.",
           nullptr),
    REASON(importJournalNameTaken, "file:file",
           "Nothing was moved: the file {file} isn't Quillory's, and Quillory needs that name to "
           "write the change down. Move it out of the state folder; the import waits until then.",
           nullptr),
    REASON(startJournalSetAside, "file:file",
           "A change to your data couldn't be carried out at three starts in a row, so its "
           "journal is set aside as {file}, as it was, and this start went on without it. Your "
           "saves are as far as that change got; if they look wrong, restore the backup made "
           "before it.",
           nullptr),
    REASON(startJournalOutsideSetAside, "file:file",
           "A change to your data can't be carried out: its journal names a file outside "
           "Quillory's folders, so it is set aside as {file}, as it was, and this start went on "
           "without it. Your saves are as far as that change got; if they look wrong, restore the "
           "backup made before it.",
           nullptr),
    REASON(startRestoreSetAside, "file:file",
           "The restore was cut off at three starts in a row, so its request is set aside as "
           "{file} and nothing was restored; your saves are as they were. Ask for it again, and "
           "keep Quillory open until it is done.",
           nullptr),
    REASON(startImportSetAside, "file:file",
           "The import was cut off at three starts in a row, so its request is set aside as "
           "{file} and nothing was moved; your saves are as they were. Import the move file "
           "again, and keep Quillory open until it is done.",
           nullptr),
    REASON(startRestoreSetAsideForImport, "file:file",
           "The restore couldn't be carried out at three starts in a row while an import waited "
           "behind it, so its request is set aside as {file} and nothing was restored; the "
           "import goes ahead. Ask for the restore again once what stopped it is mended.",
           nullptr),
    REASON(startFirstBackupSkipped, "",
           "Quillory's backup of your saves before the update was cut off at three starts in a "
           "row, so the start no longer makes it. Your saves are unchanged, and every import and "
           "restore still backs them up first.",
           nullptr),
    REASON(startReleaseNotWritten, "file:file",
           "The change was made, but the release file {file} couldn't be written, so it may still "
           "name the release your saves were from before.",
           nullptr),
    REASON(startMarkerNotWritten, "file:file",
           "The change was made, but {file} couldn't be written, so it doesn't record that the "
           "move was made.",
           nullptr),
    REASON(changedFileNamed, "file:file", "{file}", nullptr),
    REASON(thenSaid, "next:reason", " {next}", nullptr),
    REASON(changedFilesKeptAside, "files:reasons count:count backup:backup",
           "Your {files} changed after a change to your data was written down, so {count|it was|"
           "they were} kept in the backup {backup} before the change replaced {count|it|them}.",
           nullptr),
    REASON(textFileIsFolder, "file:file", "{file} can't be written, where a folder has its name",
           nullptr),
    REASON(textFileWayIsFile, "file:file way:file",
           "{file} can't be written, where {way} is a file, not a folder", nullptr),
    REASON(textFileUnreachable, "file:file error:systemError",
           "{file} can't be written, where its folder can't be read ({error})", nullptr),
    REASON(startFirstBackupUnreadable, "cause:reason",
           "Quillory couldn't back up your saves before the update: {cause}. Nothing was "
           "changed; it tries again at the next start.",
           nullptr),
    REASON(startFirstBackupFailed, "cause:reason advice:reason",
           "Quillory couldn't back up your saves before the update: {cause}. Nothing was "
           "changed. {advice}; it tries again at the next start.",
           nullptr),
    REASON(startFirstBackupTooMuch, "cause:reason",
           "Quillory couldn't back up your saves before the update: {cause}. Nothing was "
           "changed, and this backup isn't tried again; an import or a restore, which backs up "
           "the saves folder first, needs it to hold less.",
           nullptr),
    REASON(startFirstBackupLeftOut, "backup:backup files:reasons count:count",
           "Quillory backed up your saves before the update in {backup}, but for {files}: "
           "{count|its name holds|their names hold} a line feed or a tab, which no backup can "
           "carry. {count|It stays|They stay} as {count|it is|they are}; rename {count|it|them} to "
           "have {count|it|them} in later backups.",
           nullptr),
    REASON(importRequestUnreadable, "",
           "The move couldn't be carried out: its request can't be read. Nothing was changed; it "
           "is tried again at the next start.",
           nullptr),
    REASON(importNothingToBringIn, "", "The move found nothing to bring in. Nothing was changed.",
           nullptr),
    REASON(importStagedUnreadable, "cause:reason",
           "Nothing was moved: the staged files couldn't all be read ({cause}). It is tried again "
           "at the next start.",
           nullptr),
    REASON(importUnfit, "cause:reason", "Nothing was moved: {cause}.", nullptr),
    REASON(importUnfitWaits, "cause:reason",
           "Nothing was moved: {cause}. It is tried again at the next start.", nullptr),
    REASON(importBackupUnreadable, "cause:reason",
           "Nothing was moved: the backup that comes first couldn't be made ({cause}). It is "
           "tried again at the next start; the backup needs every file there to be readable.",
           nullptr),
    REASON(importBackupFailed, "cause:reason advice:reason",
           "Nothing was moved: the backup that comes first couldn't be made ({cause}). {advice} "
           "and import again.",
           nullptr),
    REASON(importBackupWaits, "cause:reason",
           "Nothing was moved: the backup that comes first couldn't be made ({cause}). It is "
           "tried again at the next start.",
           nullptr),
    REASON(importLibraryUnreadable, "backup:backup",
           "Nothing was moved: a list of discs can't be read. It is tried again at the next start "
           "(the backup {backup} stays).",
           nullptr),
    REASON(importLibraryFailed, "",
           "Nothing was moved: the list of discs couldn't be prepared (the disk is full or a file "
           "can't be written). Free some space and import again.",
           nullptr),
    REASON(importNotUsedFailed, "cause:reason",
           "Nothing was moved: the files not used couldn't be kept in a backup ({cause}).",
           nullptr),
    REASON(importNotUsedNoRoom, "cause:reason",
           "Nothing was moved: the files not used couldn't be kept in a backup ({cause}). Free "
           "some space and import again.",
           nullptr),
    REASON(importUnfitLate, "cause:reason backup:backup",
           "Nothing was moved: {cause} (the backup {backup} stays).", nullptr),
    REASON(importUnfitLateWaits, "cause:reason backup:backup",
           "Nothing was moved: {cause}. It is tried again at the next start (the backup {backup} "
           "stays).",
           nullptr),
    REASON(importMineUnknown, "file:file error:systemError backup:backup",
           "Nothing was moved: your {file} can't be looked at ({error}). It is tried again at the "
           "next start (the backup {backup} stays).",
           nullptr),
    REASON(importDone,
           "code:releaseCode count:count backup:backup uncarried:reason kept:reason aside:reason",
           "Moved your Quillory ({code}) saves and settings here ({count} files, each checked). "
           "What was here before is in the backup {backup}.{uncarried}{kept}{aside}",
           "Moved your Quillory ({code}) saves and settings here ({count} {count|file|files}, each "
           "checked). What was here before is in the backup {backup}.{uncarried}{kept}{aside}"),
    REASON(importUnfinished, "backup:backup",
           "The move didn't finish: it finishes at the next start. Your saves are safe in "
           "{backup}.",
           nullptr),
    REASON(importNotWrittenDown, "backup:backup",
           "Nothing was moved: the change couldn't be written down (the backup {backup} stays).",
           nullptr),
    REASON(restoreRequestUnreadable, "",
           "Nothing was restored: the request can't be read. It is tried again at the next start.",
           nullptr),
    REASON(restoreDamaged, "cause:reason", "That backup is damaged ({cause}). Nothing was changed.",
           nullptr),
    REASON(restoreBackupUnreadable, "cause:reason",
           "Nothing was restored: what is there now couldn't be backed up first ({cause}). It is "
           "tried again at the next start; the backup needs every file there to be readable.",
           nullptr),
    REASON(restoreBackupFailed, "cause:reason advice:reason",
           "Nothing was restored: {cause}. {advice} and try again.", nullptr),
    REASON(restoreBackupWaits, "cause:reason",
           "Nothing was restored: what is there now couldn't be backed up first ({cause}). It is "
           "tried again at the next start.",
           nullptr),
    REASON(restoreUnpackFailed, "cause:reason",
           "Nothing was restored: the backup couldn't be unpacked ({cause}).", nullptr),
    REASON(restoreUnfit, "cause:reason backup:backup",
           "Nothing was restored: {cause} (what was there is also in {backup}).", nullptr),
    REASON(restoreNoRoom, "cause:reason backup:backup",
           "Nothing was restored: {cause} (what was there is also in {backup}). Free some space "
           "and try again.",
           nullptr),
    REASON(restoreUnfitWaits, "cause:reason backup:backup",
           "Nothing was restored: {cause}. It is tried again at the next start (what was there is "
           "also in {backup}).",
           nullptr),
    REASON(restoreMineUnknown, "file:file error:systemError backup:backup",
           "Nothing was restored: your {file} can't be looked at ({error}). It is tried again at "
           "the next start (what was there is also in {backup}).",
           nullptr),
    REASON(restoreDone,
           "label:reason except:reason backup:backup uncarried:reason kept:reason aside:reason",
           "Restored the backup from {label}{except}. What was there before is in "
           "{backup}.{uncarried}{kept}{aside}",
           nullptr),
    REASON(restoreExcept, "count:count",
           ", except {count} {count|file whose name|files whose names} can't be restored", nullptr),
    REASON(restoreUnfinished, "", "The restore didn't finish: it finishes at the next start.",
           nullptr),
    REASON(restoreNotWrittenDown, "backup:backup",
           "Nothing was restored: the change couldn't be written down (what was there is also in "
           "{backup}).",
           nullptr),
    REASON(importCheckFailed, "cause:reason",
           "The staged file {cause}; nothing was moved. Pick the move file again.", nullptr),
    REASON(importRecordGone, "",
           "The record of the staged files is gone, so they can't be checked; nothing was moved. "
           "Pick the move file again.",
           nullptr),
    REASON(importStagingGone, "",
           "The staged files are gone (the staging folder isn't there); nothing was moved. Pick "
           "the move file again.",
           nullptr),
    REASON(importCheckUnreadable, "file:file error:systemError",
           "Nothing was moved: the staged {file} can't be read ({error}). It is tried again at "
           "the next start.",
           nullptr),
    REASON(restoreCheckFailed, "cause:reason backup:backup",
           "Nothing was restored: the unpacked copy of {cause} (what was there is also in "
           "{backup}). Restore the backup again.",
           nullptr),
    REASON(restoreCheckUnreadable, "file:file error:systemError backup:backup",
           "Nothing was restored: the unpacked copy of {file} can't be read ({error}). It is "
           "tried again at the next start (what was there is also in {backup}).",
           nullptr),
    REASON(restoreBackupGone, "backup:backup",
           "Nothing was restored: the backup {backup} isn't there any more. Nothing was changed.",
           nullptr),
    REASON(restoreBackupCantBeRead, "backup:backup error:systemError",
           "Nothing was restored: the backup {backup} can't be read ({error}). Nothing was "
           "changed; it is tried again at the next start.",
           nullptr),
};

#undef REASON

// Run by the compiler, over the whole table. An entry put in the wrong place, left out in the
// middle or written twice shifts a code away from its number: were the entry for code 2 missing,
// place 2 would hold code 3, and the comparison there would fail. The check goes by the entries,
// not by the enum, so it says that each entry is in its place and not how many codes the enum has.
constexpr bool inCodeOrder() {
  for (std::size_t i = 0; i < std::size(kTable); ++i) {
    // The cast gives the code's number in the type of the index, so the two compare without a sign
    // or width difference.
    if (static_cast<std::size_t>(kTable[i].code) != i) return false;
  }
  return true;
}
// reasonEntry, paramSpecs and reasonKey all depend on this. Without it, two swapped entries would
// still compile, and a reason would be built with the parameters of one code and shown in the
// words of another. When it fails, compare the order of the table with that of the enum in the
// public header, group by group.
static_assert(inCodeOrder(), "the table lists the codes in the order of the enum, each once");

// The way back from paramTypeName: each type is asked for its name until one equals `word`. The
// whole word has to match, so "reason" is not taken for "reasons", nor "File" for "file". `type`
// is written only on a match; on false it keeps what it held, and the caller must not read it as
// an answer.
bool parseType(std::string_view word, ParamType& type) {
  // The loop counts through the numbers of the types and stops after systemError, so that has to
  // remain the last type of the enum. One added behind it would never be tried, and the table's
  // words for it would be dropped as unknown. A type added before it needs its word at the same
  // place in paramTypeName's list.
  for (int i = 0; i <= static_cast<int>(ParamType::systemError); ++i) {
    // Asking paramTypeName keeps the words in one list, so reading the table and naming a type
    // can't disagree.
    if (paramTypeName(static_cast<ParamType>(i)) == word) {
      type = static_cast<ParamType>(i);
      return true;
    }
  }
  // An empty word ends here too, since none of the types has an empty name.
  return false;
}

// "entry:file count:count" as specs; a word of an unknown type is left out
// (the table's test names it).
std::vector<ParamSpec> parseSpecs(std::string_view text) {
  // The specs keep the order of the words, which is the order because() goes by when it pairs them
  // with values. An entry whose text is empty gets no specs, so its reason is built without
  // values. A word that is left out makes the list shorter, and the values after it then meet the
  // wrong specs.
  std::vector<ParamSpec> specs;
  std::size_t at = 0;
  // Worked through for "entry:file count:count", 22 characters long: the first space is at 10, so
  // the first word is the characters 0 to 9, with its colon at 5, giving the name "entry" and the
  // type file. The next round starts at 11, finds no space and takes the rest, giving "count" of
  // the type count. `at` is then 23, past the end, and the loop is done.
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    // The last word has no space behind it. `end` has to become a real position here: left at
    // npos, the step at the foot of the loop would wrap round to 0 and read the text from the
    // start again, without end.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    const std::size_t colon = word.find(':');
    // A fresh spec for each word, since the one before may have been moved into the list.
    ParamSpec spec;
    // The colon is tested first, as its position is needed to cut out the type: with npos, `colon
    // + 1` would be 0 and the whole word would be read as a type. Two spaces in a row give an
    // empty word between them, which has no colon and so adds nothing. Only the first colon splits
    // the word; a second would be part of the type's name, and match none.
    if (colon != std::string_view::npos && parseType(word.substr(colon + 1), spec.type)) {
      spec.name = std::string(word.substr(0, colon));
      specs.push_back(std::move(spec));
    }
    // Steps over the space. After the last word this is one more than the text's length, which is
    // why the loop tests for less than the size and not for being equal to it.
    at = end + 1;
  }
  return specs;
}

}  // namespace

// For callers that walk through the entries, as a check of the string tables against the keys
// would. The vector is filled from kTable at the first call and kept, so the reference stays good
// between calls, and places in it are the same as in kTable. The lookups below read kTable itself
// and don't need this copy to have been made.
const std::vector<ReasonEntry>& reasonTable() {
  static const std::vector<ReasonEntry> table(std::begin(kTable), std::end(kTable));
  return table;
}

// Gives an entry for any number: one outside the table gets the entry of `none`, so Reason::text()
// can use the result without a test. The price is that the caller can't tell from the entry's text
// that the code was unknown; its `code` field, which then says `none`, differs from the code asked
// for.
const ReasonEntry& reasonEntry(ReasonCode code) {
  // A number below zero turns into a very large one here, so the single comparison with the
  // table's size covers both ends.
  const auto at = static_cast<std::size_t>(code);
  return at < std::size(kTable) ? kTable[at] : kTable[0];
}

// Both because() and fillPlaceholders come here for each reason, so the parameter texts are parsed
// once, for the whole table, at the first call. C++ lets one thread do that while others wait. The
// lists aren't changed afterwards, and the references handed out stay good. As a result, building
// a reason costs an index into `all` and no parsing.
const std::vector<ParamSpec>& paramSpecs(ReasonCode code) {
  static const std::vector<std::vector<ParamSpec>> all = [] {
    std::vector<std::vector<ParamSpec>> specs;
    // The number of lists is known beforehand, so the vector gets its room at once and the lists
    // aren't moved as it grows.
    specs.reserve(std::size(kTable));
    // One list is added for each entry, an empty one where the entry has no parameters. Passing
    // those entries over would shift the lists behind them, and a code's number would no longer
    // find its own parameters.
    for (const ReasonEntry& entry : kTable) specs.push_back(parseSpecs(entry.params));
    return specs;
  }();
  const auto at = static_cast<std::size_t>(code);
  // The same fallback as in reasonEntry, so that text and parameters always come from the same
  // entry. For a number outside the table that is the empty list of `none`: because() then expects
  // no values, and fillPlaceholders knows no names and leaves placeholders as they are written.
  return all[at < all.size() ? at : 0];
}

// Unlike reasonEntry, this tells an unknown code apart: a number outside the table gives an empty
// key, while ReasonCode::none gives "none". The view points at text that lasts as long as the
// program, so it can be kept.
std::string_view reasonKey(ReasonCode code) {
  const auto at = static_cast<std::size_t>(code);
  return at < std::size(kTable) ? kTable[at].key : std::string_view();
}

// Walks through the table from the front, comparing the whole key, upper and lower case apart.
// Each code stands in the table once, so at most one key can match, and a key from reasonKey leads
// back to its code: "lockBusy" gives ReasonCode::lockBusy.
ReasonCode reasonByKey(std::string_view key) {
  for (const ReasonEntry& entry : kTable) {
    if (key == entry.key) return entry.code;
  }
  // An unknown or empty key and the key "none" all give the same answer. A caller that has to know
  // whether a key exists must look at the key as well as at the result.
  return ReasonCode::none;
}

// The name is the enumerator's spelling, for use as an identifier; the words for a reader come
// from kindEnglish. Anything that stores or compares these names depends on them, so a change of
// spelling is a change for it too.
std::string_view kindName(Kind kind) {
  // The place in the list is the kind's number, so the list has to follow the enum's order, and
  // nothing here checks that at build time. A kind added to the enum needs its name at the same
  // place and the 6 raised. Raising the number without adding a name would leave a null pointer at
  // the end, from which no string_view can be made.
  static constexpr std::array<const char*, 6> kNames = {"nothingToDo", "changed", "changedInPart",
                                                        "refused",     "failed",  "keptForLater"};
  const auto at = static_cast<std::size_t>(kind);
  // A number with no name gives an empty view and not a neighbour's name, so a value cast from
  // outside the enum reads nothing past the list.
  return at < kNames.size() ? kNames[at] : "";
}

// Says how much was changed, apart from how the operation ended: an outcome can be keptForLater
// with "some" as well as with "nothing".
std::string_view changedName(Changed changed) {
  // The order is the enum's and not one of amount: "all" is at 1 and "some" at 2. Sorting the list
  // from little to much would swap the two names without any error from the compiler.
  static constexpr std::array<const char*, 3> kNames = {"nothing", "all", "some"};
  const auto at = static_cast<std::size_t>(changed);
  // Empty for a number outside the list, as for the kinds.
  return at < kNames.size() ? kNames[at] : "";
}

// These are the words after the colon in the table's parameter texts, read back by parseType.
// Changing one here means changing it in each entry that uses it: a word that no longer matches is
// dropped from the entry's specs, and its placeholder then stays in the sentence as written, as
// "{file}" would.
std::string_view paramTypeName(ParamType type) {
  // "count" is at 0 and "systemError" at 8, the last place parseType asks for. "reason" and
  // "reasons" are types of their own: the first holds one nested reason or none, the second a list
  // of any length.
  static constexpr std::array<const char*, 9> kNames = {
      "count", "text", "file", "releaseCode", "backup", "time", "reason", "reasons", "systemError"};
  const auto at = static_cast<std::size_t>(type);
  // The empty answer belongs to no type, so it can't be mistaken for one of the words.
  return at < kNames.size() ? kNames[at] : "";
}

// A short heading for a kind, without a full stop, so that it can stand by itself or be put before
// other words. It says nothing of the cause, which is in the outcome's reason, and takes no count
// or name. This is the English alone; an outcome's own sentence doesn't come from here.
std::string_view kindEnglish(Kind kind) {
  // Two to a row, but read along the rows: 2 is "Done in part", 3 is "Not done" and 4 is "Couldn't
  // be done". Set beside kindName's list, a refused operation is therefore "Not done" and a failed
  // one "Couldn't be done". The two lists have to be kept in the same order, or a kind's name and
  // its words would speak of different endings.
  static constexpr std::array<const char*, 6> kTexts = {
      "Nothing to do",    "Done",
      "Done in part",     "Not done",
      "Couldn't be done", "Waiting for a later start"};
  const auto at = static_cast<std::size_t>(kind);
  // With an empty answer for an unknown number, a caller that joins this to other text gets no
  // wrong claim about how the operation ended.
  return at < kTexts.size() ? kTexts[at] : "";
}

// The counterpart of kindEnglish for the extent of a change, again without a full stop.
std::string_view changedEnglish(Changed changed) {
  // In step with changedName: 1, "all", is "Everything was changed", and 2, "some", is "Part of it
  // was changed". Were the two lists in different orders, a change made in part would be shown as
  // a whole one.
  static constexpr std::array<const char*, 3> kTexts = {
      "Nothing was changed", "Everything was changed", "Part of it was changed"};
  const auto at = static_cast<std::size_t>(changed);
  // An unknown number gives no words at all. Falling back to the first text, as reasonEntry does
  // with its first entry, would claim that nothing was changed.
  return at < kTexts.size() ? kTexts[at] : "";
}

}  // namespace appdata
