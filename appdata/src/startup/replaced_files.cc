// SPDX-License-Identifier: MIT
#include "startup/replaced_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "backups/make_backup.h"
#include "foundations/carried_names.h"
#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/platform.h"
#include "outcomes/outcome.h"

namespace fs = std::filesystem;

namespace appdata {

// Guards the replacing of user files with a snapshot of each destination: presence, kind, size,
// change time, device and inode. The snapshot travels as one line of text, is parsed back later
// and compared with a fresh look, and the rename goes ahead only when the two agree. Destinations
// that no longer agree can first be zipped into a single backup, which refreshes their snapshots
// so that a later replace can expect the newer state. What was kept is then turned into a message.
// A failed look leaves a snapshot that reads as "nothing there", so its return value has to be
// checked before the snapshot is used.
bool lookAtDestination(const std::string& path, DestinationState& state) {
  state = DestinationState();
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    // A name on the way that is a file is as much "nothing there" as a
    // missing one: the move makes its folders or fails.
    return errno == ENOENT || errno == ENOTDIR;
  }
  const struct timespec changed = changeTimeOf(info);
  state.there = true;
  state.plainFile = S_ISREG(info.st_mode);
  state.size = static_cast<std::uint64_t>(info.st_size);
  state.changedSeconds = static_cast<std::int64_t>(changed.tv_sec);
  state.changedNanoseconds = static_cast<std::int64_t>(changed.tv_nsec);
  state.device = static_cast<std::uint64_t>(info.st_dev);
  state.inode = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

// A regular file of 1200 bytes changed at 50 s and 7 ns, on device 3 with inode 99, gives "file
// 1200 50 7 3 99". The order of the fields must match the one readDestinationRecord extracts.
std::string destinationRecord(const DestinationState& state) {
  if (!state.there) return "none";
  return std::string(state.plainFile ? "file " : "other ") + std::to_string(state.size) + " " +
         std::to_string(state.changedSeconds) + " " + std::to_string(state.changedNanoseconds) +
         " " + std::to_string(state.device) + " " + std::to_string(state.inode);
}

// On false, `state` may hold some parsed numbers, but `there` is still false.
bool readDestinationRecord(const std::string& text, DestinationState& state) {
  state = DestinationState();
  if (text == "none") return true;
  std::istringstream in(text);
  std::string kind;
  std::string rest;
  in >> kind >> state.size >> state.changedSeconds >> state.changedNanoseconds >> state.device >>
      state.inode;
  // The last extraction succeeds only if a seventh word follows, so "file 1200 50 7 3 99 x" is
  // refused, as is a record cut short.
  if (!in || (kind != "file" && kind != "other") || (in >> rest)) return false;
  state.there = true;
  state.plainFile = kind == "file";
  return true;
}

bool sameDestination(const DestinationState& a, const DestinationState& b) {
  // With one side absent the other fields mean nothing, so only presence is compared.
  if (!a.there || !b.there) return a.there == b.there;
  return a.plainFile == b.plainFile && a.size == b.size && a.changedSeconds == b.changedSeconds &&
         a.changedNanoseconds == b.changedNanoseconds && a.device == b.device && a.inode == b.inode;
}

// `changed` separates the two kinds of false: true means the destination differs from `expected`,
// false means a look or a rename failed.
bool replaceIfUnchanged(const std::string& from, const std::string& to,
                        const DestinationState& expected, bool& changed) {
  changed = false;
  if (!expected.there) {
    const ExclusiveRename renamed = renameIfAbsent(from.c_str(), to.c_str());
    if (renamed == ExclusiveRename::renamed) return true;
    if (renamed == ExclusiveRename::taken) {
      changed = true;
      return false;
    }
    // Any other result falls through to the look and plain rename below, which still goes ahead
    // only if nothing stands at `to`.
    if (renamed == ExclusiveRename::failed) return false;
  }
  // The look comes as late as it can, right before the rename (see the header).
  DestinationState now;
  if (!lookAtDestination(to, now)) return false;
  if (!sameDestination(now, expected)) {
    changed = true;
    return false;
  }
  std::error_code ec;
  // This rename replaces an existing file without asking, so the comparison above is all that
  // protects it. The error code form reports failure without throwing.
  fs::rename(from, to, ec);
  return !ec;
}

// All or nothing: one file that can't be kept stops the whole pass before a backup is written, and
// `kept` stays empty on every false return. An empty `changed` succeeds without a backup.
bool keepChangedDestinations(const Places& places, std::vector<ChangedDestination>& changed,
                             KeptAside& kept) {
  kept = KeptAside();
  if (changed.empty()) return true;
  Pairs files;
  std::string readme =
      "Your files that a change finished at a start replaced: each had changed after the "
      "change was written down, and is here as it was then.\n";
  for (ChangedDestination& file : changed) {
    // Taken before the file is read: a write after it shows in the change
    // time, and the file is then not replaced.
    if (!lookAtDestination(file.path, file.seen) || !file.seen.plainFile) {
      std::printf("[appdata] journal: %s can't be kept before it is replaced\n",
                  readableName(file.name).c_str());
      return false;
    }
    // Pairs the name inside the archive with the path to read from.
    files.emplace_back(std::string(names::kSavesPrefix) + file.name, file.path);
  }
  makeDirs(places.backupDir);
  const std::string name = freeName(places.backupDir, std::string(names::kBackupPrefix) + stamp() +
                                                          "-" + std::string(names::kReplacedLabel));
  std::string err;
  // Written whole, read back, synced and its name synced before it returns:
  // the backup is durable before the first rename replaces a file it holds.
  if (!writeZip(places.backupDir + "/" + name, files, {{std::string(names::kBackupReadme), readme}},
                err)) {
    std::printf("[appdata] journal: the changed files couldn't be kept in a backup (%s)\n",
                err.c_str());
    return false;
  }
  std::printf("[appdata] backup %s (%zu files changed since the journal was written)\n",
              name.c_str(), changed.size());
  std::fflush(stdout);
  // Filled in only once the zip is written, since a non-empty `backup` is what tells
  // keptAsideReason that there is something to report.
  kept.backup = name;
  for (const ChangedDestination& file : changed) kept.names.push_back(file.name);
  return true;
}

// Builds one nested reason per kept file, then wraps the list with its count and the backup's
// name. Two kept files give a list of two and the count 2.
Reason keptAsideReason(const KeptAside& kept) {
  if (kept.backup.empty()) return Reason();
  std::vector<Reason> files;
  for (const std::string& name : kept.names) {
    files.push_back(because(ReasonCode::changedFileNamed, {readableName(name)}));
  }
  return because(ReasonCode::changedFilesKeptAside, {files, kept.names.size(), kept.backup});
}

std::string keptAsideSentence(const KeptAside& kept) { return keptAsideReason(kept).text(); }

// An empty reason is passed on unwrapped, so a caller can still test the result with empty().
Reason keptAsideAfter(const KeptAside& kept) {
  Reason aside = keptAsideReason(kept);
  if (aside.empty()) return aside;
  return because(ReasonCode::thenSaid, {std::move(aside)});
}

}  // namespace appdata
