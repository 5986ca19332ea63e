// SPDX-License-Identifier: MIT
// Carrying out an import at the start: what comes in, what stays and is set
// aside, the disc list, the release file, and every way it stops.
//
// Contents:
//   Carrying out an import    what comes in, stays or is set aside; every
//                             way it stops
//   The library list          filtered and merged disc lists
//   The release file          which code is written where
//   Every file accounted for  folders that can't be read, a file too large
//                             for the backup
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

#include "foundations/platform.h"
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

// ---- Carrying out an import -------------------------------------------------

TEST_F(Startup, ImportDecisions) {
  // What becomes of the staged file: it lands in the user folder, it isn't needed because the same
  // bytes are already there, or it goes into a second zip while the user's file stays. Inside this
  // test the name hides appdata's own Outcome.
  enum Outcome { kBroughtIn, kLeftAlone, kSetAside };
  struct Case {
    const char* what;
    bool userHasIt;
    std::string userContent, stagedContent;
    // Decides whether the request gets a "C file.dat" line, the mark of a file that already
    // differed at staging.
    bool conflict;
    std::string choice;
    Outcome outcome;
  };
  // The outcome follows from the choice and from what both files hold at the start, not from the
  // conflict mark: "mine" over differing files sets the moved one aside with or without a C line,
  // and equal files are left alone under either choice.
  const std::vector<Case> cases = {
      {"new file", false, "", "moved", false, "mine", kBroughtIn},
      {"identical", true, "same", "same", false, "mine", kLeftAlone},
      // "Mine" is decided when the import is carried out: a file of this
      // app's that differs then is kept, whatever differed at staging.
      {"differs now, not at staging, keep mine", true, "mine", "moved", false, "mine", kSetAside},
      {"differs now, not at staging, use moved", true, "mine", "moved", false, "moved", kBroughtIn},
      {"conflict, keep mine", true, "mine", "moved", true, "mine", kSetAside},
      {"conflict, use moved", true, "mine", "moved", true, "moved", kBroughtIn},
      {"conflict, \"Moved\" is not \"moved\"", true, "mine", "moved", true, "Moved", kSetAside},
      {"conflict, no choice line", true, "mine", "moved", true, "", kSetAside},
      {"conflict, use moved, identical by now", true, "same", "same", true, "moved", kLeftAlone},
      {"conflict, keep mine, identical by now", true, "same", "same", true, "mine", kLeftAlone},
      {"conflict, keep mine, gone from here by now", false, "", "moved", true, "mine", kBroughtIn},
  };
  // Each row gets its own set of folders, so the backups counted below can't include those of an
  // earlier row.
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Places at = placesBelow(tmp.path() + "/row" + std::to_string(row++));
    put(at.stateDir + kFirstStartMarker, "made earlier");
    put(at.userDir + "/other.txt", "other");
    const std::string userPath = at.userDir + "/file.dat";
    if (c.userHasIt) put(userPath, c.userContent);
    stageByHand(at.stagingDir, "file.dat", c.stagedContent);
    // For "conflict, use moved" this writes "from eu", "use moved", "files 1" and "C file.dat",
    // one to a line. A row without a choice has no "use" line at all, and its expected outcome is
    // that of "mine".
    put(at.stateDir + "/import.txt", "from eu\n" +
                                         (c.choice.empty() ? "" : "use " + c.choice + "\n") +
                                         "files 1\n" + (c.conflict ? "C file.dat\n" : ""));
    // The inode is noted before the start because equal bytes can't show whether a file was
    // rewritten: a copy renamed over it would read the same but have another inode.
    struct stat before {};
    const bool hadInode = ::stat(userPath.c_str(), &before) == 0;
    // Must be taken before atStart runs: it is both what the first backup should hold and, where
    // the moved file is set aside, what the user folder should still hold afterwards.
    const auto userBefore = snapshot(at.userDir);

    std::string message;
    stdoutOf([&] { message = atStart(at); });
    const auto backups = regularFilesIn(at.backupDir);
    // Stops the test here if no backup was made, since front() on an empty vector is undefined.
    ASSERT_FALSE(backups.empty());
    const std::string first = backups.front();
    EXPECT_TRUE(endsWith(first, "-before-move-from-eu.zip")) << first;
    // The count is 1 in each row, also where the staged file was left alone or set aside: it tells
    // how many files the move had, not how many were put in place.
    EXPECT_EQ(message, moved("EU", 1, first));
    EXPECT_EQ(zipFiles(at.backupDir + "/" + first), asBackup("before-move-from-eu", userBefore));

    switch (c.outcome) {
      case kBroughtIn:
        EXPECT_EQ(slurp(userPath), c.stagedContent);
        EXPECT_EQ(backups.size(), 1u);
        break;
      case kLeftAlone: {
        EXPECT_EQ(slurp(userPath), c.userContent);
        struct stat after {};
        ASSERT_TRUE(hadInode);
        ASSERT_EQ(::stat(userPath.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the user's own file stays in place";
        EXPECT_EQ(backups.size(), 1u);
        break;
      }
      // Keeping the user's file must not lose the moved one, so a second zip holds it below Saves/
      // next to a readme, and the user folder is unchanged as a whole.
      case kSetAside:
        EXPECT_EQ(snapshot(at.userDir), userBefore);
        ASSERT_EQ(backups.size(), 2u);
        EXPECT_TRUE(endsWith(backups[1], "-moved-from-eu.zip")) << backups[1];
        EXPECT_EQ(
            zipFiles(at.backupDir + "/" + backups[1]),
            (Files{{"quillory-backup.txt", kMovedReadme}, {"Saves/file.dat", c.stagedContent}}));
        break;
    }
    EXPECT_EQ(slurp(at.userDir + "/other.txt"), "other");
    // Whatever was decided for the file, the staged files, the request and the journal are all
    // gone at the end, so a later start finds nothing to carry out twice.
    EXPECT_FALSE(exists(at.stagingDir));
    EXPECT_FALSE(exists(at.stateDir + "/import.txt"));
    EXPECT_FALSE(exists(at.stateDir + "/journal.txt"));
  }
}

// One file for each way a move can go: same.gci is identical, a.txt and b.txt differ and are kept
// as "mine", deep/new.gci is new. That makes four files, of which one is put in place and two are
// set aside; the one below cache/ isn't counted.
TEST_F(Startup, ImportOfManyFilesMarkerAndLog) {
  firstStartDone();
  mine("same.gci", card('s'));
  mine("a.txt", "mine a");
  mine("b.txt", "mine b");
  staged("same.gci", card('s'));
  staged("a.txt", "moved a");
  staged("b.txt", "moved b");
  staged("deep/new.gci", card('n'));
  staged("cache/skipped.bin", "caches never travel");
  // The lines are shuffled on purpose, with a C line on either side of "from" and "use": the
  // request has to be read the same in any order.
  requestImportText("files 4\nC b.txt\nfrom jp\nuse mine\nC a.txt\n");
  // Clock readings on both sides of the start bracket the time in the marker, so it can be checked
  // without a fixed clock.
  const std::time_t before = std::time(nullptr);
  const std::string message = start();
  const std::time_t after = std::time(nullptr);

  const std::string first = backupNamed("before-move-from-jp");
  const std::string second = backupNamed("moved-from-jp");
  EXPECT_EQ(message, moved("JP", 4, first));
  // The 3 files are the user's own before the move, same.gci, a.txt and b.txt; the 1 is
  // deep/new.gci. The output is compared whole, so the second backup must not add a line of its
  // own.
  EXPECT_EQ(out, "[appdata] backup " + first + " (3 files)\n" +
                     "[appdata] journal done: 1 files put in place\n");
  EXPECT_EQ(zipFiles(p.backupDir + "/" + second), (Files{{"quillory-backup.txt", kMovedReadme},
                                                         {"Saves/a.txt", "moved a"},
                                                         {"Saves/b.txt", "moved b"}}));
  EXPECT_EQ(snapshot(p.userDir), (Files{{"a.txt", "mine a"},
                                        {"b.txt", "mine b"},
                                        {"deep/new.gci", card('n')},
                                        {"same.gci", card('s')}}));

  // The marker is the time in seconds, a blank and the number of files, with no line end. With
  // four files everything from the blank on must be " 4".
  const std::string marker = slurp(importedMarker(p, "jp"));
  const std::size_t blank = marker.find(' ');
  // Without a blank, the substr(blank) below would throw instead of failing with the marker's
  // text.
  ASSERT_NE(blank, std::string::npos) << marker;
  const long long when = std::stoll(marker.substr(0, blank));
  EXPECT_GE(when, static_cast<long long>(before));
  EXPECT_LE(when, static_cast<long long>(after));
  EXPECT_EQ(marker.substr(blank), " 4");
  EXPECT_EQ(marker.find('\n'), std::string::npos);
  EXPECT_EQ(slurp(p.releaseFile), "jp");
}

// With nothing to put in place the import still runs to its end: the first backup is made, a
// journal of 0 files is done, and the marker and the release file are written. No second zip
// appears, as identical files needn't be set aside.
TEST_F(Startup, ImportWhereEverythingIsAlreadyHere) {
  firstStartDone();
  mine("a.gci", card('a'));
  mine("b.txt", "b");
  staged("a.gci", card('a'));
  staged("b.txt", "b");
  requestImportText("from us\nuse mine\nfiles 2\n");
  const auto userBefore = snapshot(p.userDir);
  const std::string message = start();
  const std::string first = backupNamed("before-move-from-us");
  EXPECT_EQ(message, moved("US", 2, first));
  EXPECT_EQ(regularFilesIn(p.backupDir), std::vector<std::string>{first});
  EXPECT_EQ(snapshot(p.userDir), userBefore);
  EXPECT_EQ(out, "[appdata] backup " + first + " (2 files)\n" +
                     "[appdata] journal done: 0 files put in place\n");
  EXPECT_TRUE(endsWith(slurp(importedMarker(p, "us")), " 2"));
  EXPECT_EQ(slurp(p.releaseFile), "us");
}

// A staging folder that holds only a cache file counts as empty. The request is used up without a
// backup, as nothing is about to change, and the next start clears the folder without a word.
TEST_F(Startup, ImportWithNothingStaged) {
  firstStartDone();
  mine("a.txt", "a");
  staged("cache/only-a-cache.bin", "x");
  requestImportText("from eu\nuse mine\nfiles 0\n");
  EXPECT_EQ(start(), "The move found nothing to bring in. Nothing was changed.");
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::nothingToDo});
  EXPECT_FALSE(exists(p.backupDir));
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  EXPECT_TRUE(exists(p.stagingDir));  // left for the next start's check
  EXPECT_EQ(start(), "");
  EXPECT_FALSE(exists(p.stagingDir));
}

