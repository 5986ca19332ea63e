// SPDX-License-Identifier: MIT
// appdata: save data that moves safely between editions of the game and stays
// safe whenever it changes.
//
// Conventions shared by every operation:
// - Nothing throws for an expected failure. An operation that can fail takes a
//   caller-owned `err` as its last parameter and returns a flag (or a value
//   that is empty on failure). On failure `err` receives a short lower-case
//   reason meant to be read inside a sentence; on success it is left alone.
// - A checking operation returns its finding instead: empty means all is well.
// - Beside each of these a form takes an `Outcome&` (see Outcomes) in place
//   of `err`, or gives one: the same work, its result as data.
// - Paths are plain byte strings; a file inside a folder is folder + "/" + name.
// - Diagnostic lines go to standard output, each starting with "[appdata] ".
// - No operation starts a thread. Only `progress` may be called while another
//   thread runs `atStart`.
#ifndef APPDATA_APPDATA_H_
#define APPDATA_APPDATA_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace appdata {

// The five places the library works in, filled by the host as absolute paths
// without a trailing "/". The library only reads them. The four folders must
// lie apart (none is another, or inside another, also through a link), and
// the release file outside the staging folder: every operation refuses
// places that overlap before it touches anything.
struct Places {
  std::string userDir;      // the saves, settings and disc list of the app
  std::string backupDir;    // backup zips
  std::string stateDir;     // requests, journal and markers
  std::string stagingDir;   // scratch folder for a staged move or a restore
  std::string releaseFile;  // records which release the saves came from; may be empty
};

// Why the places can't be worked in: two of their folders are one folder, or
// one lies inside the staging folder or the user folder (by name, through a
// link or on disk), or the release file lies in the staging folder or holds
// a folder. Other nesting loses nothing and is allowed (staging or backups
// inside the state folder). Empty when they can be worked in. Every
// operation taking places asks this first.
std::string overlappingPlaces(const Places& places);

// True for a release code the library accepts: "jp", "eu" or "us".
bool isReleaseCode(const std::string& code);

// The old edition of release `code` as sentences name it: "Quillory (JP)".
std::string editionName(const std::string& code);

// The length of the well-formed UTF-8 sequence at `at` in `text` (1 to 4), or
// 0 when the bytes there aren't one (a stray or missing continuation byte, an
// overlong form, a surrogate, past U+10FFFF, cut off): for showing names,
// which are bytes and need not be UTF-8.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// A size as sentences show it, in the decimal units a phone's storage
// settings count in: "360 bytes", "640 KB", "812 MB", "4.2 GB", "120 GB".
// With `roundUp` a part of the last unit counts as a whole one (for what a
// write needs), otherwise it is dropped (for what is free), so that a need
// larger than what is free never reads as the same figure.
std::string readableSize(std::uint64_t bytes, bool roundUp = false);

// One entry of a zip archive, in the archive's own order.
struct ZipItem {
  std::string name;        // raw bytes as stored
  std::uint64_t size = 0;  // uncompressed size
};

// What staging a move file found.
struct Staged {
  std::string code;                    // release the move came from: "jp", "eu" or "us"
  std::int32_t fileCount = 0;          // files unpacked and accepted
  std::vector<std::string> conflicts;  // staged files that differ from the user's own, byte order
};

// ---- Outcomes --------------------------------------------------------------
//
// Every operation that ends in a sentence or a reason has a form that gives
// an Outcome instead (atStart a StartOutcome): what happened, what was
// changed, and why, as data. A program tests the kind and the reason's code;
// a host shows the reason in the player's language from the string tables
// shipped in appdata/strings (renderReason below, or the platform's own
// lookup by the reason's key), placing each parameter by name. `sentence()`
// is the English the operation always gave, byte for byte: for atStart the
// sentence for the player, for the others the short lower-case reason they
// put in `err`. The older forms return that same text.

// What happened.
enum class Kind : std::uint8_t {
  nothingToDo,    // nothing needed doing, or a check or a listing found all well
  changed,        // done, whole
  changedInPart,  // done, except for what the reason names, which stayed as it was
  refused,        // not begun: the input, the folders or another operation don't allow it
  failed,         // tried and not done; nothing happens by itself later
  keptForLater,   // not done now: it is kept, and tried again or finished at a later start
};

// How much of what the operation works on it changed.
enum class Changed : std::uint8_t { nothing, all, some };

