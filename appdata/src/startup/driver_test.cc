// SPDX-License-Identifier: MIT
// The start driver seen from the host: atStart and needsWork, the first
// start's backup, the order of the work, what a start finds after a kill part
// way, one operation at a time, overlapping places, and the whole journey.
//
// Contents:
//   The start-up driver          a fresh install, needsWork, the first start's
//                                backup, cut-off backups, the order of the work
//   A kill part way              what the next start finds after a kill in an
//                                import, a restore or the first backup
//   One operation at a time      another process or thread is turned away
//   The whole journey            export, import and restore end to end
//   Every file accounted for,    a first backup that waits for a folder it
//   and places that overlap      can't read; places refused by every operation
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal.h"
#include "startup_fixtures.h"
#include "test_util.h"

namespace appdata {
namespace {

namespace fs = std::filesystem;
using appdata_test::asBackup;
using appdata_test::blockBackupNames;
using appdata_test::card;
using appdata_test::exists;
using appdata_test::Files;
using appdata_test::kCannotFinish;
using appdata_test::kFirstStartMarker;
using appdata_test::kMovedReadme;
using appdata_test::placesBelow;
using appdata_test::put;
using appdata_test::reasonWhenNameIsAFolder;
using appdata_test::regularFilesIn;
using appdata_test::slurp;
using appdata_test::snapshot;
using appdata_test::stageByHand;
using appdata_test::startAsUnprivileged;
using appdata_test::Startup;
using appdata_test::stdoutOf;
using appdata_test::zipFiles;

// ---- The start-up driver --------------------------------------------------------

TEST_F(Startup, FreshInstall) {
  // Nothing to back up: the marker the first start writes is no work.
  EXPECT_FALSE(needsWork(p));
  // An empty user folder must count the same as a missing one: needsWork is asked before and after
  // it is made, and the start still takes the result as a new install.
  makeDirs(p.userDir);
  EXPECT_FALSE(needsWork(p));
  EXPECT_EQ(start(), "");
  EXPECT_EQ(out, "");
  // The marker holds either a backup's file name or this sentence. It is written even with nothing
  // to back up, because user files without a marker would count as work at a later start.
  EXPECT_EQ(slurp(p.stateDir + kFirstStartMarker), "nothing to back up (a new install)");
  EXPECT_FALSE(exists(p.backupDir));
  EXPECT_FALSE(needsWork(p));
}

// A backup cut off part way is removed by the next start, but it alone is
// no reason to run one.
TEST_F(Startup, NeedsWorkDoesntWaitForACutOffBackup) {
  // This start writes the marker, so from here on the cut-off backup is the one thing that could
  // make needsWork answer differently.
  EXPECT_EQ(start(), "");
  EXPECT_FALSE(needsWork(p));
  put(p.backupDir + "/quillory-backup-20260101-000000-nightly.zip.part", "cut off");
  // This name ends in .part but isn't named like a backup, so the start that removes the file
  // above must leave it alone.
  put(p.backupDir + "/notes.part", "not a backup: stays");
  EXPECT_FALSE(needsWork(p));
  EXPECT_EQ(start(), "");
  EXPECT_FALSE(exists(p.backupDir + "/quillory-backup-20260101-000000-nightly.zip.part"));
  EXPECT_TRUE(exists(p.backupDir + "/notes.part"));
  EXPECT_FALSE(needsWork(p));
}

// With user files and no marker the first start makes one backup, and its name in the marker is
// what stops the second start from making another.
TEST_F(Startup, FirstStartBacksUpOnce) {
  mine("a.gci", card('a'));
  mine("settings.txt", "volume=3\n");
  EXPECT_TRUE(needsWork(p));
  EXPECT_EQ(start(), "");
  // Read before the backup is unpacked below, which is a step of its own.
  std::string step;
  EXPECT_EQ(progress(step), 100);
  EXPECT_EQ(step, "backup");
  const std::string name = backupNamed("before-0.7.0");
  EXPECT_EQ(out, "[appdata] backup " + name + " (2 files)\n");
  // The marker must hold the bare file name of the backup that was really made, without its
  // folder.
  EXPECT_EQ(slurp(p.stateDir + kFirstStartMarker), name);
  EXPECT_EQ(zipFiles(p.backupDir + "/" + name), asBackup("before-0.7.0", snapshot(p.userDir)));
  EXPECT_FALSE(needsWork(p));
  EXPECT_EQ(start(), "");
  // The list still has one name after the second start, so no further backup was made and no part
  // file was left behind.
  EXPECT_EQ(regularFilesIn(p.backupDir), std::vector<std::string>{name});
}

// An import that works and a first backup that fails in the same start: both are reported, in the
// order they ran, and the failure doesn't undo the import. The two sentences are joined by a line
// break in the message and stay apart as two outcomes.
TEST_F(Startup, FirstStartBackupFailsAfterAnImport) {
  mine("a.txt", "a");
  staged("b.txt", "b");
  requestImportText("from eu\nuse mine\nfiles 1\n");
  // Just the names of the first start's backup are blocked. The import's own backup has another
  // label, before-move-from-eu, and must still be made, or the import couldn't go ahead.
  blockBackupNames(p.backupDir, "before-0.7.0");
  // The reason is taken from a probe in the test folder instead of being spelled out here, so the
  // expected text follows whatever this system says for the same failure.
  const std::string reason = reasonWhenNameIsAFolder(tmp / "probe");
  const std::string message = start();
  EXPECT_EQ(message,
            moved("EU", 1, backupNamed("before-move-from-eu")) + "\n" +
                "Quillory couldn't back up your saves before the update: " + reason +
                ". Nothing was changed. Free some space; it tries again at the next start.");
  // The import is done; the first start's backup waits for the next start.
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::changed, Kind::keptForLater}));
  // One outcome kept for later is enough to make the whole start count as not succeeded, although
  // the import before it changed files.
  EXPECT_FALSE(said.succeeded());
  EXPECT_EQ(said.outcomes[0].reason.code, ReasonCode::importDone);
  EXPECT_EQ(said.outcomes[0].reason.param("count")->count, 1);
  EXPECT_EQ(said.outcomes[0].reason.param("code")->text, "eu");
  EXPECT_EQ(said.outcomes[1].reason.code, ReasonCode::startFirstBackupFailed);
  // The system's reason hangs below the outcome's own reason as its cause, which lets a host show
  // or translate the two apart.
  EXPECT_EQ(said.outcomes[1].reason.cause()->text(), reason);
  EXPECT_NE(out.find("[appdata] the first start's backup wasn't made: " + reason +
                     " (tried again next start)\n"),
            std::string::npos)
      << out;
  // No marker may be written when the backup fails. Its absence is what keeps needsWork true and
  // brings about the retry.
  EXPECT_FALSE(exists(p.stateDir + kFirstStartMarker));
  EXPECT_TRUE(needsWork(p));
  // The second message has no import sentence: the request went with the finished import, so the
  // backup is all that is tried again.
  EXPECT_EQ(start(),
            "Quillory couldn't back up your saves before the update: " + reason +
                ". Nothing was changed. Free some space; it tries again at the next start.");
}