TEST_F(Startup, ImportWhoseFirstBackupFails) {
  firstStartDone();
  mine("a.txt", "a");
  staged("a.txt", "moved a");
  requestImportText("from eu\nuse moved\nfiles 1\n");
  put(p.backupDir, "a file stands where the backup folder goes");
  std::string reason;
  {
    // Tries a zip in the same blocked place to learn the reason in the system's own words, so that
    // the expected sentence isn't tied to one platform's error text.
    std::string probe;
    EXPECT_FALSE(writeZip(p.backupDir + "/x.zip", {}, {{"a", "b"}}, probe));
    reason = probe;
  }
  const auto userBefore = snapshot(p.userDir);
  EXPECT_EQ(start(), "Nothing was moved: the backup that comes first couldn't be made (" + reason +
                         "). Free some space and import again.");
  ASSERT_EQ(kinds(), std::vector<Kind>{Kind::failed});
  // The outcome carries what changed and the advice as codes beside the sentence, and both are
  // checked here, so a change of wording alone can't hide a wrong result.
  EXPECT_EQ(said.outcomes[0].changed, Changed::nothing);
  EXPECT_EQ(said.outcomes[0].reason.param("advice")->reasons.at(0).code,
            ReasonCode::adviceFreeSpace);
  EXPECT_EQ(snapshot(p.userDir), userBefore);
  // A failed backup gives the import up: the staged files and the request are removed, which is
  // why the sentence says to import again. Compare the unreadable folders further down, where both
  // are kept for another try.
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  EXPECT_FALSE(exists(importedMarker(p, "eu")));
}