// Every reason the library can give, one code each. The table in
// src/outcomes/reasons.cc gives each its key ("zipCutShort", stable: the
// string tables and the command's JSON use it), its parameters and its
// English. A new reason gets a code here and an entry there, and its text in
// every string table.
enum class ReasonCode : std::uint16_t {
  none,
  // The places and the lock.
  placeUser,
  placeBackup,
  placeState,
  placeStaging,
  placesSame,
  placeInside,
  releaseInStaging,
  releaseIsPlace,
  releaseHoldsPlace,
  lockBusy,
  lockIsLink,
  lockIsFolder,
  lockNotPlainFile,
  lockStateCantBeMade,
  lockCantOpen,
  lockCantLock,
  adviceMoveOutOfState,
  adviceMakeStateWritable,
  stateFileNotOurs,
  stateFileInTheWay,
  changeWaits,
  // Reading the user folder, and the names it may carry.
  folderCantBeRead,
  folderUnreadable,
  folderNotWhole,
  folderReadCutShort,
  fileCantBeRead,
  fileUnreadable,
  nameHoldsControl,
  nameLeavesFolder,
  nameUnusable,
  diskFull,
  roomNeeded,
  roomToUnpack,
  roomToUnpackBackup,
  // Zip archives.
  zipCantRead,
  zipNotWhole,
  zipDamaged,
  zipUsesZip64,
  zipCutShort,
  zipDamagedAt,
  zipEntryCount,
  zipInflateFailed,
  entryEncrypted,
  entryCutShort,
  entryUnreadable,
  entryDamaged,
  entryCrcDiffers,
  entryCantBeWritten,
  entryPackedUnknown,
  entryMissing,
  unpackCantMake,
  unpackOutputFails,
  unpackCopyUnreadable,
  unpackNotWritten,
  unpackNotDurable,
  writeDiskFull,
  writeTooBig,
  writeChanged,
  writeCantBeMade,
  writeNoMemory,
  writeLateEntrySize,
  writeReadBackFailed,
  writeReadBackUnreadable,
  writeCantTakeName,
  archiveZip,
  archiveBackup,
  archiveMoveFile,
  zipTooManyFiles,
  zipTooBigInAll,
  fileTooBigForZip,
  // Backups and their labels.
  backupLabelled,
  backupUnlabelled,
  backupKindFirstStart,
  backupKindBeforeMove,
  backupKindBeforeRestore,
  backupKindMoved,
  backupKindReplaced,
  backupKindOther,
  backupsNotListed,
  backupFolderCantBeMade,
  adviceMakeWritable,
  adviceFreeSpace,
  adviceRemoveFiles,
  backupNotOne,
  pinNotWritten,
  pinNotRemoved,
  deletePinned,
  deletePinUnknown,
  deleteFailed,
  neededByRestore,
  neededByChange,
  neededRestoreUnreadable,
  neededStateUnreadable,
  pruneRemoveFailed,
  pruneRemoved,
  pruneRemovedOverBudget,
  pruneOverBudget,
  // Move files: their list, their content, staging and the requests.
  moveNoOrigin,
  moveNewer,
  moveNamesOutside,
  moveNamesUntakeable,
  moveListDamaged,
  moveListTooBig,
  moveNotAMoveFile,
  moveEntryNotListed,
  moveDiscListTooBig,
  moveOneName,
  moveFileAndFolder,
  moveNamesTwice,
  backupOneName,
  backupFileAndFolder,
  backupNamesTwice,
  stageTooManyFiles,
  contentNotWholeCard,
  contentNotASave,
  contentSettingsUnreadable,
  contentSettingsLine,
  stageStateUnreadable,
  stageCantWithdraw,
  stageCantMakeFolder,
  stageNotWhole,
  stageLooksWrong,
  stageNotWrittenDown,
  stageNotDurable,
  stageCantRemove,
  requestStagedGone,
  requestImportNotWritten,
  requestBackupMissing,
  requestBackupUnreadable,
  requestRestoreNotWritten,
  stagingNotOurs,
  stagingNotAFolder,
  stagingUnreadable,
  moveInStaging,
  moveNamesLeftOut,
  // Where the files of a change go, and what a change keeps as it was.
  destOtherDevice,
  destUserFolderIsFile,
  destUserFolderUnreadable,
  destWayUnreadable,
  destFolderThere,
  destWayIsLink,
  destWayIsFile,
  destStagingUnreadable,
  keptUnreadable,
  keptTooLarge,
  keptFolder,
  keptLink,
  keptNotPlainFile,
  keptFile,
  keptAfterImport,
  keptAfterRestore,
  shownFile,
  backupNamesLeftOut,
  checkedFileChanged,
  checkedFileGone,
  checkedFileNotPlain,
  checkedFileAdded,
  // The start: its own sentences, an import's and a restore's.
  startPlacesOverlap,
  startBusy,
  startJournalFailed,
  startJournalUnreadable,
  startJournalElsewhere,
  startJournalNewer,
  startStateUnreadable,
  startStateUnreadableAfterChange,
  startLockRefused,
  startLockRefusedUntil,
  startRestoreCutOff,
  startImportCutOff,
  startJournalOutside,
  restoreJournalNameTaken,
  importJournalNameTaken,
  startJournalSetAside,
  startJournalOutsideSetAside,
  startRestoreSetAside,
  startImportSetAside,
  startRestoreSetAsideForImport,
  startFirstBackupSkipped,
  startReleaseNotWritten,
  startMarkerNotWritten,
  changedFileNamed,
  thenSaid,
  changedFilesKeptAside,
  textFileIsFolder,
  textFileWayIsFile,
  textFileUnreachable,
  startFirstBackupUnreadable,
  startFirstBackupFailed,
  startFirstBackupTooMuch,
  startFirstBackupLeftOut,
  importRequestUnreadable,
  importNothingToBringIn,
  importStagedUnreadable,
  importUnfit,
  importUnfitWaits,
  importBackupUnreadable,
  importBackupFailed,
  importBackupWaits,
  importLibraryUnreadable,
  importLibraryFailed,
  importNotUsedFailed,
  importNotUsedNoRoom,
  importUnfitLate,
  importUnfitLateWaits,
  importMineUnknown,
  importDone,
  importUnfinished,
  importNotWrittenDown,
  restoreRequestUnreadable,
  restoreDamaged,
  restoreBackupUnreadable,
  restoreBackupFailed,
  restoreBackupWaits,
  restoreUnpackFailed,
  restoreUnfit,
  restoreNoRoom,
  restoreUnfitWaits,
  restoreMineUnknown,
  restoreDone,
  restoreExcept,
  restoreUnfinished,
  restoreNotWrittenDown,
  importCheckFailed,
  importRecordGone,
  importStagingGone,
  importCheckUnreadable,
  restoreCheckFailed,
  restoreCheckUnreadable,
  restoreBackupGone,
  restoreBackupCantBeRead,
};

