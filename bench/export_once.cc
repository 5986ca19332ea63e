// SPDX-License-Identifier: MIT
// One export of a user folder, for whole-process timing and peak memory
// (/usr/bin/time -v). Usage: appdata_export_once USER_DIR MOVE_FILE
#include <appdata/appdata.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s USER_DIR MOVE_FILE\n", argv[0]);
    return 2;
  }
  std::int32_t count = 0;
  std::string err;
  if (!appdata::writeMoveArchive(argv[1], "jp", argv[2], &count, err)) {
    std::fprintf(stderr, "export failed: %s\n", err.c_str());
    return 1;
  }
  std::printf("%d files\n", count);
  return 0;
}
