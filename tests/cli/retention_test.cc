// SPDX-License-Identifier: MIT
// The command's backup policy: prune, pin, unpin and forget on a real backup
// folder, what each says and what each refuses, and start --prune.

#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

// Runs the command as a program against four small backup files made in advance, then checks its
// exit status, its exact words and which files are left. The fixture lays out the folders before
// each test. Age comes from the date in the name: day 0 gives 20261210, the oldest, and day 3
// gives 20261213, the newest. The expected outputs are built from the same name helper as the
// files, so the two can't drift apart. Since each file holds 8 bytes, every total is a multiple of
// 8.
std::string named(int day, const std::string& label) {
  return "quillory-backup-202612" + std::to_string(10 + day) + "-120000-" + label + ".zip";
}

class Policy : public Cli {
 protected:
  // The text "a backup" is 8 bytes long and no real zip; changing it changes the byte counts the
  // tests expect.
  void SetUp() override {
    fs::create_directories(tmp / "Saves");
    for (int day = 0; day < 4; ++day) put(tmp / ("Backups/" + named(day, "nightly")), "a backup");
  }
  // Hides the base fixture's method of the same name. The root goes in front of the command word;
  // `args` is a copy, so the caller's list stays as it was.
  Outcome withRoot(std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", tmp.path()});
    return appdata(args);
  }
  bool there(int day) const { return exists(tmp / ("Backups/" + named(day, "nightly"))); }
};

TEST_F(Policy, PruneSaysWhatItWouldRemoveThenRemovesIt) {
  // The label "nightly" counts under the kind `other`, so keeping 2 of 4 drops days 0 and 1: 2 x 8
  // = 16 bytes go and 16 stay.
  Outcome plan = withRoot({"prune", "--keep", "other=2", "--dry-run"});
  EXPECT_EQ(plan.status, 0) << plan.err;
  EXPECT_EQ(plan.out,
            "The policy would remove 2 old backups (16 bytes), oldest first. Nothing was "
            "removed.\n  " +
                named(0, "nightly") + "\n  " + named(1, "nightly") +
                "\n2 backups would be left, 16 bytes in all.\n");
  EXPECT_TRUE(there(0));

  Outcome pruned = withRoot({"prune", "--keep", "other=2"});
  EXPECT_EQ(pruned.status, 0) << pruned.err;
  // A log line a backup as it goes, then what was removed.
  EXPECT_EQ(pruned.out, "[appdata] prune: removed " + named(0, "nightly") +
                            " (8 bytes)\n[appdata] prune: removed " + named(1, "nightly") +
                            " (8 bytes)\nRemoved 2 old backups (16 bytes), oldest first.\n  " +
                            named(0, "nightly") + "\n  " + named(1, "nightly") +
                            "\n2 backups are left, 16 bytes in all.\n");
  EXPECT_FALSE(there(0));
  EXPECT_FALSE(there(1));
  EXPECT_TRUE(there(2));

  // The same policy run again finds just the two it keeps, so a repeated prune removes nothing and
  // still succeeds in saying so.
  Outcome again = withRoot({"prune", "--keep", "other=2"});
  EXPECT_EQ(again.out,
            "Nothing was removed: the policy keeps every backup there.\n2 backups are left, 16 "
            "bytes in all.\n");
}

