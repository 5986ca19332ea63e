// SPDX-License-Identifier: MIT
// Carrying out a restore at the start: what comes back, what the safety backup
// keeps, every way it stops, and a restore while an import waits.
//
// Contents:
//   Carrying out a restore           the Restore fixture; what comes back,
//                                    entry names, and every way it stops
//   A restore while an import waits  the import runs alone afterwards
//   Every file accounted for         a file the safety backup can't hold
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
using appdata_test::put;
using appdata_test::reasonWhenNameIsAFolder;
using appdata_test::regularFilesIn;
using appdata_test::slurp;
using appdata_test::snapshot;
using appdata_test::Startup;
using appdata_test::stdoutOf;
using appdata_test::zipFiles;

// ---- Carrying out a restore -------------------------------------------------

class Restore : public Startup {
 protected:
  // A backup of the user folder as it is now.
  std::string backupNow() {
    // stdoutOf captures what the backup prints, so the line stays out of the test's own output.
    // ASSERT can't be used in a function that returns a value, so a failed backup is reported here
    // and the test goes on with an empty name.
    std::string err;
    std::string name;
    stdoutOf([&] { name = backup(p, "before-0.7.0", err); });
    EXPECT_FALSE(name.empty()) << err;
    return name;
  }
  // A zip written by Python with exactly these entries, in this order.
  std::string pythonZip(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& entries) {
    // An empty name tells the caller that there is no python3, and each caller skips its test on
    // it. The backup folder is made here because the script opens its zip for writing inside it.
    if (!appdata_test::haveTool("python3")) return std::string();
    makeDirs(p.backupDir);
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    for (const auto& e : entries) {
      // Every byte of the name is written as a Python hex escape, so a tab, a carriage return or a
      // quote can't break the script: 'a' becomes \x61. The loop takes unsigned char because a
      // negative char would print as more than two digits.
      std::string name8;
      for (unsigned char ch : e.first) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", ch);
        name8 += hex;
      }
      // The contents go between single quotes as they are, so an entry's text must hold no quote,
      // backslash or line break. Only the names are escaped.
      script +=
          "z.writestr(zipfile.ZipInfo(b'" + name8 + "'.decode('latin-1')),'" + e.second + "')\n";
    }
    // Closing writes the zip's central directory, which is where a reader finds the entries.
    script += "z.close()\n";
    put(tmp / "make.py", script);
    std::string output;
    EXPECT_EQ(appdata_test::run("python3 " + appdata_test::shellQuote(tmp / "make.py") + " " +
                                    appdata_test::shellQuote(p.backupDir + "/" + name),
                                &output),
              0)
        << output;
    return name;
  }
  // Writes the request straight into the state folder instead of going through requestRestore, so
  // a test can name a backup that isn't there or leave text that names no backup.
  void ask(const std::string& name) { put(p.stateDir + "/restore.txt", name); }
  // The sentence for a restore that brought back everything. Tests where names are left out or the
  // player's own file is kept spell out their longer sentence themselves.
  std::string restored(const std::string& name, const std::string& safety) {
    return "Restored the backup from " + backupLabel(name) + ". What was there before is in " +
           safety + ".";
  }
};

// The user folder holds one file of each sort: changed since the backup, added after it, and in
// the cache folder, which no backup here takes.
TEST_F(Restore, BringsBackTheBackupAndKeepsWhatWasThere) {
  firstStartDone();
  mine("a.gci", card('a'));
  mine("sub/b.txt", "b");
  mine("cache/c.bin", "caches are not backed up");
  const std::string name = backupNow();
  mine("a.gci", card('z'));
  mine("sub/b.txt", "changed b");
  mine("added.txt", "added after the backup");
  // Taken before the start, because this is the state the safety backup has to hold once the
  // restore has replaced it.
  const auto current = snapshot(p.userDir);
  std::string err;
  ASSERT_TRUE(requestRestore(p, name, err)) << err;
  const std::string message = start();
  // Read before the backups are unpacked below, which is a step of its own.
  std::string step;
  progress(step);
  EXPECT_EQ(step, "restore");

  const std::string safety = backupNamed("before-restore");
  EXPECT_EQ(message, restored(name, safety));
  // Three files are backed up (a.gci, added.txt and sub/b.txt, without the cache file), but only
  // the two that the chosen backup holds are moved in.
  EXPECT_EQ(out, "[appdata] backup " + safety + " (3 files)\n" +
                     "[appdata] journal done: 2 files put in place\n");
  // A restore puts files in place and removes none: added.txt and cache/c.bin aren't in the
  // backup, so both stand as they were.
  EXPECT_EQ(snapshot(p.userDir), (Files{{"a.gci", card('a')},
                                        {"added.txt", "added after the backup"},
                                        {"cache/c.bin", "caches are not backed up"},
                                        {"sub/b.txt", "b"}}));
  Files safetyFiles;
  for (const auto& file : current) {
    if (file.first != "cache/c.bin") safetyFiles.push_back(file);
  }
  EXPECT_EQ(zipFiles(p.backupDir + "/" + safety), asBackup("before-restore", safetyFiles));
  EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
  EXPECT_FALSE(exists(p.stagingDir));
}

