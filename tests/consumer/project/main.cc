// SPDX-License-Identifier: MIT
// A tiny host: writes a file, backs the folder up, and reads the backup back;
// then moves saves in at a start and shows the outcomes in Japanese.
#include <appdata/appdata.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "outcomes.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::filesystem::path root = std::filesystem::absolute(argv[1]);
  std::error_code ec;
  std::filesystem::create_directories(root / "Saves", ec);
  std::ofstream(root / "Saves" / "first.dat") << "saved";

  appdata::Places places;
  places.userDir = (root / "Saves").string();
  places.backupDir = (root / "Backups").string();
  places.stateDir = (root / "State").string();
  places.stagingDir = (root / "Staging").string();

  std::string err;
  std::string name = appdata::backup(places, "nightly", err);
  if (name.empty()) {
    std::fprintf(stderr, "backup failed: %s\n", err.c_str());
    return 1;
  }
  std::string problem = appdata::checkZip(places.backupDir + "/" + name, 2);
  if (!problem.empty()) {
    std::fprintf(stderr, "backup doesn't check: %s\n", problem.c_str());
    return 1;
  }
  if (!outcomesInJapanese(root / "outcomes", HOST_STRINGS_DIR)) return 1;
  std::printf("host ok: %s\n", name.c_str());
  return 0;
}