TEST_F(Startup, ProgressAfterAnImportWithoutFirstStartBackup) {
  firstStartDone();
  staged("b.txt", "b");
  requestImportText("from eu\nuse mine\nfiles 1\n");
  start();
  std::string step;
  // An import by itself ends at 90 and leaves the step at "import". The 100 seen in
  // FirstStartBacksUpOnce comes with the step "backup", so a host mustn't wait for 100 to know
  // that a start is over.
  EXPECT_EQ(progress(step), 90);
  EXPECT_EQ(step, "import");
}

TEST_F(Startup, CutOffBackupsAreDropped) {
  firstStartDone();
  // Both ends of the name decide: it starts with quillory-backup- and ends with .zip.part. The
  // second name has nothing in between and still counts.
  const std::vector<std::string> dropped = {"quillory-backup-20260101-120000-before-0.7.0.zip.part",
                                            "quillory-backup-.zip.part"};
  // Each of these misses the pattern in one way: a finished backup without .part, another prefix,
  // and more text after .part.
  const std::vector<std::string> kept = {"quillory-backup-20260101-120000-before-0.7.0.zip",
                                         "other-backup.zip.part", "quillory-backup-x.zip.part.old"};
  for (const auto& name : dropped) put(p.backupDir + "/" + name, "cut off");
  for (const auto& name : kept) put(p.backupDir + "/" + name, "kept");
  // Dropping cut-off backups is no news for the user: the message stays empty and the removals
  // show up in the log alone.
  EXPECT_EQ(start(), "");
  EXPECT_FALSE(needsWork(p));
  std::vector<std::string> lines;
  for (const auto& name : dropped)
    lines.push_back("[appdata] a backup cut off part way dropped: " + name + "\n");
  std::vector<std::string> printed;
  std::size_t at = 0;
  // Splits the log into lines and keeps each line's break, so "x\ny\n" becomes "x\n" and "y\n".
  // The loop relies on the log ending in a line break.
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    printed.push_back(out.substr(at, end - at + 1));
    at = end + 1;
  }
  // A folder is listed in no fixed order, so both lists are sorted before they are compared.
  std::sort(lines.begin(), lines.end());
  std::sort(printed.begin(), printed.end());
  EXPECT_EQ(printed, lines);
  std::vector<std::string> keptSorted = kept;
  std::sort(keptSorted.begin(), keptSorted.end());
  EXPECT_EQ(regularFilesIn(p.backupDir), keptSorted);
}

// Every kind of work waits at once behind a journal that can't be finished. The start must stop
// there, since a backup or an import made over a half-applied change would take in a mixed state.
TEST_F(Startup, AJournalThatCantFinishStopsTheStart) {
  mine("a.txt", "a");
  // This makes b a folder with something in it in the user folder, so the staged file b can't be
  // moved into its place.
  mine("b/in the way", "x");
  staged("b", "b");
  // An M line gives the source, a tab and the target. The closing commit line marks the journal as
  // complete, so the start has to carry it out instead of dropping it.
  put(p.stateDir + "/journal.txt",
      "quillory-journal 1\nM " + p.stagingDir + "/b\t" + user("b") + "\ncommit\n");
  put(p.backupDir + "/quillory-backup-20260101-120000-before-0.7.0.zip.part", "cut off");
  put(p.stateDir + "/restore.txt", "some.zip");
  requestImportText("from eu\nuse mine\nfiles 1\n");
  EXPECT_EQ(start(), kCannotFinish);
  // A single outcome shows that the steps after the journal weren't tried and failed, but never
  // begun.
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::keptForLater});
  EXPECT_EQ(out, "[appdata] journal done: 0 files put in place\n");
  // From here on, each check covers one later step that must not have run: dropping cut-off
  // backups, the restore, the import and the first start's backup.
  EXPECT_TRUE(exists(p.backupDir + "/quillory-backup-20260101-120000-before-0.7.0.zip.part"));
  EXPECT_EQ(slurp(p.stateDir + "/restore.txt"), "some.zip");
  EXPECT_EQ(slurp(p.stateDir + "/import.txt"), "from eu\nuse mine\nfiles 1\n");
  EXPECT_FALSE(exists(p.stateDir + kFirstStartMarker));
  // The planted part file is still the one file in the folder, so neither a before-move nor a
  // before-restore backup was started.
  EXPECT_EQ(regularFilesIn(p.backupDir),
            std::vector<std::string>{"quillory-backup-20260101-120000-before-0.7.0.zip.part"});
}