TEST_F(Restore, EntryNames) {
  firstStartDone();
  mine("keep.txt", "keep");
  // Entries outside Saves/ and entries that end in a slash are passed over without being counted.
  // Only a file under Saves/ whose name can't be carried counts as left out. With the prefix cut
  // off, "Saves//abs/y.txt" becomes "/abs/y.txt", an absolute path if it were used by itself.
  const std::string name =
      pythonZip("quillory-backup-20260101-120000-before-0.7.0.zip",
                {{"quillory-backup.txt", "readme"},
                 {"Saves/ok.txt", "ok"},
                 {"Saves/../escape.txt", "climbs out"},
                 {"Saves/a..b.txt", "dots in a name"},
                 {"Saves/tab\there.txt", "tab"},
                 {"Saves/cr\rhere.txt", "carriage return"},
                 {"Saves/dir/", ""},
                 {"Saves/", ""},
                 {"Other/x.txt", "not under Saves"},
                 {"Saves//abs/y.txt", "a leading slash"},
                 {"Saves/cache/z.bin", "restored even where a backup would skip it"}});
  if (name.empty()) GTEST_SKIP() << "python3 is not installed";
  ask(name);
  const std::string message = start();
  // The climbing, tab and absolute names are the three left out, and said so;
  // a carriage return is carried as it is.
  EXPECT_EQ(message,
            "Restored the backup from " + backupLabel(name) +
                ", except 3 files whose names can't be restored. What was there before is in " +
                backupNamed("before-restore") + ".");
  EXPECT_EQ(snapshot(p.userDir),
            (Files{{"a..b.txt", "dots in a name"},
                   {"cache/z.bin", "restored even where a backup would skip it"},
                   {"cr\rhere.txt", "carriage return"},
                   {"keep.txt", "keep"},
                   {"ok.txt", "ok"}}));
  EXPECT_FALSE(exists(tmp / "escape.txt"));
  EXPECT_FALSE(exists("/abs/y.txt"));
  // The four are ok.txt, a..b.txt, the name with a carriage return and cache/z.bin. keep.txt isn't
  // in the backup and isn't moved.
  EXPECT_EQ(out.find("[appdata] journal done: 4 files put in place\n") != std::string::npos, true)
      << out;
}

TEST_F(Restore, BackupWithoutSavesEntries) {
  firstStartDone();
  mine("keep.txt", "keep");
  // A sound zip with nothing under Saves/ is still carried out: no file is unpacked, the safety
  // backup is made all the same, and the outcome reads as a whole restore.
  const std::string name = pythonZip("only-a-readme.zip", {{"quillory-backup.txt", "readme"}});
  if (name.empty()) GTEST_SKIP() << "python3 is not installed";
  ask(name);
  const auto before = snapshot(p.userDir);
  {
    const std::string message = start();
    EXPECT_EQ(message, restored(name, backupNamed("before-restore")));
  }
  // A name without the usual date in it is its own label, so the sentence above shows the file
  // name in full.
  EXPECT_EQ(backupLabel(name), name);
  EXPECT_EQ(snapshot(p.userDir), before);
}