TEST_F(Startup, ImportWhoseSecondBackupFails) {
  firstStartDone();
  mine("a.txt", "a");
  staged("a.txt", "moved a");
  staged("new.txt", "new");
  requestImportText("from eu\nuse mine\nfiles 2\nC a.txt\n");
  // Blocks just the names for the second zip, so the first backup succeeds and the import gets as
  // far as setting a.txt aside.
  blockBackupNames(p.backupDir, "moved-from-eu");
  const std::string reason = reasonWhenNameIsAFolder(tmp / "probe");
  const auto userBefore = snapshot(p.userDir);
  EXPECT_EQ(start(),
            "Nothing was moved: the files not used couldn't be kept in a backup (" + reason + ").");
  // new.txt had nothing in its way, yet it stays out too: the files not used must be in a backup
  // before anything is put in place. The first backup stays, though the move didn't happen.
  EXPECT_EQ(snapshot(p.userDir), userBefore);
  EXPECT_EQ(zipFiles(p.backupDir + "/" + backupNamed("before-move-from-eu")),
            asBackup("before-move-from-eu", userBefore));
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  EXPECT_FALSE(exists(importedMarker(p, "eu")));
  EXPECT_FALSE(exists(p.releaseFile));
}

// A journal that can't be written means nothing changed and nothing is left
// to finish, so the sentence must not promise a later start.
TEST_F(Startup, ImportWhoseJournalCantBeWritten) {
  firstStartDone();
  mine("a.txt", "a");
  staged("a.txt", "moved a");
  requestImportText("from eu\nuse moved\nfiles 1\n");
  // A folder with something in it can neither be opened as a file nor removed by a plain rmdir, so
  // the journal's .part file can't be written.
  put(p.stateDir + "/journal.txt.part/in the way", "x");
  const auto userBefore = snapshot(p.userDir);
  const std::string message = start();
  EXPECT_EQ(message, "Nothing was moved: the change couldn't be written down (the backup " +
                         backupNamed("before-move-from-eu") + " stays).");
  EXPECT_EQ(snapshot(p.userDir), userBefore);
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_FALSE(exists(importedMarker(p, "eu")));
  // The import must be over rather than waiting, or each later start would take it up again.
  EXPECT_FALSE(needsWork(p));
}