TEST_F(Policy, APinnedBackupStaysAndCantBeForgotten) {
  Outcome pin = withRoot({"pin", named(0, "nightly")});
  EXPECT_EQ(pin.status, 0) << pin.err;
  EXPECT_EQ(pin.out, "Pinned " + named(0, "nightly") + ": no pruning removes it.\n");
  Outcome list = withRoot({"backups"});
  EXPECT_NE(list.out.find(named(0, "nightly") + "\t2026-12-10 12:00, nightly\t8\tpinned\n"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find(named(1, "nightly") + "\t2026-12-11 12:00, nightly\t8\t-\n"),
            std::string::npos)
      << list.out;

  // One byte is less than any single 8-byte backup, so the budget alone would spare none of them;
  // day 0 survives through its pin, while day 1 goes.
  withRoot({"prune", "--budget", "1"});
  EXPECT_TRUE(there(0));
  EXPECT_FALSE(there(1));
  Outcome forget = withRoot({"forget", named(0, "nightly")});
  EXPECT_EQ(forget.status, 1);
  EXPECT_EQ(forget.err,
            "The backup wasn't removed: it is pinned (unpin it first). Nothing was changed.\n");
  EXPECT_TRUE(there(0));

  // Lifting the pin is all it takes: the same forget that was refused above now goes through.
  EXPECT_EQ(withRoot({"unpin", named(0, "nightly")}).status, 0);
  Outcome gone = withRoot({"forget", named(0, "nightly")});
  EXPECT_EQ(gone.status, 0) << gone.out;
  EXPECT_EQ(gone.out, "[appdata] backup removed: " + named(0, "nightly") + "\nRemoved the backup " +
                          named(0, "nightly") + " for good.\n");
  EXPECT_FALSE(there(0));
}

TEST_F(Policy, ARestoreThatWaitsKeepsItsBackup) {
  // This only records a request for the next start, and no start runs here, so the restore is
  // still waiting in both checks below.
  ASSERT_EQ(withRoot({"restore", named(0, "nightly")}).status, 0);
  Outcome forget = withRoot({"forget", named(0, "nightly")});
  EXPECT_EQ(forget.status, 1);
  EXPECT_EQ(forget.err,
            "The backup wasn't removed: the restore waiting for the next start needs it. Nothing "
            "was changed.\n");
  // Even a count of zero leaves day 0, which the restore needs, and day 3, the newest.
  withRoot({"prune", "--keep", "other=0"});
  EXPECT_TRUE(there(0));
  EXPECT_TRUE(there(3));
}

// Status 2 marks a command line that makes no sense, status 1 a well-formed request that can't be
// met.
TEST_F(Policy, MistakesInThePolicyOrTheNameAreNamed) {
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"prune"}, "a policy needs --keep KIND=N or --budget SIZE"},
      {{"prune", "--keep", "nightly=2"}, "nightly"},
      {{"prune", "--keep", "other=two"}, "other=two"},
      {{"prune", "--budget", "lots"}, "lots"},
      {{"backups", "--keep", "other=1"}, "--keep and --budget belong to prune"},
      {{"prune", "--keep", "other=1", "--prune"}, "--prune belongs to start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Outcome refused = withRoot(c.args);
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
  }
  // Day 99 can't exist, yet the name has the shape of a backup's, so the answer is that it isn't
  // there; `notes.zip` below lacks that shape and gets a different refusal.
  Outcome typo = withRoot({"pin", "quillory-backup-20261299-120000-nightly.zip"});
  EXPECT_EQ(typo.status, 1);
  EXPECT_EQ(typo.err, "The backup wasn't pinned: that backup isn't there. Nothing was changed.\n");
  EXPECT_EQ(withRoot({"forget", "notes.zip"}).err,
            "The backup wasn't removed: that isn't one of Quillory's backups. Nothing was "
            "changed.\n");
  for (int day = 0; day < 4; ++day) EXPECT_TRUE(there(day));
}

TEST_F(Policy, StartPrunesAfterItsWork) {
  // With this record in place the start makes no first backup of its own, which would upset the
  // counts. Being named in it doesn't protect day 0: keeping 1 of 4 removes three, 24 bytes.
  put(tmp / "State/backup-before-0.7.0.txt", named(0, "nightly"));
  Outcome start = withRoot({"start", "--prune", "--keep", "other=1"});
  EXPECT_EQ(start.status, 0) << start.out << start.err;
  // The capital R skips log lines such as "prune: removed" and lands on the summary. If the
  // summary were absent, `substr` would throw and the test would fail.
  EXPECT_EQ(start.out.substr(start.out.find("Removed")),
            "Removed 3 old backups (24 bytes) by the backup policy.\n  " + named(0, "nightly") +
                "\n  " + named(1, "nightly") + "\n  " + named(2, "nightly") + "\n");
  EXPECT_TRUE(there(3));
}

}  // namespace