TEST_F(Restore, DamagedOrMissingBackups) {
  firstStartDone();
  mine("keep.txt", "keep");
  put(p.backupDir + "/not-a-zip.zip", "this is no zip");
  struct Case {
    const char* what;
    std::string request;
    bool damaged;  // false: not there at all
  };
  const std::vector<Case> cases = {
      {"not a zip", "not-a-zip.zip", true},
      {"deleted since", "quillory-backup-20260101-120000-before-0.7.0.zip", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ask(c.request);
    // Asked beforehand, so that the expected sentence carries the very reason the check gives for
    // this file. The missing backup yields a problem too, but its sentence names the file instead.
    const std::string problem = checkZip(p.backupDir + "/" + c.request, -1);
    ASSERT_FALSE(problem.empty());
    const auto before = snapshot(p.userDir);
    EXPECT_EQ(start(), c.damaged ? "That backup is damaged (" + problem + "). Nothing was changed."
                                 : "Nothing was restored: the backup " + c.request +
                                       " isn't there any more. Nothing was changed.");
    EXPECT_EQ(kinds(), std::vector<Kind>{Kind::refused});
    EXPECT_EQ(snapshot(p.userDir), before);
    EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
    // Both refusals come at the check of the backup, ahead of the safety backup, so the folder
    // gains no file.
    EXPECT_EQ(regularFilesIn(p.backupDir), std::vector<std::string>{"not-a-zip.zip"});
  }
  // An empty file, or one holding a path or more than a name, is no request
  // of Quillory's: it is left alone.
  for (const std::string& text : {std::string(), std::string("../x.zip"), std::string("a.zip\n")}) {
    SCOPED_TRACE(text);
    ask(text);
    EXPECT_EQ(start(), "");
    // The text is still there, so doRestore never took it up: its guard withdraws the request on a
    // refusal, and an empty name would be refused as a backup that is gone.
    EXPECT_EQ(slurp(p.stateDir + "/restore.txt"), text);
    EXPECT_NE(out.find("restore.txt isn't Quillory's: it is left alone"), std::string::npos) << out;
  }
}

TEST_F(Restore, SafetyBackupFails) {
  firstStartDone();
  mine("keep.txt", "keep");
  const std::string name = backupNow();
  mine("keep.txt", "changed");
  // With its names blocked the safety backup can't be made, and the restore must stop there:
  // without it, "changed" would be lost when the file is replaced.
  blockBackupNames(p.backupDir, "before-restore");
  const std::string reason = reasonWhenNameIsAFolder(tmp / "probe");
  ask(name);
  const auto before = snapshot(p.userDir);
  EXPECT_EQ(start(), "Nothing was restored: " + reason + ". Free some space and try again.");
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
  // The staging folder is first marked after the safety backup has succeeded, so this failure
  // comes before there is one to clear away.
  EXPECT_FALSE(exists(p.stagingDir));
}

// A user folder that can't be read is not an empty one: the safety backup
// would hold nothing of it. The restore waits for a start that can read it.
TEST_F(Restore, WaitsWhileTheUserFolderCantBeRead) {
  firstStartDone();
  mine("keep.txt", "keep");
  const std::string name = backupNow();
  mine("keep.txt", "changed");
  ask(name);
  // Root reads a folder whatever its permissions say, so the start has to run as an unprivileged
  // user for the locked folder to be unreadable. The files are handed over first so that this user
  // can work with the rest.
  appdata_test::handOver(tmp.path());
  appdata_test::lockAway(p.userDir);
  EXPECT_EQ(appdata_test::startAsUnprivileged(p),
            "Nothing was restored: what is there now couldn't be backed up first (couldn't read "
            "the folder " +
                p.userDir +
                " (permission denied)). It is tried again at the next start; the backup needs "
                "every file there to be readable.");
  // Neither a partial safety backup nor a withdrawn request is left: the first would pass for a
  // copy of the user folder, and without the second no later start would try again.
  EXPECT_EQ(regularFilesIn(p.backupDir), std::vector<std::string>{name});
  EXPECT_EQ(slurp(p.stateDir + "/restore.txt"), name);

  fs::permissions(p.userDir, fs::perms::owner_all);
  // Nothing is asked for anew. The request kept by the failed start is what this one carries out.
  const std::string message = start();
  EXPECT_EQ(message, restored(name, backupNamed("before-restore")));
  EXPECT_EQ(slurp(user("keep.txt")), "keep");
  EXPECT_EQ(zipFiles(p.backupDir + "/" + backupNamed("before-restore")),
            asBackup("before-restore", {{"keep.txt", "changed"}}));
}

// A file and a folder of the same name: the zip is sound, but the second
// entry can't be unpacked.
TEST_F(Restore, UnpackingFails) {
  firstStartDone();
  mine("a.txt", "mine");
  // z.txt and n/a.txt are unpacked first. Looking up n/a.txt/b in the unpacking folder then fails
  // with ENOTDIR, because n/a.txt is a file there, and this is taken as a clash. No journal exists
  // yet, so the two unpacked files never reach the user folder.
  const std::string name =
      pythonZip("clash.zip",
                {{"Saves/z.txt", "z"}, {"Saves/n/a.txt", "file"}, {"Saves/n/a.txt/b", "inside"}});
  if (name.empty()) GTEST_SKIP() << "python3 is not installed";
  ask(name);
  const auto before = snapshot(p.userDir);
  // The file and the folder of one name are found as they are unpacked.
  const std::string said = start();
  EXPECT_EQ(said,
            "Nothing was restored: the backup has n/a.txt and n/a.txt/b, which need n/a.txt to be "
            "a file and a folder at once (what was there is also in " +
                backupNamed("before-restore") + ").");
  EXPECT_EQ(snapshot(p.userDir), before);
  // No import request waits here, so the whole staging folder goes and not just the restore's own
  // part of it.
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_TRUE(isFile(p.backupDir + "/" + backupNamed("before-restore")));
}

// The backup passes its check, then changes while the safety backup is
// written: cut short, grown, written over where it begins, or another backup
// put at its name. The unpacking reads the very file the check read, against
// the records the check read; whatever the change, it is caught before the
// journal, and nothing is restored.
TEST_F(Restore, ABackupChangedAfterItsCheckRestoresNothing) {
  struct Case {
    const char* change;
    // Each change gets both paths, though only the last uses the second. The lambdas capture
    // nothing, which lets them convert to a plain function pointer.
    void (*apply)(const std::string& target, const std::string& other);
  };
  const Case cases[] = {
      {"cut to nothing",
       [](const std::string& target, const std::string&) {
         // The overload with an error code doesn't throw. This runs on the second thread, where an
         // exception that got out would end the whole test program.
         std::error_code ec;
         fs::resize_file(target, 0, ec);
       }},
      {"grown",
       [](const std::string& target, const std::string&) {
         FileHandle out(std::fopen(target.c_str(), "ab"));
         std::fputs("written after the check\n", out.get());
       }},
      {"written over where it begins",
       [](const std::string& target, const std::string&) {
         // Opened for update, so the file keeps its size and inode and only its change time tells
         // of the write. If the unpacking trips over the byte first, the stamp is compared then,
         // and the sentence is the same.
         FileHandle out(std::fopen(target.c_str(), "r+b"));
         std::fputc('X', out.get());
       }},
      {"another backup put at its name",
       [](const std::string& target, const std::string& other) {
         // The restore still holds the old file open and reads it without trouble. What gives the
         // change away is the name, which now leads to another inode.
         std::rename(other.c_str(), target.c_str());
       }},
  };
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Each case gets folders of its own, so no backup, request or safety backup of the case before
    // can be seen by the next.
    p = appdata_test::placesBelow(tmp.path() + "/" + std::to_string(++folder));
    firstStartDone();
    mine("a.txt", "a");
    const std::string name = backupNow();
    mine("a.txt", "b");
    const std::string other = backupNow();
    mine("a.txt", "changed since");
    mine("big.bin", std::string(48u << 20, 'b'));  // makes the safety backup take a moment
    ask(name);
    const std::string target = p.backupDir + "/" + name;
    // Ends the loop below when the safety backup was never seen. Without it the join would wait
    // for ever.
    std::atomic<bool> done{false};
    std::atomic<bool> changed{false};
    std::thread changer([&] {
      while (!done.load()) {
        for (const auto& entry : regularFilesIn(p.backupDir)) {
          // The unfinished safety backup is the signal: it is written after the chosen backup was
          // checked and before anything is unpacked, so a change made now falls between the two.
          if (endsWith(entry, "-before-restore.zip.part")) {
            c.apply(target, p.backupDir + "/" + other);
            changed.store(true);
            return;
          }
        }
        std::this_thread::yield();
      }
    });
    const auto before = snapshot(p.userDir);
    const std::string message = start();
    // The thread is stopped and joined before the ASSERT, which leaves the function when it fails.
    // Destroying a thread that is still joinable ends the program.
    done.store(true);
    changer.join();
    ASSERT_TRUE(changed.load()) << "the safety backup finished before it was seen";
    EXPECT_EQ(message, "Nothing was restored: the backup couldn't be unpacked (" + name +
                           " changed after it was checked).");
    EXPECT_EQ(kinds(), std::vector<Kind>{Kind::failed});
    EXPECT_EQ(snapshot(p.userDir), before);
    EXPECT_FALSE(exists(p.stagingDir));
    EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
    EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
  }
}