// The journal is split at tabs, so a name with a tab in it can't be written down. a.txt alone
// could be, but one name that can't stops the whole import rather than letting in a part of it.
TEST_F(Startup, ImportOfANameTheJournalCantCarry) {
  firstStartDone();
  mine("a.txt", "a");
  staged("a.txt", "moved a");
  staged("tab\there.txt", "a tab would split the journal line");
  requestImportText("from eu\nuse moved\nfiles 2\n");
  const auto userBefore = snapshot(p.userDir);
  {
    const std::string message = start();
    EXPECT_EQ(message, "Nothing was moved: the change couldn't be written down (the backup " +
                           backupNamed("before-move-from-eu") + " stays).");
  }
  EXPECT_EQ(snapshot(p.userDir), userBefore);
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  EXPECT_FALSE(exists(p.stagingDir));
}

TEST_F(Startup, ImportWhoseDestinationBecameAFolderMovesNothing) {
  firstStartDone();
  mine("a.txt", "a");
  mine("b/in the way", "a folder stands where b goes");
  staged("a.txt", "moved a");
  staged("b", "moved b");
  requestImportText("from eu\nuse moved\nfiles 2\n");
  const auto before = snapshot(p.userDir);
  // The destinations are looked at before anything is put in place, so a.txt, which could have
  // gone in, stays as it was. Unlike the release file's sentence below, this one names no backup.
  EXPECT_EQ(start(),
            "Nothing was moved: b can't go into the user folder, where a folder has its name.");
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  EXPECT_FALSE(exists(importedMarker(p, "eu")));
  EXPECT_FALSE(exists(p.releaseFile));
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  EXPECT_FALSE(needsWork(p));
  // A second start with nothing to say shows that the stopped import left no work behind.
  EXPECT_EQ(start(), "");
  EXPECT_EQ(snapshot(p.userDir), before);
}

