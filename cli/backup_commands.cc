// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "interruptions.h"
#include "output.h"
#include "terminal.h"
#include "text.h"

namespace cli {

int runBackup(const Options& options, const appdata::Places& places) {
  const std::string& label = options.words[1];
  std::string err;
  std::string name;
  {
    const PartsSweptOnInterruption swept(places.backupDir);
    name = appdata::backup(places, label, err);
  }
  if (name.empty()) {
    std::printf("No backup was made: %s. Nothing was changed.\n", err.c_str());
    return kFailed;
  }
  std::printf("Made the backup %s in %s.\n", name.c_str(), places.backupDir.c_str());
  // Files too large for a backup are named in its readme; say which.
  std::vector<std::string> leftOut;
  if (appdata::backupLeftOut(places.backupDir + "/" + name, leftOut, err) && !leftOut.empty()) {
    std::printf("%s left out of it for being larger than 256 MiB:\n",
                leftOut.size() == 1 ? "1 file was"
                                    : (std::to_string(leftOut.size()) + " files were").c_str());
    for (const std::string& file : leftOut) std::printf("  %s\n", file.c_str());
  }
  return kOk;
}

int runBackups(const Options&, const appdata::Places& places) {
  // Each line is the file name, a tab and the label, both shown as ls shows
  // names: a backup folder may hold any name, and none may reach the
  // terminal raw or look like two lines.
  struct Backup {
    std::string name, label;
    bool escaped = false;
  };
  std::vector<appdata::BackupInfo> found;
  appdata::Outcome outcome;
  if (!appdata::listBackups(places, found, outcome)) {
    complain(outcome.sentence());
    return kFailed;
  }
  std::vector<Backup> backups;
  for (const appdata::BackupInfo& info : found) {
    Backup shown;
    bool labelEscaped = false;
    shown.name = shownName(info.name, shown.escaped);
    shown.label = shownName(info.label, labelEscaped);
    shown.escaped = shown.escaped || labelEscaped;
    backups.push_back(shown);
  }
  if (!isTerminal(STDOUT_FILENO)) {
    for (const Backup& backup : backups) {
      std::printf("%s%s\t%s\n", backup.escaped ? "\\" : "", backup.name.c_str(),
                  backup.label.c_str());
    }
    return kOk;
  }
  if (backups.empty()) {
    std::printf("There are no backups in %s.\n", places.backupDir.c_str());
    return kOk;
  }
  // Made, what and file name: the label reads "2026-12-20 14:05, nightly".
  std::vector<std::vector<std::string>> rows = {{"Made", "What", "File"}};
  for (const Backup& backup : backups) {
    const std::size_t comma = backup.label.find(", ");
    if (comma != std::string::npos && backup.label != backup.name) {
      rows.push_back({backup.label.substr(0, comma), backup.label.substr(comma + 2), backup.name});
    } else {
      rows.push_back({"", backup.label, backup.name});
    }
  }
  printTable(rows);
  return kOk;
}

}  // namespace cli