TEST_F(Restore, JournalCantBeWritten) {
  firstStartDone();
  mine("a.txt", "a");
  const std::string name = backupNow();
  mine("a.txt", "changed");
  ask(name);
  // A folder with a file in it stands at journal.txt.part, so the journal can't be written by way
  // of that name.
  put(p.stateDir + "/journal.txt.part/in the way", "x");
  const auto before = snapshot(p.userDir);
  {
    const std::string message = start();
    EXPECT_EQ(
        message,
        "Nothing was restored: the change couldn't be written down (what was there is also in " +
            backupNamed("before-restore") + ").");
  }
  EXPECT_EQ(snapshot(p.userDir), before);
  // That no journal is there decides the outcome: doRestore then reports that nothing was restored
  // and withdraws the request. Had one been left, it would keep the change for a later start.
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  EXPECT_FALSE(exists(p.stagingDir));
}

TEST_F(Restore, ABackupWhoseFileIsNowAFolderRestoresNothing) {
  firstStartDone();
  mine("a.txt", "a");
  mine("b.txt", "b");
  const std::string name = backupNow();
  fs::remove(user("b.txt"));
  // The places are checked before anything is unpacked, and one that can't take its file stops the
  // whole restore: a.txt could go back but stays "changed".
  mine("b.txt/in the way", "a folder stands where b.txt goes back");
  mine("a.txt", "changed");
  ask(name);
  const auto before = snapshot(p.userDir);
  {
    const std::string message = start();
    EXPECT_EQ(message,
              "Nothing was restored: b.txt can't go into the user folder, where a folder has its "
              "name (what was there is also in " +
                  backupNamed("before-restore") + ").");
  }
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
  EXPECT_FALSE(exists(p.stagingDir));
  // The refused request is gone, so the next start doesn't repeat the refusal. This is why the
  // test has to ask again below.
  EXPECT_FALSE(needsWork(p));
  // Once the folder is out of the way the same backup restores.
  fs::remove_all(user("b.txt"));
  ask(name);
  EXPECT_EQ(start().rfind("Restored the backup from ", 0), 0u);
  EXPECT_EQ(slurp(user("a.txt")), "a");
  EXPECT_EQ(slurp(user("b.txt")), "b");
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
  // The backup, and one safety backup per start that asked for the restore.
  EXPECT_EQ(regularFilesIn(p.backupDir).size(), 3u) << "the restore ran a second time";
}