// The journal is finished before the import's backup, cut-off backups go
// before the import, and the first-start backup comes after it.
TEST_F(Startup, WorkComesInItsOrderWithAnImport) {
  mine("own.txt", "own");
  // The journal's file waits in the same staging folder that the import reads. If the import ran
  // first, it would find this file among its own.
  put(p.stagingDir + "/journaled.txt", "from the journal");
  put(p.stateDir + "/journal.txt", "quillory-journal 1\nM " + p.stagingDir + "/journaled.txt" +
                                       "\t" + user("journaled.txt") + "\ncommit\n");
  put(p.backupDir + "/quillory-backup-20260101-120000-before-0.7.0.zip.part", "cut off");
  requestImportText("from eu\nuse mine\nfiles 1\n");
  // Two files are staged at this point, but the journal moves journaled.txt out before the import
  // runs. That leaves one, which matches "files 1" in the request and the count in the message.
  staged("imported.txt", "imported");
  const std::string message = start();
  const std::string before = backupNamed("before-move-from-eu");
  const std::string first = backupNamed("before-0.7.0");
  EXPECT_EQ(message, moved("EU", 1, before));
  // The counts prove the order. The import's backup has 2 files, own.txt and journaled.txt, so the
  // journal was already finished. The first start's backup has 3, so imported.txt was already in
  // place. The import's own journal accounts for the second "journal done" line.
  EXPECT_EQ(out,
            "[appdata] journal done: 1 files put in place\n"
            "[appdata] a backup cut off part way dropped: "
            "quillory-backup-20260101-120000-before-0.7.0.zip.part\n"
            "[appdata] backup " +
                before +
                " (2 files)\n"
                "[appdata] journal done: 1 files put in place\n"
                "[appdata] backup " +
                first + " (3 files)\n");
  EXPECT_EQ(
      zipFiles(p.backupDir + "/" + before),
      asBackup("before-move-from-eu", {{"journaled.txt", "from the journal"}, {"own.txt", "own"}}));
  EXPECT_EQ(zipFiles(p.backupDir + "/" + first),
            asBackup("before-0.7.0", {{"imported.txt", "imported"},
                                      {"journaled.txt", "from the journal"},
                                      {"own.txt", "own"}}));
  // The marker names the backup made after the import, not the one the import made for itself.
  EXPECT_EQ(slurp(p.stateDir + kFirstStartMarker), first);
}

// When both requests wait, the restore goes first and the import is put off to the next start,
// with its request and its staged files kept.
TEST_F(Startup, BothRequestsAtOneStart) {
  firstStartDone();
  mine("a.txt", "a");
  std::string name;
  std::string err;
  stdoutOf([&] { name = backup(p, "before-0.7.0", err); });
  ASSERT_FALSE(name.empty()) << err;
  // Changed after the backup was made, so that the restore has something visible to bring back.
  mine("a.txt", "changed");
  staged("b.txt", "b");
  requestImportText("from eu\nuse mine\nfiles 1\n");
  put(p.stateDir + "/restore.txt", name);
  const std::string message = start();
  EXPECT_EQ(message, "Restored the backup from " + backupLabel(name) +
                         ". What was there before is in " + backupNamed("before-restore") + ".");
  EXPECT_EQ(slurp(user("a.txt")), "a");
  // The restore used the staging folder's place in the order of work, yet b.txt must neither be
  // imported now nor be lost: the next start below still finds it.
  EXPECT_FALSE(exists(user("b.txt")));
  EXPECT_EQ(slurp(p.stateDir + "/import.txt"), "from eu\nuse mine\nfiles 1\n");
  EXPECT_TRUE(needsWork(p));
  {
    // A second start, with no new request, carries out the import that was put off.
    const std::string message = start();
    EXPECT_EQ(message, moved("EU", 1, backupNamed("before-move-from-eu")));
  }
  EXPECT_EQ(slurp(user("b.txt")), "b");
}

