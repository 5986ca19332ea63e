// SPDX-License-Identifier: MIT
#include "backups/backup_list.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "foundations/names.h"
#include "foundations/operation.h"
#include "foundations/text.h"

namespace appdata {

namespace {

bool allDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True for a file name of the backup scheme: "quillory-backup-...zip".
bool isBackupName(const std::string& name) {
  return startsWith(name, names::kBackupPrefix) && endsWith(name, names::kZipSuffix);
}

}  // namespace

std::string backupLabel(const std::string& name) {
  // The prefix, the stamp ("YYYYMMDD-HHMMSS") and ".zip" at the least.
  constexpr std::size_t kShortest = names::kBackupPrefix.size() + 15 + names::kZipSuffix.size();
  if (!isBackupName(name) || name.size() < kShortest) return name;
  const std::string rest =
      name.substr(names::kBackupPrefix.size(),
                  name.size() - names::kBackupPrefix.size() - names::kZipSuffix.size());

  // The stamp is copied by position; the name scheme guarantees its shape.
  const std::string date = rest.substr(0, 4) + "-" + rest.substr(4, 2) + "-" + rest.substr(6, 2) +
                           " " + rest.substr(9, 2) + ":" + rest.substr(11, 2);

  std::string label = rest.size() > 16 ? rest.substr(16) : std::string();
  const std::size_t dash = label.rfind('-');
  // A counter behind a first-start label stays visible: only one such backup
  // is expected per installation, so a second one is worth showing as such.
  if (dash != std::string::npos && dash + 1 < label.size() && allDigits(label.substr(dash + 1)) &&
      !startsWith(label, names::kFirstStartLabel)) {
    label.erase(dash);
  }
  const std::size_t codeAt = names::kBeforeMoveLabelPrefix.size();
  const std::string code = label.size() > codeAt ? asciiUpper(label.substr(codeAt)) : std::string();

  std::string words;
  if (label == names::kFirstStartLabel) {
    words = "before the update to one app for every release";
  } else if (startsWith(label, names::kBeforeMoveLabelPrefix)) {
    words = "before the move from Quillory (" + code + ")";
  } else if (label == names::kBeforeRestoreLabel) {
    words = "before a restore";
  } else if (startsWith(label, names::kMovedLabelPrefix)) {
    words = "what a move brought and wasn't used";
  } else {
    words = label;
  }
  return date + ", " + words;
}

std::string listBackups(const Places& places) {
  if (!placesApartOrSay(places, "backups not listed")) return std::string();
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(places.backupDir, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (isBackupName(name)) found.push_back(std::move(name));
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt), which the
  // newest-first order relies on.
  std::sort(found.begin(), found.end(), std::greater<std::string>());
  std::string list;
  for (const std::string& name : found) list += name + "\t" + backupLabel(name) + "\n";
  return list;
}

}  // namespace appdata