// ---- A restore while an import waits ------------------------------------------

class RestoreWhileImportWaits : public Restore {
 protected:
  void SetUp() override {
    Restore::SetUp();
    firstStartDone();
    // The order matters: the backup must be made before the files are changed. a.txt then has
    // three versions, so its text tells whether the restore, the import or neither wrote it last.
    // x.txt is only in the backup and m.gci only in the import.
    mine("a.txt", "backed-up a");
    mine("x.txt", "backed-up x");
    backupName = backupNow();
    mine("a.txt", "current a");
    mine("x.txt", "current x");
    staged("a.txt", "moved a");
    staged("m.gci", card('m'));
    requestImportText("from eu\nuse moved\nfiles 2\n");
    ask(backupName);
  }
  // The import that waited brings in exactly its own two files.
  void importRunsAlone() {
    // The listing doesn't take the restore's own folder, so a leftover of it wouldn't show here.
    // The tests that expect it gone look for it by name.
    EXPECT_EQ(appdata::listUserFiles(p.stagingDir), (std::vector<std::string>{"a.txt", "m.gci"}));
    EXPECT_EQ(slurp(p.stagingDir + "/a.txt"), "moved a");
    const auto beforeImport = snapshot(p.userDir);
    const std::string message = start();
    EXPECT_EQ(message, moved("EU", 2, backupNamed("before-move-from-eu")));
    // The expected result is built from what stands there now, so this works whether the restore
    // before it went through or not: a.txt is replaced, m.gci is added, and x.txt keeps either
    // text. Sorting puts the added file where the snapshot lists it.
    Files expect = beforeImport;
    for (auto& file : expect) {
      if (file.first == "a.txt") file.second = "moved a";
    }
    expect.emplace_back("m.gci", card('m'));
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(snapshot(p.userDir), expect);
    EXPECT_TRUE(endsWith(slurp(importedMarker(p, "eu")), " 2"));
    EXPECT_FALSE(exists(p.stagingDir));
  }
  std::string backupName;
};