// How a parameter is shown in a text.
enum class ParamType : std::uint8_t {
  count,        // a whole number, by which a translation chooses its plural forms
  text,         // words the user or the system gave (a backup's label): never translated
  file,         // a relative name, an entry's name or a path, as a person can read it
  releaseCode,  // "jp", "eu" or "us", shown in upper case: "Quillory ({code})"
  backup,       // a backup's file name
  time,         // a local time, "2026-12-20 14:05"
  reason,       // a nested reason, or none (then it shows as nothing)
  reasons,      // nested reasons, shown one after another with the list separator
  systemError,  // the reason's `systemError`, in the system's words
};

struct Reason;

// One named parameter of a reason, as a text places it: "{count}".
struct Param {
  std::string name;
  ParamType type = ParamType::text;
  std::string text;             // file, text, releaseCode, backup and time
  std::int64_t count = 0;       // count
  std::vector<Reason> reasons;  // reason (none or one) and reasons
};

// Why, as one of the library's reasons with what it names.
struct Reason {
  ReasonCode code = ReasonCode::none;
  int systemError = 0;        // the system's error number where it gave one, else 0
  std::vector<Param> params;  // in the order the table names them; not systemError

  bool empty() const { return code == ReasonCode::none; }
  // The parameter called `name`, or null.
  const Param* param(std::string_view name) const;
  // The nested reason a text wraps ("couldn't be made ({cause})"), or null.
  const Reason* cause() const;
  // The English text, as the table gives it.
  std::string text() const;
};

// What an operation came to.
struct Outcome {
  Kind kind = Kind::nothingToDo;
  Changed changed = Changed::nothing;
  Reason reason;  // empty when there is nothing to say

  // True for nothingToDo, changed and changedInPart.
  bool succeeded() const;
  // The English text the operation's older form gives: reason.text().
  std::string sentence() const { return reason.text(); }
};

// What a start came to: one outcome per sentence, in order.
struct StartOutcome {
  std::vector<Outcome> outcomes;  // none when there is nothing to say