// Each row arranges one situation on top of a finished first start and says whether needsWork
// should see work in it. A false answer matters as much as a true one, because it lets a host go
// on without running the start.
TEST_F(Startup, NeedsWorkCases) {
  struct Case {
    const char* what;
    // A plain function pointer takes lambdas without captures, so a row can reach nothing but the
    // folders it is given and can't touch the fixture's own by mistake.
    void (*arrange)(const Places&);
    bool expect;
  };
  // The rows show that names alone don't decide. An empty journal.txt is work, but one holding
  // someone's notes isn't, and neither is a folder of that name. Requests cut off as .part count,
  // while a cut-off backup doesn't. Anything at the staging folder's place counts, even a file or
  // a link that leads nowhere.
  const std::vector<Case> cases = {
      {"nothing at all", [](const Places&) {}, false},
      {"a new install, before its first start",
       [](const Places& at) { fs::remove(at.stateDir + kFirstStartMarker); }, false},
      {"a new install with an empty user folder",
       [](const Places& at) {
         fs::remove(at.stateDir + kFirstStartMarker);
         makeDirs(at.userDir);
       },
       false},
      {"journal",
       [](const Places& at) { put(at.stateDir + "/journal.txt", "quillory-journal 2\ncommit\n"); },
       true},
      {"unfinished journal too", [](const Places& at) { put(at.stateDir + "/journal.txt", ""); },
       true},
      {"a file of someone else's named like the journal",
       [](const Places& at) { put(at.stateDir + "/journal.txt", "my own notes\n"); }, false},
      {"a restore request cut off as it was written",
       [](const Places& at) { put(at.stateDir + "/restore.txt.part", "quillory-b"); }, true},
      {"an import request cut off as it was written",
       [](const Places& at) { put(at.stateDir + "/import.txt.part", "from e"); }, true},
      {"a file of someone else's named like an import request",
       [](const Places& at) { put(at.stateDir + "/import.txt", "groceries\n"); }, false},
      {"restore request", [](const Places& at) { put(at.stateDir + "/restore.txt", "x.zip"); },
       true},
      {"import request", [](const Places& at) { put(at.stateDir + "/import.txt", "from eu\n"); },
       true},
      {"staging folder", [](const Places& at) { makeDirs(at.stagingDir); }, true},
      {"staging is a file", [](const Places& at) { put(at.stagingDir, "x"); }, true},
      {"staging is a dangling link",
       [](const Places& at) { EXPECT_EQ(::symlink("/no/such/place", at.stagingDir.c_str()), 0); },
       true},
      {"journal is a folder", [](const Places& at) { makeDirs(at.stateDir + "/journal.txt"); },
       false},
      {"user files, no marker",
       [](const Places& at) {
         fs::remove(at.stateDir + kFirstStartMarker);
         put(at.userDir + "/a.txt", "a");
       },
       true},
      {"only skipped user files, no marker",
       [](const Places& at) {
         // Without the marker, user files would be work. The cache folder is left out of backups,
         // so a user folder holding nothing else counts as empty.
         fs::remove(at.stateDir + kFirstStartMarker);
         put(at.userDir + "/cache/x", "a");
       },
       false},
      {"only a cut-off backup",
       [](const Places& at) { put(at.backupDir + "/quillory-backup-x.zip.part", "x"); }, false},
      {"a part file that isn't a backup's",
       [](const Places& at) { put(at.backupDir + "/notes.zip.part", "x"); }, false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row gets folders of its own, row0, row1 and so on, so nothing that one row leaves
    // behind can change the answer for the next.
    const std::string root = tmp.path() + "/row" + std::to_string(row++);
    makeDirs(root);
    const Places at = placesBelow(root);
    // The first start is done unless a row says otherwise.
    put(at.stateDir + kFirstStartMarker, "done");
    c.arrange(at);
    EXPECT_EQ(needsWork(at), c.expect);
    // With the first start done, user files alone are no work.
    if (std::string(c.what) == "user files, no marker") {
      // The same folder is asked twice: true without the marker, false with it. So it is the
      // missing marker, not the files themselves, that makes the work.
      put(at.stateDir + kFirstStartMarker, "done");
      EXPECT_FALSE(needsWork(at));
    }
  }
}

TEST_F(Startup, NeedsWorkChangesNothing) {
  mine("a.txt", "a");
  staged("b.txt", "b");
  requestImportText("from eu\nuse mine\nfiles 1\n");
  // The snapshot takes in the whole test folder, not just the user's files, so a marker, a log or
  // a removed request would show up too.
  const auto before = snapshot(tmp.path());
  EXPECT_TRUE(needsWork(p));
  EXPECT_EQ(snapshot(tmp.path()), before);
}

// ---- A kill part way through an import or a restore ------------------------------

TEST_F(Startup, KilledBeforeTheImportRequestWasRemoved) {
  // The request and the staged files are both still there, so the next start does the import from
  // the beginning, with a new backup of its own.
  firstStartDone();
  mine("a.txt", "a");
  staged("a.txt", "moved a");
  requestImportText("from eu\nuse moved\nfiles 1\n");
  // The first try's backup was cut off as it was written.
  put(p.backupDir + "/quillory-backup-20260101-120000-before-move-from-eu.zip.part", "cut off");
  {
    const std::string message = start();
    EXPECT_EQ(message, moved("EU", 1, backupNamed("before-move-from-eu")));
  }
  EXPECT_EQ(slurp(user("a.txt")), "moved a");
  // One file is left: the new before-move backup. The part file from the first try is gone, and a
  // second try doesn't pile up backups.
  EXPECT_EQ(regularFilesIn(p.backupDir).size(), 1u);
}

// Without a request the staged files have no claim to be put in place. The next start throws them
// away, where importing them could overwrite files the user has changed since.
TEST_F(Startup, KilledAfterTheImportRequestWasRemoved) {
  firstStartDone();
  mine("a.txt", "a");
  staged("a.txt", "moved a");
  // A finished backup from before the kill may be the last copy of the user's files, so tidying up
  // must leave it.
  put(p.backupDir + "/quillory-backup-20260101-120000-before-move-from-eu.zip", "finished earlier");
  put(p.backupDir + "/quillory-backup-20260101-120000-moved-from-eu.zip.part", "cut off");
  const auto before = snapshot(p.userDir);
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  EXPECT_EQ(start(), "");
  EXPECT_EQ(out,
            "[appdata] a backup cut off part way dropped: "
            "quillory-backup-20260101-120000-moved-from-eu.zip.part\n");
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_EQ(regularFilesIn(p.backupDir),
            std::vector<std::string>{"quillory-backup-20260101-120000-before-move-from-eu.zip"});
}

TEST_F(Startup, KilledAfterTheImportJournalWasWritten) {
  firstStartDone();
  mine("a.txt", "moved a");  // made before the kill
  staged("b.txt", "moved b");
  // The path comes from importedMarker instead of being written out, so the journal below names
  // the same file that the import would use.
  const std::string marker = importedMarker(p, "eu");
  // The first M line has no source any more, because its move was made before the kill. Replaying
  // must take that as done and go on, which is why the log counts 1 file. The K lines give a path,
  // a tab and the text to be written there.
  put(p.stateDir + "/journal.txt",
      "quillory-journal 1\n"
      "M " +
          p.stagingDir + "/a.txt\t" + user("a.txt") + "\n" + "M " + p.stagingDir + "/b.txt\t" +
          user("b.txt") + "\n" + "K " + marker + "\t1700000000 2\n" + "K " + p.releaseFile +
          "\teu\n" + "commit\n");
  EXPECT_EQ(start(), "");
  EXPECT_EQ(out, "[appdata] journal done: 1 files put in place\n");
  EXPECT_EQ(snapshot(p.userDir), (Files{{"a.txt", "moved a"}, {"b.txt", "moved b"}}));
  // The text after the tab lands in the file as it stands, without the journal's line break.
  EXPECT_EQ(slurp(marker), "1700000000 2");
  EXPECT_EQ(slurp(p.releaseFile), "eu");
  EXPECT_FALSE(exists(p.stagingDir));
}

// Files half unpacked for a restore sit in a folder of their own inside the staging folder. With
// no request and no journal nothing was applied yet, so they are dropped and the user's files stay
// as they were.
TEST_F(Startup, KilledWhileARestoreUnpacked) {
  firstStartDone();
  mine("a.txt", "a");
  put(p.stagingDir + "/.quillory-restore/a.txt", "from the backup");
  const auto before = snapshot(p.userDir);
  EXPECT_EQ(start(), "");
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_FALSE(exists(p.stagingDir));
}

// A start killed (SIGKILL, in a child process) while the backup that comes
// before a change is being written: the request must still be there for the
// next start, which carries it out.
class KilledDuringTheFirstBackup : public Startup {
 protected:
  // Runs atStart in a child that dies as soon as a backup ".zip.part" shows.
  void startKilledInBackup() {
    // Text still in the buffer would be copied into the child by fork and could then be printed
    // twice.
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string backups = p.backupDir;
      // The thread has to be started in the child, since fork carries over just the thread that
      // calls it. It takes its own copy of the path because it runs detached.
      std::thread watch([backups] {
        for (;;) {
          std::error_code ec;
          // The backup folder may not exist yet, or may change while it is listed. The error_code
          // forms turn that into another round of the outer loop where the others would throw.
          for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
            // SIGKILL ends the whole process at once: no destructors, no flushing and no tidying
            // up, just as when the system kills an app.
            if (endsWith(it->path().filename().string(), ".zip.part")) ::kill(::getpid(), SIGKILL);
          }
        }
      });
      watch.detach();
      atStart(p);
      // Reached if the backup was finished before the watcher saw it. _exit keeps the child from
      // going on into the parent's tests and exit handlers, and the parent then fails on
      // WIFSIGNALED below.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the start ended before its backup could be cut off";
  }
  // Large enough that the backup is still being written when the watcher looks.
  void bigSave() { mine("big.bin", std::string(48u << 20, 'b')); }
};

