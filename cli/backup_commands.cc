// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "interruptions.h"
#include "json.h"
#include "output.h"
#include "retention.h"
#include "terminal.h"
#include "text.h"

namespace cli {

namespace {

// Carries out the commands on the backup folder, each turning one library call into text and an
// exit status. Making a backup ends in a report with JSON data, while listing and pruning print
// their findings themselves. Pinning, unpinning and forgetting share one helper that is handed the
// library function to call. The commands read the backup's name or label as the second word
// without checking its count, so the command line must have been checked against the command table
// first.
appdata::Outcome changedAll() {
  appdata::Outcome outcome;
  outcome.kind = appdata::Kind::changed;
  outcome.changed = appdata::Changed::all;
  return outcome;
}

}  // namespace

int runBackup(const Options& options, const appdata::Places& places) {
  const std::string& label = options.words[1];
  appdata::Outcome outcome;
  std::string name;
  {
    // The guard lives in a block of its own, so its destructor runs as soon as the library call
    // ends and before success or failure is reported.
    const PartsSweptOnInterruption swept(places.backupDir);
    // The lambda hands back the new backup's file name and fills outcome by reference; an empty
    // name is the sign of failure.
    name = withProgressBar([&] { return appdata::backup(places, label, outcome); });
  }
  if (name.empty()) {
    reportFailure(outcome, "No backup was made: " + outcome.sentence() + ". Nothing was changed.");
    return kFailed;
  }
  std::string said = "Made the backup " + name + " in " + places.backupDir + ".";
  // Files too large for a backup, and those whose names it can't carry, are
  // named in its readme; say which.
  std::vector<std::string> leftOut;
  std::vector<std::string> uncarried;
  std::string err;
  // The lists are read back from the finished backup. If that fails, only this part of the message
  // is missing: the backup exists, so the command still returns kOk.
  if (appdata::backupLeftOut(places.backupDir + "/" + name, leftOut, err, &uncarried)) {
    // Number and verb change together: 1 gives "1 file was", 3 gives "3 files were".
    auto files = [](std::size_t count) {
      return count == 1 ? std::string("1 file was") : std::to_string(count) + " files were";
    };
    if (!leftOut.empty()) {
      said += "\n" + files(leftOut.size()) + " left out of it for being larger than 256 MiB:";
      for (const std::string& file : leftOut) said += "\n  " + markedName(file);
    }
    if (!uncarried.empty()) {
      // Shown as the readme spells them: their line feeds and tabs spelled out.
      const bool one = uncarried.size() == 1;
      said += "\n" + files(uncarried.size()) + " left out of it as " +
              (one ? "its name holds" : "their names hold") +
              " a line feed or a tab, which no backup can carry (rename " + (one ? "it" : "them") +
              " to have " + (one ? "it" : "them") + " backed up):";
      for (const std::string& file : uncarried) said += "\n  " + file;
    }
  }
  report(outcome, said,
         "{\"backup\":" + jsonString(name) + ",\"leftOut\":" + jsonStrings(leftOut) + "}");
  return kOk;
}

int runBackups(const Options&, const appdata::Places& places) {
  // Each line is the file name, a tab and the label, both shown as ls shows
  // names: a backup folder may hold any name, and none may reach the
  // terminal raw or look like two lines.
  struct Backup {
    std::string name, label;
    // One flag for name and label together, because an output line has a single leading backslash
    // to mark escaping in either.
    bool escaped = false;
    std::uint64_t size = 0;
    bool pinned = false;
  };
  std::vector<appdata::BackupInfo> found;
  appdata::Outcome outcome;
  if (!appdata::listBackups(places, found, outcome)) {
    complain(outcome.sentence());
    return kFailed;
  }
  std::vector<Backup> backups;
  for (const appdata::BackupInfo& info : found) {
    Backup shown;
    bool labelEscaped = false;
    shown.name = shownName(info.name, shown.escaped);
    shown.label = shownName(info.label, labelEscaped);
    shown.escaped = shown.escaped || labelEscaped;
    shown.size = info.size;
    shown.pinned = info.pinned;
    backups.push_back(shown);
  }
  // The form depends on standard output alone. Anything but a terminal gets bare lines without a
  // heading, and an empty folder gives no output at all, so a program reading it needs no special
  // case.
  if (!isTerminal(STDOUT_FILENO)) {
    // For programs: name, label, size in bytes, and "pinned" or "-".
    for (const Backup& backup : backups) {
      // The cast gives %llu exactly the type it expects, as std::uint64_t is another type on some
      // platforms.
      std::printf("%s%s\t%s\t%llu\t%s\n", backup.escaped ? "\\" : "", backup.name.c_str(),
                  backup.label.c_str(), static_cast<unsigned long long>(backup.size),
                  backup.pinned ? "pinned" : "-");
    }
    return kOk;
  }
  if (backups.empty()) {
    std::printf("There are no backups in %s.\n", places.backupDir.c_str());
    return kOk;
  }
  // Made, what and file name: the label reads "2026-12-20 14:05, nightly".
  std::vector<std::vector<std::string>> rows = {{"Made", "What", "Size", "Pinned", "File"}};
  for (const Backup& backup : backups) {
    const std::size_t comma = backup.label.find(", ");
    // "2026-12-20 14:05, nightly" has its comma at 16, so Made gets the first 16 characters and
    // What gets "nightly" from 18 on. A label equal to the file name is never split, even if the
    // name holds a comma and a blank; it goes whole under What, with Made left empty.
    const bool dated = comma != std::string::npos && backup.label != backup.name;
    rows.push_back({dated ? backup.label.substr(0, comma) : "",
                    dated ? backup.label.substr(comma + 2) : backup.label,
                    appdata::readableSize(backup.size), backup.pinned ? "pinned" : "",
                    backup.name});
  }
  printTable(rows);
  return kOk;
}

// Planning and real pruning fill the same Pruned, so the text below serves both and differs only
// by dryRun, done and the count. After a failure part way, the names of the backups already
// removed are still listed.
int runPrune(const Options& options, const appdata::Places& places) {
  appdata::RetentionPolicy policy;
  std::string problem;
  // A bad policy ends the command here, before any backup is looked at.
  if (!retentionFrom(options, policy, problem)) return usageError(problem, "prune");
  appdata::Pruned pruned;
  std::string err;
  appdata::Outcome outcome;
  bool done = false;
  if (options.dryRun) {
    done = appdata::planPruning(places, policy, pruned, err);
    // A plan changes nothing.
    if (done) noteOutcome(outcome);
  } else {
    done = appdata::pruneBackups(places, policy, pruned, outcome);
    // Set on success too, but read only in the branches where done is false.
    err = outcome.sentence();
    noteOutcome(outcome);
  }
  const std::size_t count = pruned.removed.size();
  const std::string backups = plural(static_cast<long long>(count), "old backup", "old backups");
  // Needs done as well, so that a plan that failed falls through to the failure messages below.
  if (options.dryRun && done) {
    if (count == 0) {
      std::printf("The policy removes no backup now. Nothing was removed.\n");
    } else {
      std::printf("The policy would remove %s (%s), oldest first. Nothing was removed.\n",
                  backups.c_str(), appdata::readableSize(pruned.freed).c_str());
    }
  } else if (!done && count == 0) {
    sayFailed("No backup was removed: " + err + ".");
  } else if (!done) {
    sayFailed("Pruning stopped after " + backups + " (" + appdata::readableSize(pruned.freed) +
              "): " + err + ".");
  } else if (count == 0) {
    std::printf("Nothing was removed: the policy keeps every backup there.\n");
  } else {
    std::printf("Removed %s (%s), oldest first.\n", backups.c_str(),
                appdata::readableSize(pruned.freed).c_str());
  }
  for (const std::string& name : pruned.removed) {
    bool escaped = false;
    std::printf("  %s\n", shownName(name, escaped).c_str());
  }
  if (done) {
    // A plan says "3 backups would be left"; a real run says "1 backup is left" or "3 backups are
    // left".
    const char* verb = options.dryRun ? "would be" : pruned.left == 1 ? "is" : "are";
    std::printf("%s %s left, %s in all.\n",
                plural(static_cast<long long>(pruned.left), "backup", "backups").c_str(), verb,
                appdata::readableSize(pruned.leftBytes).c_str());
  }
  if (pruned.overBudget) {
    std::printf(
        "That is over the budget of %s: each backup left is pinned, the newest of its kind "
        "or needed by what waits for the next start, and stays.\n",
        appdata::readableSize(policy.budget).c_str());
  }
  return done ? kOk : kFailed;
}

namespace {

using BackupChange = bool (*)(const appdata::Places&, const std::string&, std::string&);

// Makes one change to the backup the command names and says how it went.
int changeBackup(const Options& options, const appdata::Places& places, BackupChange change,
                 const char* notDone, const std::string& done) {
  std::string err;
  // The function passed in returns false and explains itself in err. notDone has to be a
  // participle such as "pinned", since it completes "The backup wasn't ...".
  if (!change(places, options.words[1], err)) {
    sayFailed(std::string("The backup wasn't ") + notDone + ": " + err + ". Nothing was changed.");
    return kFailed;
  }
  // The library function gives only a bool and a text, so the outcome of a success is built here.
  noteOutcome(changedAll());
  say(done);
  return kOk;
}

}  // namespace

// The success sentence is put together before the pin is tried; changeBackup drops it if the pin
// fails.
int runPin(const Options& options, const appdata::Places& places) {
  return changeBackup(options, places, appdata::pinBackup, "pinned",
                      "Pinned " + options.words[1] + ": no pruning removes it.");
}

int runUnpin(const Options& options, const appdata::Places& places) {
  return changeBackup(options, places, appdata::unpinBackup, "unpinned",
                      "Unpinned " + options.words[1] + ": pruning may remove it again.");
}

// A refusal by deleteBackup comes back through err like any other failure and ends in kFailed.
int runForget(const Options& options, const appdata::Places& places) {
  return changeBackup(options, places, appdata::deleteBackup, "removed",
                      "Removed the backup " + options.words[1] + " for good.");
}

}  // namespace cli