  // True when every outcome succeeded (also when there are none).
  bool succeeded() const;
  // The sentences one after another, "\n" between them: atStart's older form.
  std::string sentence() const;
};

// The stable names the string tables and the command's JSON use: "zipCutShort",
// "nothingToDo", "all", "count". Empty for a value outside the enum.
std::string_view reasonKey(ReasonCode code);
std::string_view kindName(Kind kind);
std::string_view changedName(Changed changed);
std::string_view paramTypeName(ParamType type);

// The code whose key is `key`; ReasonCode::none when there is none.
ReasonCode reasonByKey(std::string_view key);

// One entry of the reason table: what a host needs to check its own strings.
struct ReasonEntry {
  ReasonCode code;
  const char* key;
  // The parameters, "name:type" separated by blanks ("entry:file count:count"),
  // in the order a reason holds them.
  const char* params;
  // The English as sentence() gives it. Placeholders: "{name}", "{^name}"
  // (first letter in upper case), and "{name|one|other}", a choice by the
  // count `name` (one for 1, other for every other count).
  const char* english;
  // The English of the string tables where it differs from `english`: there
  // every plural follows its count ("1 file", where sentences say "1 files").
  // Null when the two are one.
  const char* tableEnglish;
};

// Every entry, in the order of the codes (none first).
const std::vector<ReasonEntry>& reasonTable();

// ---- String tables: outcomes in the player's language -----------------------
//
// appdata/strings/<language>.lproj holds, for English (en), Japanese (ja),
// French (fr), German (de), Spanish (es) and Italian (it), a text for every
// reason by its key, for every kind ("kind.refused") and for every answer to
// what was changed ("changed.some"), as an Apple platform reads them:
// - Appdata.strings: "key" = "text"; with parameters placed by name, {name},
//   or {^name} for its first letter in upper case.
// - Appdata.stringsdict: the texts that choose their words by a count, as
//   plural rules. An entry's NSStringLocalizedFormatKey places each choice as
//   %N$#@name@ (N: the count's place among the reason's counts, 1 first;
//   name: the count's parameter, name_2 for a further choice by the same
//   count), and the choice's dictionary gives a form for each plural category
//   of the language: one and other (French counts 0 and 1 as one), other
//   alone in Japanese. Forms may place parameters by name too.
// A host on an Apple platform formats the stringsdict entry with the counts
// in the table's order, then places the named parameters; renderReason does
// both. The tables' English is the sentences' English with every plural
// following its count ("1 file", where sentence() keeps the "1 files" it
// always gave).

// One language's texts, by key.
struct StringTable {
  std::string language;                      // "ja", "fr", ...: its plural rule
  std::map<std::string, std::string> texts;  // a stringsdict entry: its format
  // The forms of each choice of a stringsdict entry, by "key/name"
  // ("zipEntryCount/count"), in the order of the language's categories.
  std::map<std::string, std::vector<std::string>> choices;
};

// Reads the language's folder `lproj` (".../strings/fr.lproj"): its
// Appdata.strings (UTF-8, a line an entry, with \" \\ \n escapes and comments
// between /* */) and its Appdata.stringsdict (a property list in XML).
// False, with `err` naming the file and what is wrong there, when either
// can't be read, a line or an entry isn't one, a choice lacks a form of the
// language, or a key is in both.
bool loadStringTable(const std::string& lproj, const std::string& language, StringTable& table,
                     std::string& err);
// The same for a host's own table `name` ("Localizable": its .strings and
// .stringsdict in `lproj`), written the same way.
bool loadStringTable(const std::string& lproj, const std::string& name, const std::string& language,
                     StringTable& table, std::string& err);

// `reason` in the table's language: each choice taking the form its count
// asks for by the language's rule, the parameters placed by name, nested
// reasons from the same table. A key the table lacks is rendered in English.
std::string renderReason(const Reason& reason, const StringTable& table);
std::string renderKind(Kind kind, const StringTable& table);
std::string renderChanged(Changed changed, const StringTable& table);

// A host's own text `key` from `table`: each choice taking its form for the
// count `counts` gives it by name, then each {name} placed from `values`, or
// from `counts` as a number. Empty when the table lacks the key.
std::string renderText(const StringTable& table, const std::string& key,
                       const std::vector<std::pair<std::string, std::string>>& values,
                       const std::vector<std::pair<std::string, std::int64_t>>& counts = {});