// A folder where the release file goes is found before the change is written
// down, as a destination that can't take its file is: nothing is moved, and
// the sentence names it. (One that appears after the journal was written is
// tried at two starts; see journal_places_test.)
TEST_F(Startup, ImportWhoseReleaseFileCantBeWrittenMovesNothing) {
  firstStartDone();
  put(p.releaseFile + "/in the way", "a folder stands where the release file goes");
  staged("a.txt", "moved a");
  requestImportText("from eu\nuse moved\nfiles 1\n");
  const auto before = snapshot(p.userDir);
  const std::string message = start();
  // This is found after the first backup was made, so the sentence names the zip that stays.
  EXPECT_EQ(message, "Nothing was moved: " + p.releaseFile +
                         " can't be written, where a folder has its name (the backup " +
                         backupNamed("before-move-from-eu") + " stays).");
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  EXPECT_FALSE(exists(importedMarker(p, "eu")));
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  EXPECT_EQ(start(), "");

  // With the folder gone, the move goes in.
  fs::remove_all(p.releaseFile);
  // The stopped import used up its request, so the file is staged and the request written once
  // more before the next try.
  staged("a.txt", "moved a");
  requestImportText("from eu\nuse moved\nfiles 1\n");
  start();
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::changed}) << said.sentence();
  EXPECT_EQ(slurp(p.releaseFile), "eu");
  EXPECT_EQ(slurp(user("a.txt")), "moved a");
}

// ---- The library list --------------------------------------------------------

TEST_F(Startup, LibraryListCases) {
  // The first two entries lie in the old app's own folder, one written with "~" and one with its
  // full container path, and must be left out. The third is outside it and may come along, so
  // movedList has 2 entries left out and 1 kept.
  const std::string home = "~/Documents/Discs/first.iso";
  const std::string oldApp =
      "/private/var/mobile/Containers/Data/Application/1234-ABCD/Documents/second.rvz";
  const std::string elsewhere = "/private/var/mobile/Discs/third.iso";
  const std::string movedList = home + "\n" + oldApp + "\n" + elsewhere + "\n";
  auto leftOutLine = [](const std::string& line) {
    return "[appdata] library: " + line +
           " left out (in the old app's folder: the disc stays there)\n";
  };
  struct Case {
    const char* what;
    bool haveOwn;
    std::string own, movedIn;
    int leftOut;
    std::string expect;  // "<missing>" when no list arrives
    bool broughtIn;
  };
  // In the first merged row the own list gives /own/a.iso, the third disc and ~/own.iso, its blank
  // line dropped. Of the moved list two entries are left out, two are already there, and /new.iso
  // is added at the end. ~/own.iso stays because the filter is for moved entries, not for this
  // app's own.
  const std::vector<Case> cases = {
      {"moved list only", false, "", movedList, 2, elsewhere + "\n", true},
      {"merged: own entries first, duplicates once", true,
       "/own/a.iso\n\n" + elsewhere + "\n~/own.iso\n", movedList + "/own/a.iso\n/new.iso", 2,
       "/own/a.iso\n" + elsewhere + "\n~/own.iso\n/new.iso\n", true},
      {"merged equals own: left alone", true, "/own/a.iso\n" + elsewhere + "\n", movedList, 2,
       "/own/a.iso\n" + elsewhere + "\n", false},
      {"all left out, no own list", false, "", home + "\n\n" + oldApp + "\n", 2, "<missing>",
       false},
      {"nothing left out: bytes as they came", false, "", "/a.iso\r\n\n/b.iso", 0,
       "/a.iso\r\n\n/b.iso", true},
      {"empty moved list", false, "", "", 0, "<missing>", false},
      // Lists written elsewhere: a byte-order mark and CRLF line ends change
      // neither which entries are left out nor which are the same.
      {"byte-order mark and CRLF: filtered as the same entries", false, "",
       "\xEF\xBB\xBF" + home + "\r\n" + oldApp + "\r\n" + elsewhere + "\r\n", 2, elsewhere + "\n",
       true},
      {"byte-order mark and CRLF: merged as the same entries", true,
       "\xEF\xBB\xBF/own/a.iso\r\n" + elsewhere + "\r\n", movedList, 2,
       "/own/a.iso\n" + elsewhere + "\n", true},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Places at = placesBelow(tmp.path() + "/row" + std::to_string(row++));
    put(at.stateDir + kFirstStartMarker, "made earlier");
    put(at.userDir + "/keep.txt", "keep");
    if (c.haveOwn) put(at.userDir + "/library.txt", c.own);
    stageByHand(at.stagingDir, "library.txt", c.movedIn);
    stageByHand(at.stagingDir, "a.gci", card('a'));
    put(at.stateDir + "/import.txt", "from eu\nuse mine\nfiles 2\n");
    // A number no row expects, so a count left over from before can't pass: the start has to set
    // it, also when it is 0.
    sLeftBehind = 99;
    std::string message;
    const std::string log = stdoutOf([&] { message = atStart(at); });
    EXPECT_EQ(discsLeftBehind(), c.leftOut);
    std::string expectedLog;
    if (c.leftOut == 2) expectedLog = leftOutLine(home) + leftOutLine(oldApp);
    EXPECT_NE(log.find(expectedLog), std::string::npos) << log;
    // The first library line in the log must be the start of the expected ones, so no other entry
    // is reported ahead of them. Where nothing was left out there must be no library line at all.
    EXPECT_EQ(log.find("[appdata] library:"),
              c.leftOut == 0 ? std::string::npos : log.find(expectedLog));
    // A list left alone is compared with the user's own bytes; otherwise the filtered or merged
    // text must be there, or no file if no entry was left to bring in.
    EXPECT_EQ(slurp(at.userDir + "/library.txt"), c.haveOwn && !c.broughtIn ? c.own : c.expect);
    const auto backups = regularFilesIn(at.backupDir);
    EXPECT_EQ(backups.size(), 1u) << "library.txt is never set aside";
    // The count stays 2 even where no list arrives, since library.txt is one of the files of the
    // move.
    EXPECT_EQ(message, moved("EU", 2, backups.front()));
    EXPECT_EQ(slurp(at.userDir + "/a.gci"), card('a'));
  }
}

