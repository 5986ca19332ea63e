// SPDX-License-Identifier: MIT
// Every command that may work for long draws the bar that start draws, on a
// terminal only, and it ends at 100% when the work succeeded and is cleared.

#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

// The bar at `percent` for `step`, as the terminal receives it.
std::string barAt(const std::string& step, const std::string& filled, int percent) {
  std::string padded = step;
  padded.resize(8, ' ');
  std::string bar = filled;
  bar.resize(30, '.');
  std::string shown = std::to_string(percent);
  shown.insert(0, 3 - shown.size(), ' ');
  return "\r\033[K" + padded + " [" + bar + "] " + shown + "%";
}

TEST_F(Cli, LongCommandsDrawTheBarOnATerminalOnly) {
  if (!haveTool("python3")) GTEST_SKIP() << "python3 not installed";
  bulkyFolder(tmp / "old/Saves");
  unifiedApp();
  const std::string root = tmp.path();
  const std::string zip = tmp / "move.zip";
  struct Case {
    std::vector<std::string> args;
    std::string step;
  };
  const std::vector<Case> cases = {
      {{"export", tmp / "old/Saves", "jp", zip}, "export"},
      {{"--root", root, "start"}, "backup"},  // the first start's backup
      {{"--root", root, "backup", "nightly"}, "backup"},
      {{"--root", root, "stage", zip}, "stage"},
      {{"--root", root, "import", zip, "--use", "mine"}, "stage"},
      {{"check", zip}, "check"},
      {{"extract", zip, "Saves/saves/big-1.dat", tmp / "big-1.dat"}, "extract"},
      {{"extract", zip, "Saves/saves/big-2.dat", "-"}, "extract"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += "[" + arg + "] ";
    SCOPED_TRACE(shown);
    const std::string seen = stderrOnTerminal(c.args, tmp / "stdout");
    EXPECT_NE(seen.find(barAt(c.step, std::string(30, '#'), 100)), std::string::npos) << seen;
    // Cleared at the end: the sentences that follow stand on a clean line.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.substr(seen.size() - 4), "\r\033[K") << seen;
  }
  // What went to standard output beside the bar is whole.
  EXPECT_EQ(slurp(tmp / "stdout"), slurp(tmp / "old/Saves/saves/big-2.dat"));
  EXPECT_EQ(slurp(tmp / "big-1.dat"), slurp(tmp / "old/Saves/saves/big-1.dat"));

  // Without a terminal, not a trace of it.
  for (const Case& c : cases) {
    if (c.args[0] == "--root" && c.args[2] != "backup") continue;  // these change what waits
    std::string shown;
    for (const auto& arg : c.args) shown += "[" + arg + "] ";
    SCOPED_TRACE(shown);
    Outcome plain = appdata(c.args);
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_EQ(plain.err, "");
  }
}

}  // namespace