// ---- Digests ---------------------------------------------------------------

// SHA-256 of `size` bytes at `data`, as 64 lower-case hex digits.
std::string sha256Bytes(const void* data, std::size_t size);

// SHA-256 of the whole file at `path`, as 64 lower-case hex digits; empty when
// the file can't be opened.
std::string sha256File(const std::string& path);

// ---- User files ------------------------------------------------------------

// The user's files below `root` as relative names ("/" between components),
// sorted by byte value, with caches, disc folders, disc images and unfinished
// ".part" files left out. A link to a file is listed under its own name (its
// content is the file it names); links to folders are not entered, and
// dangling links are left out. A missing or unreadable root gives an empty
// list; a folder below it that can't be read is left out here, while backups
// and move files refuse to go on without it.
std::vector<std::string> listUserFiles(const std::string& root);

// listUserFiles that says whether it saw everything, as backups and move
// files ask: false, with `err` naming the folder or file below `root` that
// couldn't be read ("couldn't read the folder saves/locked"), when the walk
// was cut short; `names` then holds what was seen before.
bool listUserFiles(const std::string& root, std::vector<std::string>& names, std::string& err);

// ---- Progress --------------------------------------------------------------

// Copies the current step into `step` and returns how far it has come, 0 to
// 100. Safe from any thread. The start's steps are "restore", "import" and
// "backup"; an operation called on its own names its step and starts from 0:
// "export" (writeMoveArchive), "backup", "stage" (stageImport), "check"
// (checkZip) and "extract" (extractZip, extractZipToStream), each at 100 once
// it succeeded. Empty before any of them.
int progress(std::string& step);

// Library entries the last import left behind because they point into the old
// app's folder. Read it after `atStart` has returned.
int discsLeftBehind();

// ---- Zip archives ----------------------------------------------------------

// Writes a stored zip at `zip`: first the `texts` entries (name, content), then
// the `files` entries (name, source path), each list in order. The archive is
// written under `zip` + ".part", synced, read back whole and only then renamed
// onto `zip`. Returns true when the verified archive stands at `zip`. On failure
// nothing is left at the ".part" path and an earlier file at `zip` is untouched.
bool writeZip(const std::string& zip, const std::vector<std::pair<std::string, std::string>>& files,
              const std::vector<std::pair<std::string, std::string>>& texts, std::string& err);
// writeZip with its outcome: changed when the archive stands at `zip`, else
// failed with the reason.
bool writeZip(const std::string& zip, const std::vector<std::pair<std::string, std::string>>& files,
              const std::vector<std::pair<std::string, std::string>>& texts, Outcome& outcome);

// Reads every entry of `zip` and verifies its size and CRC-32. With `expected`
// zero or more, the archive must hold exactly that many entries. Returns the
// empty text when the archive is sound, otherwise the reason.
std::string checkZip(const std::string& zip, int expected);
// checkZip with its outcome: nothingToDo when the archive is sound, else
// failed with the reason. Returns whether it is sound.
bool checkZip(const std::string& zip, int expected, Outcome& outcome);

// Appends the entries of `zip` to `items`. Returns false (and leaves `items`
// alone) when the central directory can't be read; `err` says why. A ZIP64
// archive is refused by name, and so is an archive whose end record can be
// read two ways; the directory is read in pieces, so memory follows the
// entries really there, never the sizes an archive claims.
bool listZip(const std::string& zip, std::vector<ZipItem>& items, std::string& err);
bool listZip(const std::string& zip, std::vector<ZipItem>& items, Outcome& outcome);

// Unpacks the first entry named exactly `name`, verifying it on the way. With
// `into` given, the bytes go there; otherwise to the file `dest`, whose folder is
// made first. On failure `dest` may hold a partial file: callers write only into
// a scratch folder they remove.
bool extractZip(const std::string& zip, const std::string& name, const std::string& dest,
                std::string* into, std::string& err);
// extractZip with its outcome: changed when the entry is unpacked; failed
// with the reason otherwise, having changed some (a part at `dest`) or, into
// memory, nothing.
bool extractZip(const std::string& zip, const std::string& name, const std::string& dest,
                std::string* into, Outcome& outcome);