// A prepared list that can't be written must not let the list in as it came:
// that would add the old app's entries or drop this app's own.
TEST_F(Startup, LibraryListThatCantBeWrittenStopsTheImport) {
  // One entry of the old app's folder and one from outside it, so the list as it came differs from
  // the right result both with and without an own list.
  const std::string movedList = "~/Documents/disc.iso\n/var/Discs/shared.iso\n";
  for (const bool haveOwn : {false, true}) {
    SCOPED_TRACE(haveOwn ? "with a list of this app's" : "without a list of this app's");
    const Places at = placesBelow(tmp.path() + (haveOwn ? "/own" : "/none"));
    put(at.stateDir + kFirstStartMarker, "made earlier");
    put(at.userDir + "/keep.txt", "keep");
    if (haveOwn) put(at.userDir + "/library.txt", "/var/Discs/own.iso\n");
    stageByHand(at.stagingDir, "library.txt", movedList);
    // The prepared list is written through this .part name in the staging folder, and a folder
    // with something in it blocks that name.
    put(at.stagingDir + "/.quillory-library.txt.part/in the way", "x");  // can't be written
    stageByHand(at.stagingDir, "a.gci", card('a'));
    put(at.stateDir + "/import.txt", "from eu\nuse mine\nfiles 2\n");
    const auto before = snapshot(at.userDir);
    std::string message;
    stdoutOf([&] { message = atStart(at); });
    EXPECT_EQ(message,
              "Nothing was moved: the list of discs couldn't be prepared (the disk is full or a "
              "file can't be written). Free some space and import again.");
    // a.gci had nothing to do with the list, but it isn't brought in either: the import stops as a
    // whole and is given up.
    EXPECT_EQ(snapshot(at.userDir), before);
    EXPECT_FALSE(exists(at.stagingDir));
    EXPECT_FALSE(exists(at.stateDir + "/import.txt"));
    EXPECT_FALSE(exists(at.stateDir + "/journal.txt"));
  }
}

TEST_F(Startup, ImportWithoutLibraryLeavesNoDiscsBehind) {
  firstStartDone();
  staged("a.gci", card('a'));
  requestImportText("from eu\nuse mine\nfiles 1\n");
  // Without a library.txt in the move the old count must still be put back to 0, or the user would
  // be told of discs from an earlier import.
  sLeftBehind = 5;
  start();
  EXPECT_EQ(discsLeftBehind(), 0);
}

// ---- The release file ----------------------------------------------------------