TEST_F(KilledDuringTheFirstBackup, TheImportIsCarriedOutAtTheNextStart) {
  firstStartDone();
  bigSave();
  mine("a.txt", "a");
  staged("a.txt", "moved a");
  requestImportText("from eu\nuse moved\nfiles 1\n");
  startKilledInBackup();
  // The backup comes before any change, so a kill during it must leave the user's file with its
  // old text.
  EXPECT_EQ(slurp(user("a.txt")), "a");
  EXPECT_TRUE(exists(p.stateDir + "/import.txt"));
  EXPECT_TRUE(needsWork(p));
  const std::string message = start();
  EXPECT_EQ(message, moved("EU", 1, backupNamed("before-move-from-eu")));
  EXPECT_EQ(slurp(user("a.txt")), "moved a");
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  // The request was used up by the start before, so one more start has nothing to do or to say.
  EXPECT_EQ(start(), "");
}

TEST_F(KilledDuringTheFirstBackup, TheRestoreIsCarriedOutAtTheNextStart) {
  firstStartDone();
  mine("a.txt", "backed-up a");
  std::string err;
  // Made before bigSave, so the backup to be restored holds a.txt without the big file. The big
  // file is there to slow down the before-restore backup, which is the one that gets cut off.
  const std::string name = backup(p, "manual", err);
  ASSERT_FALSE(name.empty()) << err;
  bigSave();
  mine("a.txt", "changed a");
  put(p.stateDir + "/restore.txt", name);
  startKilledInBackup();
  EXPECT_EQ(slurp(user("a.txt")), "changed a");
  EXPECT_TRUE(exists(p.stateDir + "/restore.txt"));
  const std::string message = start();
  EXPECT_EQ(message, "Restored the backup from " + backupLabel(name) +
                         ". What was there before is in " + backupNamed("before-restore") + ".");
  EXPECT_EQ(slurp(user("a.txt")), "backed-up a");
  EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
}

// Killed after the import's journal was on disk, before the start removed
// the request: the journal removes it, so the import isn't tried again over
// the files it already brought in.
TEST_F(Startup, KilledAfterTheJournalBeforeTheRequestWent) {
  firstStartDone();
  mine("a.txt", "a");
  staged("b.txt", "moved b");
  // same.txt is alike on both sides, so the import has no need to move it and the journal below
  // doesn't name it. It stays behind in the staging folder, where a repeated import would find it.
  staged("same.txt", "same");
  mine("same.txt", "same");
  requestImportText("from eu\nuse mine\nfiles 2\n");
  // The R line puts the removal of the request into the same journal as the moves. Once the
  // journal is finished, the request is gone too, whichever side of the removal the kill fell on.
  put(p.stateDir + "/journal.txt", "quillory-journal 1\nM " + p.stagingDir + "/b.txt\t" +
                                       user("b.txt") + "\nR import.txt\ncommit\n");
  EXPECT_EQ(start(), "");
  EXPECT_EQ(slurp(user("b.txt")), "moved b");
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  EXPECT_FALSE(exists(p.stagingDir));
  // An import makes its backup before it changes anything, so a backup folder that was never
  // created proves that it didn't run again.
  EXPECT_FALSE(exists(p.backupDir)) << "the import ran again";
}

// ---- One operation at a time --------------------------------------------------