// Writes the bytes of the first entry named exactly `name` to `out`, and only
// once the whole entry is verified: when it is damaged or missing, nothing
// reaches `out`. An entry of up to 1 MiB is verified in memory; a larger one
// is first unpacked to the file `scratch` (in a folder of the caller's own,
// which must exist), which is not synced and is removed before this returns.
// `out` is flushed at the end. When writing to `out` fails, `err` is "the
// output can't be written" and std::ferror(out) is set, which tells that
// failure apart from the archive's own.
bool extractZipToStream(const std::string& zip, const std::string& name, std::FILE* out,
                        const std::string& scratch, std::string& err);
bool extractZipToStream(const std::string& zip, const std::string& name, std::FILE* out,
                        const std::string& scratch, Outcome& outcome);

// ---- Backups ---------------------------------------------------------------

// Backs up the user folder into a new zip in `backupDir`, named
// "quillory-backup-" + time stamp + "-" + label + ".zip" (with a counter when
// taken). Files over 256 MiB are left out and named in the readme and the log
// line. A folder or file of the user folder that can't be read fails the
// backup, naming it. Returns the zip's file name, or the empty text with the
// reason in `err`.
std::string backup(const Places& places, const std::string& label, std::string& err);
// backup with its outcome: changed when the backup is made; refused when the
// places overlap, another operation works on them or a name can't be
// carried; failed, having made nothing, when a file can't be read or the
// zip can't be written.
std::string backup(const Places& places, const std::string& label, Outcome& outcome);

// The readable label of a backup's file name ("2026-12-20 14:05, before a
// restore"); a name outside the scheme comes back unchanged.
std::string backupLabel(const std::string& name);

// One line per backup, newest first: file name, tab, label, line feed. Empty
// when there are none.
std::string listBackups(const Places& places);

// What made a backup, as its name says.
enum class BackupKind : std::uint8_t {
  firstStart,     // "before-0.7.0": the first start of this app, before anything changed
  beforeRestore,  // "before-restore"
  beforeMove,     // "before-move-from-CODE": before an import from release CODE
  movedFrom,      // "moved-from-CODE": what an import from CODE brought and wasn't used
  replaced,       // "replaced-at-start": files a change replaced that had changed since it began
  other,          // any other label ("nightly"), or a name outside the scheme
};

// One backup as the list gives it.
struct BackupInfo {
  std::string name;   // the file name in backupDir
  std::string label;  // backupLabel(name), the English
  // The label as a reason, for a translation: backupLabelled (its time and
  // kind) or, for a name outside the scheme, backupUnlabelled.
  Reason labelReason;
  std::string time;  // when it was made, local time: "2026-12-20 14:05"; empty outside the scheme
  BackupKind kind = BackupKind::other;
  std::string code;        // beforeMove and movedFrom: the release as the name has it ("jp")
  std::string tag;         // the label as the name has it ("nightly", "before-restore")
  std::uint64_t size = 0;  // bytes
  bool pinned = false;  // pinBackup keeps it from every pruning (also when its pin can't be seen)
};

// The backups as data, newest first, as listBackups lists them. Refused, with
// the reason, when the places overlap; failed, with the system's reason, when
// the backup folder is there but can't be read to its end; a backup folder
// that isn't there holds none.
bool listBackups(const Places& places, std::vector<BackupInfo>& backups, Outcome& outcome);

// Appends to `files` the user files that the backup zip `zip` left out for
// being over 256 MiB, as its readme names them, and to `uncarried`, when
// given, those it left out as their names hold a line feed or a tab (shown
// with such bytes spelled out, "a\\nb"). Returns false when the readme can't
// be read; `err` says why.
bool backupLeftOut(const std::string& zip, std::vector<std::string>& files, std::string& err,
                   std::vector<std::string>* uncarried = nullptr);

// Keeps the backup `name` (a file name in backupDir) from pruning: a small
// marker, name + ".pinned", beside the zip (never carried in a backup: the
// backup folder holds no user file). Pinning a pinned backup changes nothing.
bool pinBackup(const Places& places, const std::string& name, std::string& err);

// Lets pruning consider the backup `name` again. Unpinning one that isn't
// pinned changes nothing.
bool unpinBackup(const Places& places, const std::string& name, std::string& err);

// Removes the backup `name` for good. Refused for a pinned backup, for the
// one a waiting restore request names, and, while a change waits to be
// finished, for every backup a change makes (before a restore or a move, of
// moved files, or of files it replaced): one of them holds what that change
// replaces.
bool deleteBackup(const Places& places, const std::string& name, std::string& err);

