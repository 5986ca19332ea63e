// SPDX-License-Identifier: MIT
// Pruning by a retention policy: the counts per kind and release, the budget,
// what always stays (pinned, the newest of each kind, what waiting work
// needs, what the start made), nothing after a failed start, and the growth
// of five restores kept within the policy.
#include "backups/prune.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "internal.h"
#include "startup_fixtures.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;

namespace {

std::string named(int day, const std::string& label) {
  return "quillory-backup-202612" + std::to_string(10 + day) + "-120000-" + label + ".zip";
}

// A backup folder of every kind, oldest first (sizes in bytes).
const std::vector<std::pair<std::string, std::size_t>> kFolder = {
    {named(0, "before-0.7.0"), 1000},
    {named(1, "before-restore"), 100},
    {named(2, "before-move-from-jp"), 200},
    {named(2, "moved-from-jp"), 10},
    {named(3, "before-restore"), 100},
    {named(4, "nightly"), 50},
    {named(5, "before-move-from-eu"), 200},
    {named(6, "before-restore"), 100},
    {named(7, "nightly"), 50},
    {named(8, "before-move-from-jp"), 200},
    {named(8, "moved-from-jp"), 10},
    {named(9, "before-restore"), 100},
};

class Pruning : public Startup {
 protected:
  void SetUp() override {
    Startup::SetUp();
    for (const auto& backup : kFolder) {
      put(p.backupDir + "/" + backup.first, std::string(backup.second, 'z'));
    }
  }
  // The backups left, oldest first.
  std::vector<std::string> left() const {
    std::vector<std::string> names = regularFilesIn(p.backupDir);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return !appdata::endsWith(n, ".zip"); }),
                names.end());
    return names;
  }
  std::vector<std::string> without(const std::vector<int>& gone) const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kFolder.size(); ++i) {
      if (std::find(gone.begin(), gone.end(), static_cast<int>(i)) == gone.end()) {
        names.push_back(kFolder[i].first);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> these(const std::vector<int>& indices) const {
    std::vector<std::string> names;
    for (int i : indices) names.push_back(kFolder[static_cast<std::size_t>(i)].first);
    return names;
  }
};

appdata::RetentionPolicy keepingNone() {
  appdata::RetentionPolicy policy;
  policy.keepFirstStart = policy.keepBeforeRestore = policy.keepBeforeMove = 0;
  policy.keepMovedFrom = policy.keepOther = 0;
  return policy;
}

TEST_F(Pruning, CountsPerKindAndReleaseThenTheBudgetOldestFirst) {
  struct Case {
    const char* what;
    appdata::RetentionPolicy policy;
    std::vector<int> removed;  // indices into kFolder, oldest first
    bool overBudget;
  };
  appdata::RetentionPolicy twoRestores;
  twoRestores.keepBeforeRestore = 2;
  appdata::RetentionPolicy oneOfEach = keepingNone();
  appdata::RetentionPolicy budget;
  budget.budget = 1800;
  appdata::RetentionPolicy tiny = keepingNone();
  tiny.budget = 1;
  const Case cases[] = {
      {"no limits", appdata::RetentionPolicy(), {}, false},
      {"two before a restore", twoRestores, {1, 4}, false},
      // The newest of each kind (and each release's) always stays.
      {"none of any kind", oneOfEach, {1, 2, 3, 4, 5, 7}, false},
      // 2,120 bytes in all: the oldest go until 1,800 are left.
      {"a budget", budget, {1, 2, 3, 4}, false},
      {"a budget below what must stay", tiny, {1, 2, 3, 4, 5, 7}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    appdata::Pruned plan, pruned;
    std::string err;
    ASSERT_TRUE(appdata::planPruning(p, c.policy, plan, err)) << err;
    EXPECT_EQ(left(), without({}));  // a plan removes nothing
    out = stdoutOf([&] { EXPECT_TRUE(appdata::pruneBackups(p, c.policy, pruned, err)) << err; });
    EXPECT_EQ(plan.removed, pruned.removed);
    EXPECT_EQ(pruned.removed, these(c.removed));
    EXPECT_EQ(left(), without(c.removed));
    EXPECT_EQ(pruned.overBudget, c.overBudget);
    EXPECT_EQ(pruned.left, kFolder.size() - c.removed.size());
    std::uint64_t freed = 0, total = 0;
    for (std::size_t i = 0; i < kFolder.size(); ++i) total += kFolder[i].second;
    std::string lines;
    for (int i : c.removed) {
      freed += kFolder[static_cast<std::size_t>(i)].second;
      lines += "[appdata] prune: removed " + kFolder[static_cast<std::size_t>(i)].first + " (" +
               appdata::readableSize(kFolder[static_cast<std::size_t>(i)].second) + ")\n";
    }
    EXPECT_EQ(pruned.freed, freed);
    EXPECT_EQ(pruned.leftBytes, total - freed);
    EXPECT_EQ(out, lines);
    // Put the folder back for the next case.
    SetUp();
  }
}

TEST_F(Pruning, APinnedBackupAndTheOneARestoreNamesSurviveAnyPolicy) {
  std::string err;
  ASSERT_TRUE(appdata::pinBackup(p, kFolder[1].first, err)) << err;
  ASSERT_TRUE(appdata::requestRestore(p, kFolder[4].first, err)) << err;
  appdata::RetentionPolicy policy = keepingNone();
  policy.budget = 1;
  appdata::Pruned pruned;
  appdata::Outcome outcome;
  stdoutOf([&] { EXPECT_TRUE(appdata::pruneBackups(p, policy, pruned, outcome)); });
  EXPECT_EQ(pruned.removed, these({2, 3, 5, 7}));
  EXPECT_TRUE(pruned.overBudget);
  EXPECT_EQ(outcome.kind, appdata::Kind::changed);
  EXPECT_EQ(outcome.changed, appdata::Changed::some);
  EXPECT_EQ(outcome.reason.code, appdata::ReasonCode::pruneRemovedOverBudget);
  EXPECT_EQ(outcome.reason.param("count")->count, 4);
  EXPECT_EQ(outcome.sentence(),
            "Removed 4 old backups (360 bytes) by the backup policy. The backups left take 2 KB, "
            "over the 1 byte set for them: each of them stays, as it is pinned, the newest of its "
            "kind, made by this start or needed by what waits.");
  // Pruned again, nothing more can go: it stays over the budget.
  stdoutOf([&] { EXPECT_TRUE(appdata::pruneBackups(p, policy, pruned, outcome)); });
  EXPECT_TRUE(pruned.removed.empty());
  EXPECT_EQ(outcome.kind, appdata::Kind::nothingToDo);
  EXPECT_EQ(outcome.reason.code, appdata::ReasonCode::pruneOverBudget);
}

TEST_F(Pruning, AWaitingJournalKeepsTheBackupsAChangeMakes) {
  put(p.stateDir + "/journal.txt", "quillory-journal 2\ncommit\n");
  appdata::Pruned pruned;
  std::string err;
  stdoutOf([&] { EXPECT_TRUE(appdata::pruneBackups(p, keepingNone(), pruned, err)) << err; });
  // Only the older nightly goes: every backup before a restore or a move,
  // and of moved files, may be the change's own.
  EXPECT_EQ(pruned.removed, these({5}));
  EXPECT_EQ(slurp(p.stateDir + "/journal.txt"), "quillory-journal 2\ncommit\n");
}

TEST_F(Pruning, NothingGoesWhileTheWaitingRestoreCantBeRead) {
  std::string err;
  ASSERT_TRUE(appdata::requestRestore(p, kFolder[4].first, err)) << err;
  handOver(tmp.path());
  lockAway(p.stateDir + "/restore.txt");
  const std::string reason = asUnprivileged([&] {
    appdata::Pruned pruned;
    std::string why;
    return appdata::pruneBackups(p, keepingNone(), pruned, why) ? std::string("pruned") : why;
  });
  EXPECT_EQ(reason,
            "the restore waiting for the next start can't be read, so it can't be told which "
            "backup it needs");
  EXPECT_EQ(left(), without({}));
}

// Backups made in one second differ by the counter after their label: the
// later one, "-2", sorts first by bytes but is the newer, and "-10" is newer
// than "-9".
TEST(PruningOrder, TheCounterOfOneSecondsBackupsTellsTheNewest) {
  TempDir tmp;
  const appdata::Places p = placesBelow(tmp.path());
  const std::string base = "quillory-backup-20261220-120000-nightly";
  for (const char* counter : {"", "-2", "-9", "-10"})
    put(p.backupDir + "/" + base + counter + ".zip", "z");
  appdata::RetentionPolicy policy;
  policy.keepOther = 2;
  appdata::Pruned pruned;
  std::string err;
  stdoutOf([&] { EXPECT_TRUE(appdata::pruneBackups(p, policy, pruned, err)) << err; });
  EXPECT_EQ(pruned.removed, (std::vector<std::string>{base + ".zip", base + "-2.zip"}));
  EXPECT_TRUE(exists(p.backupDir + "/" + base + "-10.zip"));
  EXPECT_TRUE(exists(p.backupDir + "/" + base + "-9.zip"));
}

// A 20 MB save folder restored five times: six backups and 115 MB without a
// policy; within it with one, at every start.
TEST(PruningAtStart, FiveRestoresStayWithinThePolicy) {
  TempDir tmp;
  const appdata::Places p = placesBelow(tmp.path());
  for (int i = 0; i < 4; ++i)
    put(p.userDir + "/cards/c" + std::to_string(i), std::string(5 << 20, 'a' + i));
  appdata::StartOptions options;
  options.prune = true;
  options.retention.keepBeforeRestore = 2;
  options.retention.budget = 70'000'000;
  appdata::Pruned pruned;
  options.pruned = &pruned;
  std::string message;
  stdoutOf([&] { message = appdata::atStart(p, options); });
  ASSERT_EQ(message, "");
  const std::string first = regularFilesIn(p.backupDir).at(0);
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    put(p.userDir + "/cards/c0", std::string(5 << 20, 'A' + round));
    std::string err;
    ASSERT_TRUE(appdata::requestRestore(p, first, err)) << err;
    stdoutOf([&] { message = appdata::atStart(p, options); });
    ASSERT_EQ(message.substr(0, 25), "Restored the backup from ") << message;
    std::vector<appdata::BackupInfo> backups;
    appdata::Outcome listed;
    ASSERT_TRUE(appdata::listBackups(p, backups, listed)) << listed.sentence();
    std::uint64_t total = 0;
    int restores = 0;
    for (const auto& backup : backups) {
      total += backup.size;
      restores += backup.kind == appdata::BackupKind::beforeRestore;
    }
    EXPECT_LE(total, options.retention.budget);
    EXPECT_LE(restores, 2);
    EXPECT_EQ(pruned.leftBytes, total);
    // The safety backup the sentence names is there.
    const std::size_t in = message.find(". What was there before is in ");
    ASSERT_NE(in, std::string::npos);
    const std::string safety = message.substr(in + 30, message.find(".zip", in) + 4 - in - 30);
    EXPECT_TRUE(exists(p.backupDir + "/" + safety)) << safety;
    EXPECT_TRUE(exists(p.backupDir + "/" + first));
  }
  EXPECT_EQ(regularFilesIn(p.backupDir).size(), 3u);
}

TEST_F(Pruning, NothingGoesAfterAStartThatFailed) {
  firstStartDone();
  put(p.backupDir + "/" + named(9, "damaged"), "not a zip");
  std::string err;
  ASSERT_TRUE(appdata::requestRestore(p, named(9, "damaged"), err)) << err;
  appdata::StartOptions options;
  options.prune = true;
  options.retention = keepingNone();
  appdata::Pruned pruned;
  pruned.freed = 7;
  options.pruned = &pruned;
  std::string message;
  stdoutOf([&] { message = appdata::atStart(p, options); });
  EXPECT_EQ(message.substr(0, 24), "That backup is damaged (") << message;
  EXPECT_TRUE(pruned.removed.empty());
  EXPECT_EQ(pruned.freed, 0u);
  EXPECT_EQ(left().size(), kFolder.size() + 1);
}

TEST_F(Pruning, TheBackupsTheStartMadeStayWhateverTheirStampsSay) {
  // A clock set back: the safety backup this start makes is older, by its
  // name, than one made before.
  firstStartDone();
  mine("settings.txt", "volume=3\n");
  put(p.backupDir + "/quillory-backup-29991231-000000-before-restore.zip", "from the future");
  std::string err, made;
  stdoutOf([&] { made = appdata::backup(p, "nightly", err); });
  ASSERT_FALSE(made.empty()) << err;
  ASSERT_TRUE(appdata::requestRestore(p, made, err)) << err;
  appdata::StartOptions options;
  options.prune = true;
  options.retention = keepingNone();
  std::string message;
  stdoutOf([&] { message = appdata::atStart(p, options); });
  ASSERT_EQ(message.substr(0, 25), "Restored the backup from ") << message;
  std::vector<std::string> restores;
  for (const std::string& name : left()) {
    if (appdata::endsWith(name, "-before-restore.zip")) restores.push_back(name);
  }
  // The one from the future (the newest by name) and the one just made.
  ASSERT_EQ(restores.size(), 2u);
  EXPECT_EQ(restores[1], "quillory-backup-29991231-000000-before-restore.zip");
  EXPECT_NE(message.find(restores[0]), std::string::npos) << message;
}

}  // namespace
