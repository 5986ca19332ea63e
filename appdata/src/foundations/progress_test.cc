// SPDX-License-Identifier: MIT
// The process-wide progress state, in a binary of its own so that nothing has
// touched it before the first check.
#include <atomic>
#include <string>
#include <thread>

#include "internal.h"
#include "test_util.h"

namespace {

TEST(Progress, StartsEmptyThenKeepsTheLastStepAndPercent) {
  std::string step = "untouched";
  EXPECT_EQ(appdata::progress(step), 0);
  EXPECT_EQ(step, "");
  EXPECT_EQ(appdata::discsLeftBehind(), 0);

  appdata::setStep("import");
  appdata::setPercent(90);
  EXPECT_EQ(appdata::progress(step), 90);
  EXPECT_EQ(step, "import");
  // A new step leaves the percentage where it was.
  appdata::setStep("backup");
  EXPECT_EQ(appdata::progress(step), 90);
  EXPECT_EQ(step, "backup");

  appdata::sLeftBehind = 3;
  EXPECT_EQ(appdata::discsLeftBehind(), 3);
}

TEST(Progress, PollingWhileAnotherThreadWritesSeesOnlyWholeSteps) {
  std::atomic<bool> done{false};
  std::thread writer([&done] {
    const char* const steps[] = {"restore", "import", "backup"};
    for (int i = 0; i < 20000; ++i) {
      appdata::setStep(steps[i % 3]);
      appdata::setPercent(i % 101);
    }
    done = true;
  });
  std::string step;
  while (!done) {
    const int percent = appdata::progress(step);
    ASSERT_TRUE(step == "restore" || step == "import" || step == "backup" || step.empty()) << step;
    ASSERT_TRUE(percent >= 0 && percent <= 100) << percent;
  }
  writer.join();
}

}  // namespace