// How many backups a host keeps: the newest `keep...` of each kind (the
// backups before a move and of moved files count per release; the files a
// change replaced count with the moved files, as keepMovedFrom), and at most
// `budget` bytes for all of them together. A negative number keeps every
// backup of that kind; a budget of 0 sets no budget.
//
// Whatever the numbers say, these always stay: the newest backup of each kind
// (and of each release), a pinned backup, one made by the start that prunes,
// the one a waiting restore request names, and, while a change waits to be
// finished, every backup a change makes. Past the counts, the oldest of the
// rest go first until the budget is met; when only backups that must stay are
// left, they stay over it.
struct RetentionPolicy {
  int keepFirstStart = -1;
  int keepBeforeRestore = -1;
  int keepBeforeMove = -1;
  int keepMovedFrom = -1;
  int keepOther = -1;
  std::uint64_t budget = 0;
};

// What a pruning removed, or, planned, would remove.
struct Pruned {
  std::vector<std::string> removed;  // file names, oldest first
  std::uint64_t freed = 0;           // the bytes they took
  std::size_t left = 0;              // backups left
  std::uint64_t leftBytes = 0;       // the bytes those take
  bool overBudget = false;           // what is left is over the budget, all of it must stay
};

// Removes the backups `policy` doesn't keep, oldest first, each removal
// made durable before the next (one log line each), and fills `pruned`.
// Nothing is removed while the waiting restore request can't be read. On
// false `err` says why, and `pruned` names what was removed before it
// stopped.
bool pruneBackups(const Places& places, const RetentionPolicy& policy, Pruned& pruned,
                  std::string& err);
// pruneBackups with its outcome: changed (some) with pruneRemoved or
// pruneRemovedOverBudget when it removed backups, nothingToDo (with
// pruneOverBudget when what must stay is over the budget) when it removed
// none, refused when the places, the lock or what waits don't allow it,
// failed (having changed some, or nothing) when a removal failed.
bool pruneBackups(const Places& places, const RetentionPolicy& policy, Pruned& pruned,
                  Outcome& outcome);

// What pruneBackups would remove now, without removing anything.
bool planPruning(const Places& places, const RetentionPolicy& policy, Pruned& plan,
                 std::string& err);

// ---- Move files ------------------------------------------------------------

// Packs the user folder into a move file at `zip`: a manifest of every file's
// SHA-256 and size, then the files under "Saves/". `count`, when given,
// receives the number of files carried. Returns false with a reason in `err`
// (also when part of the folder can't be read); the user folder is only read.
bool writeMoveArchive(const std::string& userDir, const std::string& code, const std::string& zip,
                      std::int32_t* count, std::string& err);
// writeMoveArchive that also says, in `leftOut`, which user files the move
// file doesn't carry as their names hold a line feed or a tab, which no move
// file can (moveNamesLeftOut, a sentence); empty when it left none out. Such
// a file is left out of every move file, and never stops one.
bool writeMoveArchive(const std::string& userDir, const std::string& code, const std::string& zip,
                      std::int32_t* count, Reason& leftOut, std::string& err);
// writeMoveArchive with its outcome: changed when the move file stands at
// `zip` (also one of no files: `count` says so); changedInPart, with
// moveNamesLeftOut, when it stands without the files whose names no move
// file can carry; refused when a file is too big for any zip or there isn't
// room; failed, having changed nothing, when a file can't be read or the
// archive can't be written.
bool writeMoveArchive(const std::string& userDir, const std::string& code, const std::string& zip,
                      std::int32_t* count, Outcome& outcome);

// Judges an arriving file by its name's promise: memory card files (".gci")
// and "settings.txt". Returns the problem, or the empty text when it's fine.
std::string checkContent(const std::string& name, const std::string& path);

// Unpacks and checks the move file into `stagingDir` and fills `staged`.
// Never touches the user folder. On failure the staging folder is gone and
// `err` says why.
bool stageImport(const Places& places, const std::string& moveFile, Staged& staged,
                 std::string& err);
// stageImport with its outcome: changed when the move is staged; refused for
// what the move file, the places or a waiting change don't allow; failed when
// the staging itself goes wrong. A waiting import request that was withdrawn
// before it stopped makes what changed "some".
bool stageImport(const Places& places, const std::string& moveFile, Staged& staged,
                 Outcome& outcome);

// Removes the staging folder and everything in it; errors are ignored. With
// places that overlap it removes nothing.
void dropStaging(const Places& places);
// dropStaging with its outcome: changed when the folder was there and is
// gone, nothingToDo when there was none, refused (removing nothing) when the
// places overlap or another operation holds them, failed when it stays.
bool dropStaging(const Places& places, Outcome& outcome);

