// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "output.h"
#include "terminal.h"
#include "text.h"

namespace cli {

int runBackup(const Options& options, const appdata::Places& places) {
  const std::string& label = options.words[1];
  std::string err;
  std::string name = appdata::backup(places, label, err);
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
  std::string list = appdata::listBackups(places);
  if (!isTerminal(STDOUT_FILENO)) {
    std::fputs(list.c_str(), stdout);
    return kOk;
  }
  if (list.empty()) {
    std::printf("There are no backups in %s.\n", places.backupDir.c_str());
    return kOk;
  }
  // Made, what and file name: the label reads "2026-12-20 14:05, nightly".
  std::vector<std::vector<std::string>> rows = {{"Made", "What", "File"}};
  for (const std::string& line : piecesOf(list, '\n')) {
    std::size_t tab = line.find('\t');
    std::string name = line.substr(0, tab);
    std::string label = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    std::size_t comma = label.find(", ");
    if (comma != std::string::npos && label != name) {
      rows.push_back({label.substr(0, comma), label.substr(comma + 2), name});
    } else {
      rows.push_back({"", label, name});
    }
  }
  printTable(rows);
  return kOk;
}

}  // namespace cli