TEST_F(Startup, ReleaseFileCases) {
  struct Case {
    const char* what;
    // The code shows up in four places: in the backup's name and the marker's as it was given, in
    // the message in capitals, and in the release file only if it is a known one.
    std::string code;
    bool haveReleaseFile;
    std::string expect;  // "<missing>" when none is written
  };
  const std::vector<Case> cases = {
      {"jp into a missing folder", "jp", true, "jp"},
      {"eu", "eu", true, "eu"},
      {"us", "us", true, "us"},
      {"no release file place", "jp", false, "<missing>"},
      {"capitals are no release code", "JP", true, "<missing>"},
      {"unknown code", "xx", true, "<missing>"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = tmp.path() + "/row" + std::to_string(row++);
    Places at = placesBelow(root);
    // Nothing creates Library/Info beforehand, so the start has to make the folders. The path is
    // also read in the row without a release file place, to show that nothing was written there.
    const std::string releasePath = root + "/Library/Info/release.txt";
    at.releaseFile = c.haveReleaseFile ? releasePath : std::string();
    put(at.stateDir + kFirstStartMarker, "made earlier");
    stageByHand(at.stagingDir, "a.gci", card('a'));
    put(at.stateDir + "/import.txt", "from " + c.code + "\nuse mine\nfiles 1\n");
    std::string message;
    stdoutOf([&] { message = atStart(at); });
    const auto backups = regularFilesIn(at.backupDir);
    // No file of the user's is put here, and still the backup that comes first is expected.
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(endsWith(backups.front(), "-before-move-from-" + c.code + ".zip"))
        << backups.front();
    std::string upper = c.code;
    // The cast matters because toupper is undefined for a negative char.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(message, moved(upper, 1, backups.front()));
    EXPECT_EQ(slurp(releasePath), c.expect);
    // An unknown code keeps only the release file from being written; the move itself is carried
    // out and marked as done.
    EXPECT_TRUE(exists(importedMarker(at, c.code)));
  }
}

// ---- Every file accounted for ------------------------------------------------

// A user folder, or a folder of it, that can't be read is not an empty one:
// the backup that comes first would hold nothing of it. The import waits.
TEST_F(Startup, ImportWaitsWhileTheUserFolderCantBeReadWhole) {
  struct Case {
    const char* locked;  // below the user folder; "" for the user folder itself
    std::string message;
  };
  // In the first row the locked folder lies beside the moved file's place, so that place can be
  // reached and it is the backup's walk that fails. In the second the user folder itself is
  // locked, and the import stops at the destination before any backup is tried.
  const Case cases[] = {
      {"saves/locked",
       "Nothing was moved: the backup that comes first couldn't be made (couldn't read the folder "
       "saves/locked (permission denied)). It is tried again at the next start; the backup needs "
       "every file there to be readable."},
      // The way to the moved file's place is looked at first: from inside the
      // user folder where a walk needs only search permission, else at it.
      {"", walksWithSearchOnly()
               ? "Nothing was moved: saves/slot1.dat can't go into the user folder, where saves "
                 "can't be read (permission denied). It is tried again at the next start."
               : "Nothing was moved: saves/slot1.dat can't go into the user folder, which can't "
                 "be read (permission denied). It is tried again at the next start."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locked);
    // Each row starts from an empty folder, so the backup and the release file of the row before
    // can't affect it. The first-start marker goes too and is made again below.
    fs::remove_all(tmp.path());
    fs::create_directories(tmp.path());
    firstStartDone();
    for (const char* name : {"a.dat", "b.dat", "c.dat", "d.dat", "e.dat"})
      mine("saves/locked/" + std::string(name), name);
    mine("saves/slot1.dat", "mine");
    staged("saves/slot1.dat", "moved");
    requestImportText("from jp\nuse moved\nfiles 1\n");
    // Permission bits don't hold back root, so the files are handed over and the start runs
    // without privileges; otherwise the locked folder could be read after all when the tests run
    // as root.
    appdata_test::handOver(tmp.path());
    const std::string locked = *c.locked == '\0' ? p.userDir : user(c.locked);
    appdata_test::lockAway(locked);
    EXPECT_EQ(startAsUnprivileged(p), c.message);
    EXPECT_TRUE(regularFilesIn(p.backupDir).empty());
    EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
    // Unlike a backup that can't be written, an unreadable folder leaves the request and the
    // staged files where they are, so the next start can try again without a new import.
    EXPECT_TRUE(exists(p.stateDir + "/import.txt"));
    EXPECT_EQ(slurp(p.stagingDir + "/saves/slot1.dat"), "moved");

    // Readable again: the waiting import comes in after its backup.
    fs::permissions(locked, fs::perms::owner_all);
    const std::string message = start();
    EXPECT_EQ(message, moved("JP", 1, backupNamed("before-move-from-jp")));
    EXPECT_EQ(slurp(user("saves/slot1.dat")), "moved");
    // The 7 entries are the readme, saves/slot1.dat and the five files of saves/locked, which
    // shows that the folder once locked is now in the backup.
    EXPECT_EQ(zipFiles(p.backupDir + "/" + backupNamed("before-move-from-jp")).size(), 7u);
  }
}

TEST_F(Startup, ImportWaitsWhileTheStagedFilesCantBeReadWhole) {
  firstStartDone();
  mine("saves/slot1.dat", "mine");
  staged("saves/slot1.dat", "moved");
  staged("saves/locked/slot2.dat", "moved 2");
  requestImportText("from jp\nuse moved\nfiles 2\n");
  appdata_test::handOver(tmp.path());
  appdata_test::lockAway(p.stagingDir + "/saves/locked");
  EXPECT_EQ(startAsUnprivileged(p),
            "Nothing was moved: the staged files couldn't all be read (couldn't read the folder "
            "saves/locked (permission denied)). It is tried again at the next start.");
  // The staged slot1.dat could be read and brought in by itself, but a move of which only a part
  // is known is not begun.
  EXPECT_EQ(slurp(user("saves/slot1.dat")), "mine");
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  // What can't be read now may be at the next start: the import waits for it.
  EXPECT_TRUE(exists(p.stateDir + "/import.txt"));
  fs::permissions(p.stagingDir + "/saves/locked", fs::perms::owner_all);
  const std::string message = start();
  EXPECT_EQ(message, moved("JP", 2, backupNamed("before-move-from-jp")));
  EXPECT_EQ(slurp(user("saves/locked/slot2.dat")), "moved 2");
}

// A file too large for the backup before a move is never replaced by it.
TEST_F(Startup, ImportKeepsAFileTheBackupCantHold) {
  firstStartDone();
  mine("saves/slot1.dat", "mine");
  mine("video/big.bin", "");
  // One byte over 256 MiB (256 * 1024 * 1024 = 268435456). Resizing sets the length without
  // writing the content, so on most file systems the test takes hardly any space.
  fs::resize_file(user("video/big.bin"), 268435457);
  staged("saves/slot1.dat", "moved");
  staged("video/big.bin", "moved, small");
  requestImportText("from jp\nuse moved\nfiles 2\n");
  const std::string message = start();
  // The request says "use moved", but that gives way here: replacing a file no backup holds
  // couldn't be undone. The count of 2 still includes the file that was kept.
  EXPECT_EQ(message, moved("JP", 2, backupNamed("before-move-from-jp")) +
                         " Kept your own video/big.bin (over 256 MiB, too large for a backup): no "
                         "backup could hold it, so the moved version is in the backup " +
                         backupNamed("moved-from-jp") + " instead.");
  // Done but for the file kept: in part, naming it and why.
  ASSERT_EQ(kinds(), std::vector<Kind>{Kind::changedInPart});
  EXPECT_EQ(said.outcomes[0].changed, Changed::some);
  const Param* kept = said.outcomes[0].reason.param("kept");
  // Has to hold before reasons[0] is read below, so a missing or empty list ends the test instead
  // of reading past its end.
  ASSERT_TRUE(kept != nullptr && kept->reasons.size() == 1);
  const Reason& keptFiles = kept->reasons[0];
  EXPECT_EQ(keptFiles.code, ReasonCode::keptAfterImport);
  EXPECT_EQ(keptFiles.param("count")->count, 1);
  EXPECT_EQ(keptFiles.param("files")->reasons.at(0).param("file")->text, "video/big.bin");
  EXPECT_EQ(keptFiles.param("files")->reasons.at(0).cause()->code, ReasonCode::keptTooLarge);
  // The length shows that the user's file was not replaced, as the moved version has just 12
  // bytes.
  EXPECT_EQ(fs::file_size(user("video/big.bin")), 268435457u);
  EXPECT_EQ(slurp(user("saves/slot1.dat")), "moved");
  EXPECT_EQ(appdata_test::entryText(p.backupDir + "/" + backupNamed("moved-from-jp"),
                                    "Saves/video/big.bin"),
            "moved, small");
  // The backup holds saves/slot1.dat alone; big.bin is counted apart as left out, so the log
  // doesn't pass the backup off as complete.
  EXPECT_NE(out.find("[appdata] backup " + backupNamed("before-move-from-jp") +
                     " (1 files; 1 left out as too large, named in its readme)\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace appdata