// Records that the staged move is to be imported at the next start; with
// `useMoved` the moved versions replace differing files of the user's.
bool requestImport(const Places& places, const Staged& staged, bool useMoved, std::string& err);
// requestImport with its outcome: changed when the request is recorded,
// refused when the staged move isn't the one staged, failed when it can't be
// written.
bool requestImport(const Places& places, const Staged& staged, bool useMoved, Outcome& outcome);

// Records that the backup `name` (a file name in `backupDir`) is to be
// restored at the next start.
bool requestRestore(const Places& places, const std::string& name, std::string& err);
// requestRestore with its outcome: changed when recorded, refused when there
// is no such backup, failed when it can't be written.
bool requestRestore(const Places& places, const std::string& name, Outcome& outcome);

// The path of the marker that an import from release `code` leaves in `stateDir`.
std::string importedMarker(const Places& places, const std::string& code);

// ---- Start-up work ---------------------------------------------------------

// True when `atStart` has something to do. Changes nothing.
bool needsWork(const Places& places);

// needsWork that tells "no" from "couldn't look": true with the answer in
// `work`, or false with a failed `outcome` whose reason names what couldn't
// be looked at (the state folder, the staging folder), which needsWork
// counts as work for the start to report. Changes nothing.
bool lookForWork(const Places& places, bool& work, Outcome& outcome);

// What waits for the next start, as the state and staging folders show it now.
struct Waiting {
  bool import = false;       // an import request
  bool restore = false;      // a restore request: it goes first, a waiting import at a later start
  bool interrupted = false;  // a change cut off part way, which the start finishes or drops first
  bool stagedMove = false;   // a staged move file, which the start drops unless its import waits
  bool requestCutOff = false;  // a request cut off as it was written: the start drops it, saying so
};

// Reads what waits for the next start, for a host that says what a request
// or the start will do. Changes nothing.
Waiting waitingWork(const Places& places);

// Runs the start-up work: finishes or drops an interrupted change, removes
// backups cut off while being written, carries out a waiting restore or else a
// waiting import, and makes the first-start backup. Call it once per start,
// before the app touches the user folder. Returns the sentence for the user,
// empty when there is nothing to say. An import or restore never replaces a
// file that the backup made before it doesn't hold (one over 256 MiB, say):
// that file stays as it is and the sentence says so.
//
// Call it off the main thread and show its progress (`progress`): a backup
// of a large folder takes a while, and a launch watchdog that kills the app
// at every start would otherwise cut the same step off each time. The start
// counts such starts in the state folder; after three that died in one step
// it sets that step's work aside (a request kept under a name of its own,
// the first-start backup no longer made at launch), says so, and goes on. A
// journal that turns three starts back is set aside the same way.
std::string atStart(const Places& places);
// atStart with its outcomes, one per sentence in order. First the start's
// own: refused when the places overlap; keptForLater when the lock is held
// elsewhere or can't be taken, a journal can't finish (yet), a change's
// journal name is taken, or the state folder can't be read, and then nothing
// else is done; failed when a journal or a request cut off at three starts
// is set aside, or a request cut off as it was written is dropped;
// changedInPart when a finished change couldn't write its release file or
// marker. Then the restore's or the import's (changed, changedInPart when it
// kept files of the user's as they were, nothingToDo, refused, failed or
// keptForLater), then the first-start backup's when it wasn't made
// (keptForLater, or failed when it is never tried again). Returns
// outcome.succeeded().
bool atStart(const Places& places, StartOutcome& outcome);
// What a host asks of atStart besides its work.
struct StartOptions {
  // Prune the backups by `retention` at the end of a start at which nothing
  // failed (never after a failed change or a backup that couldn't be made);
  // the backups this start made always stay.
  bool prune = false;
  RetentionPolicy retention;
  Pruned* pruned = nullptr;  // when given, receives what the pruning removed
  Outcome* pruning =
      nullptr;  // when given, receives the pruning's outcome (nothingToDo if none ran)
};

// atStart with `options`.
std::string atStart(const Places& places, const StartOptions& options);
// atStart with `options` and its outcomes (the pruning's is not among them:
// it goes to `options.pruning`).
bool atStart(const Places& places, const StartOptions& options, StartOutcome& outcome);

}  // namespace appdata

#endif  // APPDATA_APPDATA_H_
