// SPDX-License-Identifier: MIT
// The operations a host calls on their own name their step in the progress
// state, start it from 0 and end it at 100 when they succeed; a host polling
// from another thread sees the percentage only go up within a step.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "test_util.h"

namespace appdata {
namespace {

using appdata_test::put;

class StepProgress : public appdata_test::WithTempDir {};

TEST(BytesProgressShare, GoesFromItsStartToItsEndByTheBytes) {
  BytesProgress progress(400, 10, 90);
  std::string step;
  progress.add(0);
  EXPECT_EQ(appdata::progress(step), 10);
  progress.add(100);
  EXPECT_EQ(appdata::progress(step), 30);
  progress.add(300);
  EXPECT_EQ(appdata::progress(step), 90);
  progress.add(1000);  // more than it was told of stays at the end
  EXPECT_EQ(appdata::progress(step), 90);
  beginStep("check");
  EXPECT_EQ(appdata::progress(step), 0);
  EXPECT_EQ(step, "check");
}

TEST_F(StepProgress, EachOperationNamesItsStepAndEndsAtAHundred) {
  const Places p = places();
  for (int i = 0; i < 8; ++i) {
    put(p.userDir + "/saves/" + std::to_string(i) + ".dat",
        std::string(512 * 1024, static_cast<char>('a' + i)));
  }
  const std::string move = tmp / "move.zip";
  const std::string scratch = tmp / "scratch.bin";
  std::string err;
  struct Case {
    const char* step;
    std::function<bool()> run;
  };
  const std::vector<Case> cases = {
      {"export", [&] { return writeMoveArchive(p.userDir, "jp", move, nullptr, err); }},
      {"backup", [&] { return !backup(p, "nightly", err).empty(); }},
      {"check", [&] { return checkZip(move, -1).empty(); }},
      {"extract",
       [&] { return extractZip(move, "Saves/saves/3.dat", tmp / "3.dat", nullptr, err); }},
      {"extract",
       [&] {
         FileHandle out(std::fopen((tmp / "7.dat").c_str(), "wb"));
         return extractZipToStream(move, "Saves/saves/7.dat", out.get(), scratch, err);
       }},
      {"stage",
       [&] {
         Staged staged;
         return stageImport(p, move, staged, err);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    setStep("before");
    setPercent(77);
    std::vector<int> seen;  // the polling thread's until join
    std::atomic<bool> finished{false};
    std::thread poller([&] {
      std::string step;
      while (!finished.load()) {
        const int percent = progress(step);
        if (step == c.step && (seen.empty() || seen.back() != percent)) seen.push_back(percent);
      }
    });
    testing::internal::CaptureStdout();
    const bool good = c.run();
    testing::internal::GetCapturedStdout();
    finished.store(true);
    poller.join();
    ASSERT_TRUE(good) << err;
    std::string step;
    EXPECT_EQ(progress(step), 100);
    EXPECT_EQ(step, c.step);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
  }

  // A check that fails stops short of 100.
  put(tmp / "cut.zip", appdata_test::slurp(move).substr(0, 3 * 512 * 1024));
  EXPECT_NE(checkZip(tmp / "cut.zip", -1), "");
  std::string step;
  EXPECT_LT(progress(step), 100);
  EXPECT_EQ(step, "check");
}

}  // namespace
}  // namespace appdata
