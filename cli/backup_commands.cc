#include "backup_commands.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "output.h"
#include "terminal.h"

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
  std::string readme;
  if (appdata::extractZip(places.backupDir + "/" + name, "quillory-backup.txt", "", &readme, err)) {
    const std::string mark = "not in this backup (very large): ";
    std::vector<std::string> leftOut;
    std::size_t at = 0;
    while ((at = readme.find(mark, at)) != std::string::npos) {
      if (at == 0 || readme[at - 1] == '\n') {
        std::size_t end = readme.find('\n', at);
        leftOut.push_back(readme.substr(at + mark.size(),
                                        end == std::string::npos ? end : end - at - mark.size()));
      }
      at += mark.size();
    }
    if (!leftOut.empty()) {
      std::printf("%s left out of it for being larger than 256 MiB:\n",
                  leftOut.size() == 1 ? "1 file was"
                                      : (std::to_string(leftOut.size()) + " files were").c_str());
      for (const std::string& file : leftOut) std::printf("  %s\n", file.c_str());
    }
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
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    start = end + 1;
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
