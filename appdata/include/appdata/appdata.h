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
// - Paths are plain byte strings; a file inside a folder is folder + "/" + name.
// - Diagnostic lines go to standard output, each starting with "[appdata] ".
// - No operation starts a thread. Only `progress` may be called while another
//   thread runs `atStart`.
#ifndef APPDATA_APPDATA_H_
#define APPDATA_APPDATA_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
// one lies inside another (by name, through a link or on disk), or the
// release file lies in the staging folder or holds a folder. Empty when they
// are apart. Every operation taking places asks this first.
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

// ---- Progress --------------------------------------------------------------

// Copies the current start-up step ("restore", "import", "backup", or empty)
// into `step` and returns how far it has come, 0 to 100. Safe from any thread.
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

// Reads every entry of `zip` and verifies its size and CRC-32. With `expected`
// zero or more, the archive must hold exactly that many entries. Returns the
// empty text when the archive is sound, otherwise the reason.
std::string checkZip(const std::string& zip, int expected);

// Appends the entries of `zip` to `items`. Returns false (and leaves `items`
// alone) when the central directory can't be read; `err` says why. A ZIP64
// archive is refused by name, and so is an archive whose end record can be
// read two ways; the directory is read in pieces, so memory follows the
// entries really there, never the sizes an archive claims.
bool listZip(const std::string& zip, std::vector<ZipItem>& items, std::string& err);

// Unpacks the first entry named exactly `name`, verifying it on the way. With
// `into` given, the bytes go there; otherwise to the file `dest`, whose folder is
// made first. On failure `dest` may hold a partial file: callers write only into
// a scratch folder they remove.
bool extractZip(const std::string& zip, const std::string& name, const std::string& dest,
                std::string* into, std::string& err);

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

// ---- Backups ---------------------------------------------------------------

// Backs up the user folder into a new zip in `backupDir`, named
// "quillory-backup-" + time stamp + "-" + label + ".zip" (with a counter when
// taken). Files over 256 MiB are left out and named in the readme and the log
// line. A folder or file of the user folder that can't be read fails the
// backup, naming it. Returns the zip's file name, or the empty text with the
// reason in `err`.
std::string backup(const Places& places, const std::string& label, std::string& err);

// The readable label of a backup's file name ("2026-12-20 14:05, before a
// restore"); a name outside the scheme comes back unchanged.
std::string backupLabel(const std::string& name);

// One line per backup, newest first: file name, tab, label, line feed. Empty
// when there are none.
std::string listBackups(const Places& places);

// Appends to `files` the user files that the backup zip `zip` left out for
// being over 256 MiB, as its readme names them. Returns false when the readme
// can't be read; `err` says why.
bool backupLeftOut(const std::string& zip, std::vector<std::string>& files, std::string& err);

// ---- Move files ------------------------------------------------------------

// Packs the user folder into a move file at `zip`: a manifest of every file's
// SHA-256 and size, then the files under "Saves/". `count`, when given,
// receives the number of files carried. Returns false with a reason in `err`
// (also when part of the folder can't be read); the user folder is only read.
bool writeMoveArchive(const std::string& userDir, const std::string& code, const std::string& zip,
                      std::int32_t* count, std::string& err);

// Judges an arriving file by its name's promise: memory card files (".gci")
// and "settings.txt". Returns the problem, or the empty text when it's fine.
std::string checkContent(const std::string& name, const std::string& path);

// Unpacks and checks the move file into `stagingDir` and fills `staged`.
// Never touches the user folder. On failure the staging folder is gone and
// `err` says why.
bool stageImport(const Places& places, const std::string& moveFile, Staged& staged,
                 std::string& err);

// Removes the staging folder and everything in it; errors are ignored. With
// places that overlap it removes nothing.
void dropStaging(const Places& places);

// Records that the staged move is to be imported at the next start; with
// `useMoved` the moved versions replace differing files of the user's.
bool requestImport(const Places& places, const Staged& staged, bool useMoved, std::string& err);

// Records that the backup `name` (a file name in `backupDir`) is to be
// restored at the next start.
bool requestRestore(const Places& places, const std::string& name, std::string& err);

// The path of the marker that an import from release `code` leaves in `stateDir`.
std::string importedMarker(const Places& places, const std::string& code);

// ---- Start-up work ---------------------------------------------------------

// True when `atStart` has something to do. Changes nothing.
bool needsWork(const Places& places);

// What waits for the next start, as the state and staging folders show it now.
struct Waiting {
  bool import = false;       // an import request
  bool restore = false;      // a restore request: it goes first, a waiting import at a later start
  bool interrupted = false;  // a change cut off part way, which the start finishes or drops first
  bool stagedMove = false;   // a staged move file, which the start drops unless its import waits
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
std::string atStart(const Places& places);

}  // namespace appdata

#endif  // APPDATA_APPDATA_H_