// While another process works on the same folders, every operation that
// would change them is turned away at once with the same true reason, and
// changes nothing; once it is done, the same calls work.
TEST_F(Startup, ASecondProcessIsTurnedAwayAndChangesNothing) {
  firstStartDone();
  mine("a.txt", "a");
  std::string err;
  // The backup and the move archive are made before the other process takes the lock, because the
  // calls below need real ones: a refusal must come from the lock and not from a missing file.
  const std::string existing = backup(p, "manual", err);
  ASSERT_FALSE(existing.empty()) << err;
  const std::string moveFile = tmp / "move.zip";
  put(tmp / "old/a.txt", "moved a");
  ASSERT_TRUE(writeMoveArchive(tmp / "old", "eu", moveFile, nullptr, err)) << err;
  put(p.stagingDir + "/.quillory-staged.txt", "from eu\nfiles 1\n");
  staged("waiting.txt", "staged earlier");
  requestImportText("from eu\nuse moved\nfiles 1\n");
  // Taken once everything is arranged and before the lock is held, so it covers the staged files,
  // both archives and the waiting request.
  const auto before = snapshot(tmp.path());

  // The other process: holds the lock until the pipe closes.
  int toChild[2];
  // Two pipes for two directions: the child reports on this one that it has the lock, and waits on
  // the other until it may go.
  int fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must close its own copy of the writing end. A pipe reports its end once no writer
    // is left, so with this copy open the read below would wait for ever.
    close(toChild[1]);
    close(fromChild[0]);
    const WorkLock lock(p);
    const char held = lock.held() ? 'y' : 'n';
    if (write(fromChild[1], &held, 1) != 1) _exit(2);
    char wait;
    // Nothing is ever sent here. read returns 0 when the parent closes its end, and that is the
    // sign to let go of the lock.
    while (read(toChild[0], &wait, 1) > 0) {
    }
    // _exit runs no destructors, so it is the end of the process that frees the lock here, as it
    // would be after a crash.
    _exit(0);
  }
  close(toChild[0]);
  close(fromChild[1]);
  char held = 0;
  // Waiting for this byte makes sure the lock is held before the calls below begin, with no need
  // to guess a delay.
  ASSERT_EQ(read(fromChild[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');

  const std::string busy = "another Quillory operation is working on these folders";
  EXPECT_EQ(start(),
            "Another Quillory operation is working on these folders; nothing was changed. "
            "The start-up work is tried again at the next start.");
  Staged record;
  // Emptied before each call, so a text left by the previous one can't pass for this one's answer.
  err.clear();
  EXPECT_FALSE(stageImport(p, moveFile, record, err));
  EXPECT_EQ(err, busy);
  err.clear();
  // Filled in by hand to match what was staged above, since stageImport was just turned away and
  // gave no record to pass on.
  Staged waiting;
  waiting.code = "eu";
  waiting.fileCount = 1;
  EXPECT_FALSE(requestImport(p, waiting, false, err));
  EXPECT_EQ(err, busy);
  err.clear();
  EXPECT_FALSE(requestRestore(p, existing, err));
  EXPECT_EQ(err, busy);
  err.clear();
  EXPECT_EQ(backup(p, "manual", err), "");
  EXPECT_EQ(err, busy);
  // This form returns nothing, so it is the snapshot below that shows the staging folder was left
  // alone.
  dropStaging(p);
  EXPECT_TRUE(needsWork(p));  // asking changes nothing, so it needs no lock
  EXPECT_EQ(snapshot(tmp.path()), before);

  close(toChild[1]);
  int status = 0;
  // Waiting for the child's end, not just closing the pipe, makes sure the lock is free before the
  // next start asks for it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string message = start();
  // The request and the staged files from before the refusal are still good: the import goes
  // through without being asked for again.
  EXPECT_EQ(message, moved("EU", 1, backupNamed("before-move-from-eu")));
  EXPECT_EQ(slurp(user("waiting.txt")), "staged earlier");
}

// A second thread of the same process is another operation too; a backup the
// start-up work makes itself shares the start's lock.
TEST_F(Startup, AnotherThreadIsTurnedAwayButNestedWorkIsNot) {
  mine("a.txt", "a");
  // holding tells this thread that the lock is taken, and release tells the other to give it up.
  // Both are atomic because two threads read and write them without a mutex.
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::thread other([&] {
    const WorkLock lock(p);
    holding = lock.held();
    while (!release) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();
  std::string err;
  EXPECT_EQ(backup(p, "manual", err), "");
  EXPECT_EQ(err, "another Quillory operation is working on these folders");
  // Has to come before join, which would otherwise wait for a thread that is itself waiting for
  // this flag.
  release = true;
  other.join();
  // The start holds the lock while it makes its first backup. Were that backup refused like the
  // one above, the message would say so and no marker would be written.
  EXPECT_EQ(start(), "");
  EXPECT_TRUE(endsWith(slurp(p.stateDir + kFirstStartMarker), "-before-0.7.0.zip"));
}

// ---- The whole journey ---------------------------------------------------------------

TEST_F(Startup, ExportImportAndRestoreEndToEnd) {
  // The old edition's folder.
  const std::string old = tmp / "OldApp/Documents/Saves";
  put(old + "/card/slot-a.gci", card('o'));
  put(old + "/settings.txt", "# old edition\nvolume=7\n");
  put(old + "/notes.txt", "shared notes, the old edition's");
  put(old + "/only-old.txt", "only in the old edition");
  // Two kinds of path: one below the old app's home and one outside it. The import takes over the
  // second and counts the first as left behind.
  put(old + "/library.txt", "~/Documents/disc.iso\n/var/Discs/shared.iso\n");
  put(old + "/cache/shader.bin", "never moved");
  put(old + "/games/disc.iso", "never moved");
  const std::string moveFile = tmp / "quillory-move-from-jp.zip";
  std::int32_t count = 0;
  std::string err;
  ASSERT_TRUE(writeMoveArchive(old, "jp", moveFile, &count, err)) << err;
  // The five are the card file, settings.txt, notes.txt, only-old.txt and library.txt. What lies
  // under cache and games is left out.
  EXPECT_EQ(count, 5);
  if (appdata_test::haveTool("unzip")) {
    std::string output;
    EXPECT_EQ(appdata_test::run("unzip -tq " + appdata_test::shellQuote(moveFile), &output), 0)
        << output;
  }

  // The unified app's own folder, and its first start.
  mine("settings.txt", "volume=2\n");
  mine("notes.txt", "shared notes, this app's");
  mine("only-new.txt", "only here");
  // library.txt exists on both sides with different text, yet it is no conflict below, because the
  // import merges the two lists.
  mine("library.txt", "/var/Discs/own.iso\n");
  EXPECT_EQ(start(), "");
  const std::string firstStart = backupNamed("before-0.7.0");
  // Taken before the import, this is what both the first start's backup and the before-move backup
  // must hold.
  const auto original = snapshot(p.userDir);

  // Stage and request with "mine".
  Staged staged;
  ASSERT_TRUE(stageImport(p, moveFile, staged, err)) << err;
  EXPECT_EQ(staged.code, "jp");
  EXPECT_EQ(staged.fileCount, 5);
  // Only files that both sides have with different text, and that aren't merged, are conflicts.
  // only-old.txt and the card file have no counterpart here.
  EXPECT_EQ(staged.conflicts, (std::vector<std::string>{"notes.txt", "settings.txt"}));
  ASSERT_TRUE(requestImport(p, staged, false, err)) << err;
  EXPECT_TRUE(needsWork(p));

  const std::string message = start();
  const std::string before = backupNamed("before-move-from-jp");
  const std::string setAside = backupNamed("moved-from-jp");
  EXPECT_EQ(message, moved("JP", 5, before));
  // The one left behind is ~/Documents/disc.iso. The other disc, /var/Discs/shared.iso, shows up
  // in the merged library.txt after this app's own entry.
  EXPECT_EQ(discsLeftBehind(), 1);
  EXPECT_EQ(snapshot(p.userDir),
            (Files{{"card/slot-a.gci", card('o')},
                   {"library.txt", "/var/Discs/own.iso\n/var/Discs/shared.iso\n"},
                   {"notes.txt", "shared notes, this app's"},
                   {"only-new.txt", "only here"},
                   {"only-old.txt", "only in the old edition"},
                   {"settings.txt", "volume=2\n"}}));
  EXPECT_EQ(zipFiles(p.backupDir + "/" + before), asBackup("before-move-from-jp", original));
  // With "mine" the old edition's versions of the two conflicting files aren't lost: they go into
  // a zip of their own. Files that were imported or merged aren't repeated in it.
  EXPECT_EQ(zipFiles(p.backupDir + "/" + setAside),
            (Files{{"quillory-backup.txt", kMovedReadme},
                   {"Saves/notes.txt", "shared notes, the old edition's"},
                   {"Saves/settings.txt", "# old edition\nvolume=7\n"}}));
  EXPECT_EQ(zipFiles(p.backupDir + "/" + firstStart), asBackup("before-0.7.0", original));
  if (appdata_test::haveTool("unzip")) {
    for (const auto& zip : {before, setAside}) {
      std::string output;
      EXPECT_EQ(appdata_test::run("unzip -tq " + appdata_test::shellQuote(p.backupDir + "/" + zip),
                                  &output),
                0)
          << output;
    }
  }
  EXPECT_EQ(slurp(p.releaseFile), "jp");
  EXPECT_TRUE(exists(importedMarker(p, "jp")));
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_FALSE(needsWork(p));

  // Restore the backup made before the move.
  ASSERT_TRUE(requestRestore(p, before, err)) << err;
  // Taken after the request and before the start, so the safety backup can be compared with
  // exactly what the restore found.
  const auto afterImport = snapshot(p.userDir);
  const std::string restoredMessage = start();
  const std::string safety = backupNamed("before-restore");
  EXPECT_EQ(restoredMessage, "Restored the backup from " + backupLabel(before) +
                                 ". What was there before is in " + safety + ".");
  // A restore adds and replaces; the imported files the backup lacks stay.
  EXPECT_EQ(snapshot(p.userDir), (Files{{"card/slot-a.gci", card('o')},
                                        {"library.txt", "/var/Discs/own.iso\n"},
                                        {"notes.txt", "shared notes, this app's"},
                                        {"only-new.txt", "only here"},
                                        {"only-old.txt", "only in the old edition"},
                                        {"settings.txt", "volume=2\n"}}));
  // The safety backup holds the state after the import, with the merged library.txt, so the
  // restore can itself be undone.
  EXPECT_EQ(zipFiles(p.backupDir + "/" + safety), asBackup("before-restore", afterImport));
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_FALSE(needsWork(p));
  // The old edition's folder was only read.
  EXPECT_EQ(slurp(old + "/settings.txt"), "# old edition\nvolume=7\n");
}

// ---- Every file accounted for, and places that overlap ------------------------

TEST_F(Startup, FirstStartBackupWaitsForAFolderItCantRead) {
  mine("saves/locked/slot1.dat", "only file, out of reach");
  // The file is put in place first: once the folder is locked away, an unprivileged process
  // couldn't write into it.
  appdata_test::handOver(tmp.path());
  appdata_test::lockAway(user("saves/locked"));
  EXPECT_TRUE(needsWork(p));
  // Permission bits don't hold back root, so the start runs as an unprivileged user. The sentence
  // names the folder and leaves out the advice to free some space, which wouldn't help here.
  EXPECT_EQ(startAsUnprivileged(p),
            "Quillory couldn't back up your saves before the update: couldn't read the folder "
            "saves/locked (permission denied). Nothing was changed; it tries again at the next "
            "start.");
  // Not "nothing to back up": the marker waits for a backup that holds it.
  EXPECT_FALSE(exists(p.stateDir + kFirstStartMarker));
  // No backup without the unreadable file is left either, since it could be taken for a full one.
  EXPECT_TRUE(regularFilesIn(p.backupDir).empty());
}

// The user folder itself can't be read (on a phone: a start before the first
// unlock): not a new install. The backup is made once it can be read.
TEST_F(Startup, FirstStartBackupWaitsForAUserFolderItCantRead) {
  mine("saves/slot1.dat", "a save");
  appdata_test::handOver(tmp.path());
  appdata_test::lockAway(p.userDir);
  EXPECT_EQ(startAsUnprivileged(p),
            "Quillory couldn't back up your saves before the update: couldn't read the folder " +
                p.userDir +
                " (permission denied). Nothing was changed; it tries again at the next start.");
  EXPECT_FALSE(exists(p.stateDir + kFirstStartMarker));
  EXPECT_TRUE(needsWork(p));

  // Once the folder can be read again, an ordinary start makes the backup with no other help: the
  // missing marker was all it needed to remember.
  fs::permissions(p.userDir, fs::perms::owner_all);
  EXPECT_EQ(start(), "");
  const std::string made = backupNamed("before-0.7.0");
  EXPECT_EQ(slurp(p.stateDir + kFirstStartMarker), made);
  EXPECT_EQ(zipFiles(p.backupDir + "/" + made),
            asBackup("before-0.7.0", {{"saves/slot1.dat", "a save"}}));
  // A user folder that isn't there at all is a new install.
  fs::remove_all(tmp.path());
  EXPECT_EQ(start(), "");
  EXPECT_EQ(slurp(p.stateDir + kFirstStartMarker), "nothing to back up (a new install)");
}

// Places whose folders overlap are refused by every operation before it
// touches anything.
TEST_F(Startup, OverlappingPlacesAreRefused) {
  struct Case {
    const char* what;
    void (*shape)(Places&, const std::string& root);
    // The test folder's path isn't known when the table is written, so {root} stands in for it and
    // is replaced in each row.
    std::string reason;  // with {root} for the test folder
  };
  const std::vector<Case> cases = {
      {"staging is the user folder",
       [](Places& q, const std::string&) { q.stagingDir = q.userDir; },
       "the staging folder {root}/Saves is the user folder {root}/Saves"},
      {"staging holds everything", [](Places& q, const std::string& r) { q.stagingDir = r; },
       "the user folder {root}/Saves is inside the staging folder {root}"},
      {"staging inside the user folder",
       [](Places& q, const std::string&) { q.stagingDir = q.userDir + "/tmp"; },
       "the staging folder {root}/Saves/tmp is inside the user folder {root}/Saves"},
      {"staging named with a dot",
       [](Places& q, const std::string& r) { q.stagingDir = r + "/Saves/."; },
       "the staging folder {root}/Saves/. is the user folder {root}/Saves"},
      {"staging is a link to the user folder",
       [](Places& q, const std::string& r) {
         // The two paths differ as text and meet only through the link, so comparing strings
         // wouldn't find this overlap. The link can be made because the user folder is filled
         // before shape runs.
         fs::create_symlink(q.userDir, r + "/to-saves");
         q.stagingDir = r + "/to-saves";
       },
       "the staging folder {root}/to-saves is the user folder {root}/Saves"},
      {"backup folder inside the user folder",
       [](Places& q, const std::string&) { q.backupDir = q.userDir + "/Backups"; },
       "the backup folder {root}/Saves/Backups is inside the user folder {root}/Saves"},
      {"state folder is the backup folder",
       [](Places& q, const std::string&) { q.stateDir = q.backupDir; },
       "the state folder {root}/Backups is the backup folder {root}/Backups"},
      {"release file in the staging folder",
       [](Places& q, const std::string&) { q.releaseFile = q.stagingDir + "/release.txt"; },
       "the release file {root}/Staging/release.txt is inside the staging folder {root}/Staging"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = tmp.path() + "/row" + std::to_string(row++);
    Places q = placesBelow(root);
    // All folders are filled while they are still apart, and shape then bends the layout. So there
    // is a save, a staged file, a backup and a request that a wrong step could damage.
    put(q.userDir + "/saves/slot1.dat", "mine");
    stageByHand(q.stagingDir, "saves/slot1.dat", "staged");
    put(q.backupDir + "/quillory-backup-20260101-000000-before-0.7.0.zip", "zip");
    put(q.stateDir + "/import.txt", "from jp\nuse moved\nfiles 1\n");
    c.shape(q, root);
    std::string reason = c.reason;
    // Replaces every {root}, which most reasons hold twice; 6 is the placeholder's length. The
    // loop ends because the path put in doesn't contain the placeholder itself.
    for (std::size_t at; (at = reason.find("{root}")) != std::string::npos;)
      reason.replace(at, 6, root);
    // Has to come after shape, which in one row adds a link to the folder.
    const auto before = snapshot(root);

    std::string message;
    const std::string log = stdoutOf([&] {
      message = atStart(q);
      dropStaging(q);
      // The list is empty although a backup was put in place above: even an operation that just
      // reads is refused.
      EXPECT_EQ(listBackups(q), "");
    });
    EXPECT_EQ(message,
              "Nothing was changed: " + reason + ", and Quillory's folders must not overlap.");
    // A refusal doesn't use up the work. It still waits for a start with folders that lie apart.
    EXPECT_TRUE(needsWork(q));
    std::string err;
    EXPECT_EQ(backup(q, "manual", err), "");
    EXPECT_EQ(err, reason);
    Staged staged;
    err.clear();
    // This archive doesn't exist, so getting the overlap as the reason shows that the places are
    // checked before the file is opened.
    EXPECT_FALSE(stageImport(q, root + "/no-move.zip", staged, err));
    EXPECT_EQ(err, reason);
    err.clear();
    // The record is still empty, and again the overlap is what gets reported, not the record.
    EXPECT_FALSE(requestImport(q, staged, true, err));
    EXPECT_EQ(err, reason);
    err.clear();
    EXPECT_FALSE(requestRestore(q, "quillory-backup-20260101-000000-before-0.7.0.zip", err));
    EXPECT_EQ(err, reason);
    // As data: every one refused, changing nothing, for the overlap.
    std::vector<Outcome> outcomes(5);
    StartOutcome started;
    stdoutOf([&] {
      EXPECT_FALSE(atStart(q, started));
      EXPECT_EQ(backup(q, "manual", outcomes[0]), "");
      EXPECT_FALSE(stageImport(q, root + "/no-move.zip", staged, outcomes[1]));
      EXPECT_FALSE(requestImport(q, staged, true, outcomes[2]));
      EXPECT_FALSE(
          requestRestore(q, "quillory-backup-20260101-000000-before-0.7.0.zip", outcomes[3]));
      EXPECT_FALSE(dropStaging(q, outcomes[4]));
    });
    // Stops the test if the count is wrong, because the next lines read the first outcome.
    ASSERT_EQ(started.outcomes.size(), 1u);
    EXPECT_EQ(started.outcomes[0].kind, Kind::refused);
    EXPECT_EQ(started.outcomes[0].reason.cause()->text(), reason);
    for (const Outcome& outcome : outcomes) {
      EXPECT_EQ(outcome.kind, Kind::refused);
      EXPECT_EQ(outcome.changed, Changed::nothing);
      EXPECT_EQ(outcome.sentence(), reason);
    }
    // Compared after both rounds, the one with texts and the one with outcomes, so it covers every
    // call made in this row.
    EXPECT_EQ(snapshot(root), before);
    // The form of dropStaging without an outcome has no other way to tell its caller, so the
    // reason must be in the log.
    EXPECT_NE(log.find("[appdata] the staging folder stays: " + reason + "\n"), std::string::npos)
        << log;
  }
}

TEST_F(Startup, PlacesApartAreNoOverlap) {
  EXPECT_EQ(overlappingPlaces(p), "");
  Places q = p;
  q.stagingDir = tmp / "Saves-staging";  // a common prefix of names is no overlap
  // The path passes through State but ends beside it. The dots have to be resolved first, or
  // Backups would look as if it were inside the state folder.
  q.backupDir = tmp / "State/../Backups";
  EXPECT_EQ(overlappingPlaces(q), "");
  // With no release file named there is nothing to compare, and an empty path mustn't be taken for
  // a place that overlaps.
  q.releaseFile.clear();
  EXPECT_EQ(overlappingPlaces(q), "");
}

}  // namespace
}  // namespace appdata
