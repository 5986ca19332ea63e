// SPDX-License-Identifier: MIT
// What the journal, the import, the restore and the start driver share: the
// reports of a request's outcome, quiet removals, lines of text, and the
// rules for a file a change would replace.
#ifndef APPDATA_SRC_STARTUP_COMMON_H_
#define APPDATA_SRC_STARTUP_COMMON_H_

#include <appdata/appdata.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace appdata {

struct BackupMade;
class Cleanup;
struct ZipDirectory;

// What to do when the backup `failed` couldn't be made: with more files or
// bytes than a zip can hold, "Remove some files from the saves folder"; else
// free some space, unless the backup folder (or, while it doesn't exist, the
// folder that would hold it) can't be written at all ("Make the backup
// folder writable").
std::string backupAdvice(const Places& places, const BackupMade& failed);
Reason backupAdviceReason(const Places& places, const BackupMade& failed);

// Backs up the user folder as `label` into `made` before a change (its
// directory, as its read-back verified it, into `readBack` when given).
// Empty when the backup is made; else the outcome to give: `unreadable`,
// kept for later, when part of the folder can't be read now (`withdraw` is
// dismissed, so the request waits for a start that can read it),
// `waitsForRead`, kept for later too, when a read failed outside the user
// folder (BackupMade::waitsForRead), or
// `failed` with its advice: refused when no zip, or not the room there is,
// can hold the folder, failed otherwise.
Outcome backUpFirst(const Places& places, const std::string& label, ReasonCode unreadable,
                    ReasonCode waitsForRead, ReasonCode failed, BackupMade& made, Cleanup& withdraw,
                    ZipDirectory* readBack = nullptr);

// Removes the request file `request` (a name in the state folder) whose
// outcome is about to be reported, for good: synced, so that a power cut
// can't bring it back to be carried out a second time.
void consumeRequest(const Places& places, std::string_view request);

// Removes a file, or a folder and all it holds; errors are ignored.
void removeQuietly(const std::string& path);
void removeTreeQuietly(const std::string& path);

// Calls `each` with every piece of `text` between line feeds, including the
// (possibly empty) piece after the last one.
template <typename Each>
void forEachLine(const std::string& text, Each each) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      each(text.substr(start));
      return;
    }
    each(text.substr(start, end - start));
    start = end + 1;
  }
}

// The identities (device, inode) of the files a backup holds, found once for
// the many files of one change.
struct HeldIdentities {
  bool built = false;
  std::set<std::pair<std::uint64_t, std::uint64_t>> files;
};

// Why the file at `userPath` (the relative `name` in `userDir`) must stay as
// it is although a change would replace it: the backup made before the
// change doesn't hold it (too large, or not a plain file). Empty when nothing
// stands there or the backup holds it, under this name or, where names fold,
// under another spelling of it. When the file system can't say what stands
// there, `unknown` receives its error number and nothing may be decided about the
// file: that is not "nothing there".
Reason notInBackup(const BackupMade& before, const std::string& name, const std::string& userPath,
                   const std::string& userDir, HeldIdentities& identities, int& unknown);

// The files a change kept as they were, each "name (why)" (keptFile), as
// `code` (keptAfterImport or keptAfterRestore, which names `backup`): " Kept
// your own a (why), b (why): no backup could hold them, so ..."; empty when
// nothing was kept.
Reason keptReason(std::vector<Reason> kept, ReasonCode code, const std::string& backup = "");

// The first place below the user folder that can't take its file, as the
// reason naming it; empty when all can. `from` is where the files come from.
// `readFault`, when given, tells a reason that a later start may not meet (a
// folder on the way, or `from`, can't be read) from one that stays.
Reason unfitDestination(const Places& places, const std::string& from,
                        const std::vector<std::string>& names, bool* readFault = nullptr);

}  // namespace appdata

#endif  // APPDATA_SRC_STARTUP_COMMON_H_