TEST_F(RestoreWhileImportWaits, RestoreFirstThenTheImportAlone) {
  EXPECT_TRUE(needsWork(p));
  {
    // One start carries out the restore only. a.txt below is "backed-up a" and not yet "moved a",
    // and the import's request stays for the next start.
    const std::string message = start();
    EXPECT_EQ(message, restored(backupName, backupNamed("before-restore")));
  }
  EXPECT_EQ(slurp(user("a.txt")), "backed-up a");
  EXPECT_EQ(slurp(user("x.txt")), "backed-up x");
  EXPECT_TRUE(isFile(p.stateDir + "/import.txt"));
  EXPECT_TRUE(needsWork(p));
  importRunsAlone();
}

TEST_F(RestoreWhileImportWaits, FailedUnpackingLeavesTheImport) {
  const std::string clash =
      pythonZip("clash.zip",
                {{"Saves/z.txt", "z"}, {"Saves/n/a.txt", "file"}, {"Saves/n/a.txt/b", "inside"}});
  if (clash.empty()) GTEST_SKIP() << "python3 is not installed";
  // Takes the place of the request that SetUp wrote, as there is a single request file.
  ask(clash);
  const auto before = snapshot(p.userDir);
  const std::string message = start();
  EXPECT_EQ(message,
            "Nothing was restored: the backup has n/a.txt and n/a.txt/b, which need n/a.txt to be "
            "a file and a folder at once (what was there is also in " +
                backupNamed("before-restore") + ").");
  EXPECT_EQ(snapshot(p.userDir), before);
  // While an import request waits, only the restore's folder is removed. Dropping the whole
  // staging folder would take the import's files with it.
  EXPECT_FALSE(exists(p.stagingDir + "/.quillory-restore"));
  importRunsAlone();
}

TEST_F(RestoreWhileImportWaits, UnwritableJournalLeavesTheImport) {
  put(p.stateDir + "/journal.txt.part/in the way", "x");
  const auto before = snapshot(p.userDir);
  {
    const std::string message = start();
    EXPECT_EQ(
        message,
        "Nothing was restored: the change couldn't be written down (what was there is also in " +
            backupNamed("before-restore") + ").");
  }
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_FALSE(exists(p.stagingDir + "/.quillory-restore"));
  // The import writes its own journal by way of the same name, so the obstacle has to go before it
  // can run.
  fs::remove_all(p.stateDir + "/journal.txt.part");
  importRunsAlone();
}

TEST_F(RestoreWhileImportWaits, DamagedBackupLeavesTheImport) {
  // Opening this name fails at once, so the restore is refused before it touches the staging
  // folder that the import shares.
  ask("no-such-backup.zip");
  EXPECT_EQ(start(),
            "Nothing was restored: the backup no-such-backup.zip isn't there any more. Nothing was "
            "changed.");
  importRunsAlone();
}

// Killed after the restore had unpacked part of the backup, before its journal.
TEST_F(RestoreWhileImportWaits, KilledWhileUnpacking) {
  // With the request gone, this start has only the import to do. The half-unpacked files must not
  // be taken for the import's: a.txt has to become "moved a" and x.txt has to stay "current x".
  fs::remove(p.stateDir + "/restore.txt");
  put(p.stagingDir + "/.quillory-restore/a.txt", "backed-up a");
  put(p.stagingDir + "/.quillory-restore/x.txt", "backed-up x");
  importRunsAlone();
}

// ---- Every file accounted for ------------------------------------------------

TEST_F(Restore, KeepsAFileTheSafetyBackupCantHold) {
  firstStartDone();
  mine("video/big.bin", "small once");
  mine("a.txt", "a");
  const std::string name = backupNow();
  // One byte more than 256 MiB (256 * 1048576 = 268435456), the size above which a backup leaves a
  // file out. The older backup was made while the file was small, so it has a version to offer,
  // but the safety backup can't hold the current one.
  fs::resize_file(user("video/big.bin"), 268435457);
  mine("a.txt", "changed");
  ask(name);
  const std::string message = start();
  EXPECT_EQ(message, "Restored the backup from " + backupLabel(name) +
                         ". What was there before is in " + backupNamed("before-restore") +
                         ". Kept your own video/big.bin (over 256 MiB, too large for a backup): no "
                         "backup could hold it, so the restored backup's version was not used.");
  // The size shows that the player's file stood its ground, as the backup's version is a few bytes
  // long. One file kept back doesn't stop the others: a.txt is restored as usual.
  EXPECT_EQ(fs::file_size(user("video/big.bin")), 268435457u);
  EXPECT_EQ(slurp(user("a.txt")), "a");
}

}  // namespace
}  // namespace appdata
