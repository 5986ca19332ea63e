// SPDX-License-Identifier: MIT
// Pruning, step by step.
//
// 1. List the backups, newest first, with their sizes and pins; read what
//    the waiting work needs (a restore request that can't be read stops
//    everything: nothing is removed).
// 2. Mark what must stay: pinned, the newest of its kind (and release), made
//    by this start, needed by what waits.
// 3. Past the newest N of each kind (and release), the rest may go.
// 4. While the backups left take more than the budget, the oldest that may
//    go goes too.
// 5. Remove them oldest first, each removal made durable (the folder synced)
//    before the next, so that a crash leaves the oldest removed and every
//    other one whole.
#include "backups/prune.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "backups/backup_list.h"
#include "backups/needed.h"
#include "backups/pins.h"
#include "foundations/names.h"
#include "foundations/operation.h"
#include "foundations/sync.h"
#include "foundations/text.h"
#include "foundations/work_lock.h"
#include "outcomes/outcome.h"

namespace appdata {

namespace {

int keepOf(const RetentionPolicy& policy, BackupKind kind) {
  switch (kind) {
    case BackupKind::firstStart:
      return policy.keepFirstStart;
    case BackupKind::beforeRestore:
      return policy.keepBeforeRestore;
    case BackupKind::beforeMove:
      return policy.keepBeforeMove;
    case BackupKind::movedFrom:
    case BackupKind::replaced:  // what a change set aside, as the moved files not used are
      return policy.keepMovedFrom;
    case BackupKind::other:
      break;
  }
  return policy.keepOther;
}

// Backups of a move count per release: the newest before the move from JP
// stays beside the newest before the move from EU.
std::pair<int, std::string> groupOf(const BackupInfo& backup) {
  return {static_cast<int>(backup.kind), backup.code};
}

// The time stamp of a backup's name, "YYYYMMDD-HHMMSS" (empty outside the
// scheme).
std::string stampOf(const std::string& name) {
  constexpr std::size_t kStamp = 15;
  const std::size_t at = names::kBackupPrefix.size();
  return name.size() >= at + kStamp + names::kZipSuffix.size() ? name.substr(at, kStamp)
                                                               : std::string();
}

// The counter freeName put after the label ("-2" of "...-nightly-2.zip"): 1
// for none.
std::uint64_t counterOf(const BackupInfo& backup) {
  const std::string stem = backup.name.substr(0, backup.name.size() - names::kZipSuffix.size());
  const std::string base =
      std::string(names::kBackupPrefix) + stampOf(backup.name) + "-" + backup.tag;
  if (backup.tag.empty() || stem.size() <= base.size() + 1 ||
      stem.compare(0, base.size(), base) != 0 || stem[base.size()] != '-') {
    return 1;
  }
  std::uint64_t counter = 0;
  for (std::size_t i = base.size() + 1; i < stem.size(); ++i) {
    if (stem[i] < '0' || stem[i] > '9' || counter > 1'000'000'000) return 1;
    counter = counter * 10 + static_cast<std::uint64_t>(stem[i] - '0');
  }
  return counter;
}

bool prune(const Places& places, const RetentionPolicy& policy,
           const std::set<std::string>& madeNow, bool dryRun, Pruned& pruned, Reason& err) {
  pruned = Pruned();
  // 1. What there is, and what waits.
  std::vector<std::string> names;
  if (!backupNames(places.backupDir, names, err)) return false;
  const BackupsNeeded needed = backupsNeeded(places);
  if (!needed.unreadable.empty()) {
    err = needed.unreadable;
    return false;
  }
  std::vector<BackupInfo> backups;
  for (const std::string& name : names) {
    struct stat info;
    // Only a zip that is there as a file is a backup: a folder named like
    // one is left alone.
    if (::lstat((places.backupDir + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    BackupInfo backup;
    describeBackup(name, backup);
    backup.size = static_cast<std::uint64_t>(info.st_size);
    backup.pinned = pinOf(places.backupDir, name) != Pin::none;
    backups.push_back(std::move(backup));
  }
  // Newest first by the time in the name, then by the counter freeName adds:
  // "X-2.zip", made after "X.zip" in the same second, sorts before it by
  // bytes.
  std::stable_sort(backups.begin(), backups.end(), [](const BackupInfo& a, const BackupInfo& b) {
    const std::pair<std::string, std::uint64_t> older(stampOf(a.name), counterOf(a));
    const std::pair<std::string, std::uint64_t> newer(stampOf(b.name), counterOf(b));
    return older > newer;
  });

  // 2. and 3. Newest first: what must stay, and what is past its kind's count.
  std::vector<bool> stays(backups.size()), goes(backups.size());
  std::map<std::pair<int, std::string>, int> seen;
  for (std::size_t i = 0; i < backups.size(); ++i) {
    const BackupInfo& backup = backups[i];
    const int newer = seen[groupOf(backup)]++;
    stays[i] = backup.pinned || newer == 0 || madeNow.count(backup.name) != 0 ||
               !needed.why(backup).empty();
    const int keep = keepOf(policy, backup.kind);
    goes[i] = !stays[i] && keep >= 0 && newer >= keep;
  }

  // 4. The budget, oldest first.
  std::uint64_t total = 0, left = 0;
  for (std::size_t i = 0; i < backups.size(); ++i) {
    total += backups[i].size;
    if (!goes[i]) left += backups[i].size;
  }
  for (std::size_t i = backups.size(); policy.budget != 0 && left > policy.budget && i-- > 0;) {
    if (stays[i] || goes[i]) continue;
    goes[i] = true;
    left -= backups[i].size;
  }
  pruned.overBudget = policy.budget != 0 && left > policy.budget;

  // 5. Oldest first.
  const auto settle = [&] {
    pruned.left = backups.size() - pruned.removed.size();
    pruned.leftBytes = total - pruned.freed;
  };
  for (std::size_t i = backups.size(); i-- > 0;) {
    if (!goes[i]) continue;
    const BackupInfo& backup = backups[i];
    if (!dryRun) {
      if (::unlink((places.backupDir + "/" + backup.name).c_str()) != 0 && errno != ENOENT) {
        err = because(ReasonCode::pruneRemoveFailed, {backup.name, errno});
        settle();
        return false;
      }
      // The next removal waits for this one to be durable: a crash then
      // never brings back an older backup while a newer one is gone.
      syncDir(places.backupDir);
      std::printf("[appdata] prune: removed %s (%s)\n", backup.name.c_str(),
                  readableSize(backup.size).c_str());
    }
    pruned.removed.push_back(backup.name);
    pruned.freed += backup.size;
  }
  std::fflush(stdout);
  settle();
  return true;
}

// What a pruning that ended as `done` came to, as an outcome.
Outcome outcomeOfPruning(bool done, const Pruned& pruned, const RetentionPolicy& policy,
                         Reason err) {
  const bool removed = !pruned.removed.empty();
  if (!done) {
    return outcomeOf(Kind::failed, removed ? Changed::some : Changed::nothing, std::move(err));
  }
  const std::string freed = readableSize(pruned.freed);
  const std::string left = readableSize(pruned.leftBytes, true);
  const std::string budget = readableSize(policy.budget);
  if (!removed) {
    return outcomeOf(
        Kind::nothingToDo, Changed::nothing,
        pruned.overBudget ? because(ReasonCode::pruneOverBudget, {left, budget}) : Reason());
  }
  const std::size_t count = pruned.removed.size();
  return outcomeOf(Kind::changed, Changed::some,
                   pruned.overBudget
                       ? because(ReasonCode::pruneRemovedOverBudget, {count, freed, left, budget})
                       : because(ReasonCode::pruneRemoved, {count, freed}));
}

}  // namespace

bool pruneWithin(const Places& places, const RetentionPolicy& policy,
                 const std::set<std::string>& madeNow, Pruned& pruned, Outcome& outcome) {
  Reason err;
  const bool done = prune(places, policy, madeNow, false, pruned, err);
  outcome = outcomeOfPruning(done, pruned, policy, std::move(err));
  return done;
}

bool pruneBackups(const Places& places, const RetentionPolicy& policy, Pruned& pruned,
                  Outcome& outcome) {
  pruned = Pruned();
  if (!placesApart(places, outcome)) return false;
  const WorkLock lock(places);
  if (!lockHeld(lock, outcome)) return false;
  Reason err;
  const bool done = prune(places, policy, {}, false, pruned, err);
  // What waits that can't be read stops it before anything is removed.
  if (!done && pruned.removed.empty() && err.code != ReasonCode::pruneRemoveFailed) {
    outcome = outcomeOf(Kind::refused, Changed::nothing, std::move(err));
    return false;
  }
  outcome = outcomeOfPruning(done, pruned, policy, std::move(err));
  return done;
}

bool pruneBackups(const Places& places, const RetentionPolicy& policy, Pruned& pruned,
                  std::string& err) {
  Outcome outcome;
  if (pruneBackups(places, policy, pruned, outcome)) return true;
  err = outcome.sentence();
  return false;
}

bool planPruning(const Places& places, const RetentionPolicy& policy, Pruned& plan,
                 std::string& err) {
  plan = Pruned();
  if (!placesApart(places, err)) return false;
  const WorkLock lock(places);
  if (!lockHeld(lock, err)) return false;
  Reason why;
  if (prune(places, policy, {}, true, plan, why)) return true;
  err = why.text();
  return false;
}

}  // namespace appdata
