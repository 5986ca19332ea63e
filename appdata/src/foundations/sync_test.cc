// SPDX-License-Identifier: MIT
// Syncing reports whether the data reached storage.
#include "foundations/sync.h"

#include <cstdio>
#include <string>

#include "test_util.h"

namespace {

using appdata_test::TempDir;

TEST(Sync, ReportsWhetherTheDataReachedStorage) {
  TempDir dir;
  std::FILE* file = std::fopen((dir / "f").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("data", file);
  std::fflush(file);
  EXPECT_TRUE(appdata::syncFile(file));
  EXPECT_TRUE(appdata::syncFd(fileno(file)));
  std::fclose(file);
  EXPECT_FALSE(appdata::syncFd(-1));
  EXPECT_FALSE(appdata::syncFile(nullptr));
  appdata::syncDir(dir / "missing");  // ignored, by contract
}

}  // namespace
