// SPDX-License-Identifier: MIT
// The host's screen polls progress from another thread while atStart works.
// Kept in its own test binary so that a ThreadSanitizer build can run just it.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "test_util.h"

namespace appdata {
namespace {

using appdata_test::put;
using appdata_test::slurp;

class StartupProgress : public appdata_test::WithTempDir {};

TEST_F(StartupProgress, ProgressWhileStarting) {
  const Places p = places();
  // Enough data that the import's backups and the first-start backup take a
  // moment: 48 files of 256 KiB on each side.
  for (int i = 0; i < 48; ++i) {
    const std::string fill(256 * 1024, static_cast<char>('a' + i % 26));
    put(p.userDir + "/own/" + std::to_string(i) + ".bin", fill);
    appdata_test::stageByHand(p.stagingDir, "moved/" + std::to_string(i) + ".bin", fill + "moved");
  }
  appdata_test::stageByHand(p.stagingDir, "own/0.bin", "differs from the user's own");
  put(p.stateDir + "/import.txt", "from eu\nuse mine\nfiles 49\nC own/0.bin\n");

  struct Seen {
    std::string step;
    int percent;
  };
  std::vector<Seen> seen;  // only the polling thread touches it until join
  std::atomic<bool> finished{false};
  std::thread poller([&] {
    std::string step;
    while (!finished.load()) {
      const int percent = progress(step);
      if (seen.empty() || seen.back().step != step || seen.back().percent != percent) {
        seen.push_back({step, percent});
      }
    }
  });
  testing::internal::CaptureStdout();
  const std::string message = atStart(p);
  testing::internal::GetCapturedStdout();
  finished.store(true);
  poller.join();

  std::string firstBackup;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(p.backupDir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (endsWith(name, "-before-move-from-eu.zip")) firstBackup = name;
  }
  EXPECT_EQ(message,
            "Moved your Quillory (EU) saves and settings here (49 files, each checked). What was "
            "here before is in the backup " +
                firstBackup + ".");
  EXPECT_EQ(discsLeftBehind(), 0);
  ASSERT_FALSE(seen.empty());
  bool backupBegun = false;
  for (const auto& s : seen) {
    EXPECT_TRUE(s.step.empty() || s.step == "import" || s.step == "backup") << s.step;
    EXPECT_GE(s.percent, 0);
    EXPECT_LE(s.percent, 100);
    if (s.step == "backup") backupBegun = true;
    if (backupBegun) {
      EXPECT_NE(s.step, "import") << "the first-start backup comes after the import";
    }
  }
  std::string step;
  EXPECT_EQ(progress(step), 100);
  EXPECT_EQ(step, "backup");
  EXPECT_EQ(slurp(p.userDir + "/moved/1.bin"), std::string(256 * 1024, 'b') + "moved");
}

}  // namespace
}  // namespace appdata
