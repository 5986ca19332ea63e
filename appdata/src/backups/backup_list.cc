// SPDX-License-Identifier: MIT
#include "backups/backup_list.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "backups/pins.h"
#include "foundations/names.h"
#include "foundations/operation.h"
#include "foundations/places.h"
#include "foundations/text.h"
#include "outcomes/outcome.h"

namespace appdata {

namespace {

// Puts backups into words by reading time, kind and label out of the file name alone; only size
// and pin come from the disk. backupNames filters the folder by name and sorts it, then
// describeBackup takes each name apart into a BackupInfo, whose labelReason yields the label. Both
// forms of listBackups run on this path, but part over a folder that fails midway: the text form
// returns the names it got, the data form reports a failure and no entries.
bool allDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The suffix test keeps names ending in ".zip.part" or ".zip.pinned" out of the list. The stamp
// isn't looked at, so a name can pass here and still be too short for describeBackup.
bool isBackupName(const std::string& name) {
  return startsWith(name, names::kBackupPrefix) && endsWith(name, names::kZipSuffix);
}

// Fields are filled in as the name yields them and not reset first, so callers pass a fresh
// BackupInfo: a name that doesn't fit leaves kind, time, tag and code as they came.
void describeBackup(const std::string& name, BackupInfo& info) {
  info.name = name;
  info.labelReason = because(ReasonCode::backupUnlabelled, {name});
  // The prefix, the stamp ("YYYYMMDD-HHMMSS") and ".zip" at the least.
  constexpr std::size_t kShortest = names::kBackupPrefix.size() + 15 + names::kZipSuffix.size();
  // With the 16-character prefix the least is 16 + 15 + 4 = 35. The substr calls below count on
  // it, since substr throws when its start lies past the end.
  if (!isBackupName(name) || name.size() < kShortest) {
    info.label = info.labelReason.text();
    return;
  }
  const std::string rest =
      name.substr(names::kBackupPrefix.size(),
                  name.size() - names::kBackupPrefix.size() - names::kZipSuffix.size());

  // The stamp is copied by position; the name scheme guarantees its shape.
  info.time = rest.substr(0, 4) + "-" + rest.substr(4, 2) + "-" + rest.substr(6, 2) + " " +
              rest.substr(9, 2) + ":" + rest.substr(11, 2);

  // Position 15 is the dash after the stamp, so the label starts at 16; "20261220-140502" and
  // "20261220-140502-" both give an empty one.
  std::string label = rest.size() > 16 ? rest.substr(16) : std::string();
  // A trailing counter goes: "before-restore-2" becomes "before-restore", while
  // "before-restore-2a" and "before-restore-" stay. allDigits is true for an empty string, hence
  // the check that something follows the dash.
  const std::size_t dash = label.rfind('-');
  // A counter behind a first-start label stays visible: only one such backup
  // is expected per installation, so a second one is worth showing as such.
  if (dash != std::string::npos && dash + 1 < label.size() && allDigits(label.substr(dash + 1)) &&
      !startsWith(label, names::kFirstStartLabel)) {
    label.erase(dash);
  }
  info.tag = label;

  Reason kind;
  // Whole labels are compared where nothing may follow, so "before-0.7.0-2" ends up as other; the
  // two move labels match by prefix, and the rest, such as "jp", becomes the code.
  if (label == names::kFirstStartLabel) {
    info.kind = BackupKind::firstStart;
    kind = because(ReasonCode::backupKindFirstStart);
  } else if (startsWith(label, names::kBeforeMoveLabelPrefix)) {
    info.kind = BackupKind::beforeMove;
    info.code = label.substr(names::kBeforeMoveLabelPrefix.size());
    kind = because(ReasonCode::backupKindBeforeMove, {info.code});
  } else if (label == names::kBeforeRestoreLabel) {
    info.kind = BackupKind::beforeRestore;
    kind = because(ReasonCode::backupKindBeforeRestore);
  } else if (startsWith(label, names::kMovedLabelPrefix)) {
    info.kind = BackupKind::movedFrom;
    info.code = label.substr(names::kMovedLabelPrefix.size());
    kind = because(ReasonCode::backupKindMoved);
  } else if (label == names::kReplacedLabel) {
    info.kind = BackupKind::replaced;
    kind = because(ReasonCode::backupKindReplaced);
  } else {
    info.kind = BackupKind::other;
    kind = because(ReasonCode::backupKindOther, {label});
  }
  info.labelReason = because(ReasonCode::backupLabelled, {info.time, std::move(kind)});
  info.label = info.labelReason.text();
}

bool backupNames(const std::string& dir, std::vector<std::string>& found) {
  Reason unseen;
  return backupNames(dir, found, unseen);
}

bool backupNames(const std::string& dir, std::vector<std::string>& found, Reason& why) {
  found.clear();
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return true;
    why = because(ReasonCode::folderUnreadable, {dir, ec.value()});
    return false;
  }
  // A failing increment sets ec and ends the loop; the names read so far are still sorted, for the
  // caller that keeps a partial list.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isBackupName(name)) found.push_back(std::move(name));
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt), which the
  // newest-first order relies on.
  std::sort(found.begin(), found.end(), std::greater<std::string>());
  if (ec) why = because(ReasonCode::folderReadCutShort, {dir, ec.value()});
  return !ec;
}

std::string backupLabel(const std::string& name) {
  BackupInfo info;
  describeBackup(name, info);
  return info.label;
}

Reason backupLabelReason(const std::string& name) {
  BackupInfo info;
  describeBackup(name, info);
  return info.labelReason;
}

std::string listBackups(const Places& places) {
  if (!placesApartOrSay(places, "backups not listed")) return std::string();
  std::vector<std::string> found;
  // An error part way keeps the names found so far.
  backupNames(places.backupDir, found);
  std::string list;
  for (const std::string& name : found) list += name + "\t" + backupLabel(name) + "\n";
  return list;
}

bool listBackups(const Places& places, std::vector<BackupInfo>& backups, Outcome& outcome) {
  backups.clear();
  const std::string overlap = overlappingPlaces(places);
  if (!overlap.empty()) {
    outcome = outcomeOf(Kind::refused, Changed::nothing, overlapReason(places));
    return false;
  }
  std::vector<std::string> found;
  Reason unread;
  if (!backupNames(places.backupDir, found, unread)) {
    // A list cut short would pass for every backup there is.
    outcome = outcomeOf(Kind::failed, Changed::nothing,
                        because(ReasonCode::backupsNotListed, {std::move(unread)}));
    return false;
  }
  for (const std::string& name : found) {
    BackupInfo info;
    describeBackup(name, info);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(places.backupDir + "/" + name, ec);
    // An entry whose size can't be read stays listed with 0, so 0 doesn't prove an empty file.
    info.size = ec ? 0 : static_cast<std::uint64_t>(size);
    info.pinned = pinOf(places.backupDir, name) != Pin::none;
    backups.push_back(std::move(info));
  }
  outcome = outcomeOf(Kind::nothingToDo, Changed::nothing, Reason());
  return true;
}

}  // namespace appdata
