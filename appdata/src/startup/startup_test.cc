// Start-up work seen from the host: atStart and needsWork, carrying out an
// import and a restore, and what a start finds after a kill part way.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal.h"
#include "test_util.h"

namespace appdata {
namespace {

namespace fs = std::filesystem;
using appdata_test::exists;
using appdata_test::placesBelow;
using appdata_test::put;
using appdata_test::slurp;
using appdata_test::snapshot;
using Files = std::vector<std::pair<std::string, std::string>>;

// The leading slash lets the name be appended straight to a state folder path. Once the first
// start is settled the file holds either the name of the backup it made or a sentence saying there
// was nothing to back up. While it is absent, needsWork answers yes.
const char kFirstStartMarker[] = "/backup-before-0.7.0.txt";
// Compared byte for byte with the readme entry of a "moved-from" zip, so the closing newline
// counts.
const char kMovedReadme[] = "The moved files not used (this app's were kept).\n";
// What atStart returns when a journal found on disk still can't be completed. An import whose own
// journal stalls in the same start gives a different sentence, which also names its backup.
const char kCannotFinish[] =
    "A change to your data couldn't finish: it is tried again at the next start. Your saves are "
    "safe.";

// Runs the work with standard output captured and returns what it printed. GoogleTest allows one
// capture of stdout at a time, so the work passed in must not start another: start() already goes
// through here and can't be wrapped in it again.
template <typename Work>
std::string stdoutOf(Work work) {
  testing::internal::CaptureStdout();
  work();
  return testing::internal::GetCapturedStdout();
}

// A memory card file that the content check accepts.
std::string card(char fill) { return "Q7V" + std::string(61 + 8192, fill); }

// Every entry of a zip with its content, read back through the library.
Files zipFiles(const std::string& zip) {
  // The files come back in the order the zip lists them. Comparing the result with a Files literal
  // therefore checks the order of the entries as well as their names and contents.
  std::vector<ZipItem> items;
  std::string err;
  // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
  // value. A zip that can't be listed is reported here and then shows up as an empty or short list
  // in the caller's comparison.
  EXPECT_TRUE(listZip(zip, items, err)) << zip << ": " << err;
  Files files;
  for (const auto& item : items) {
    std::string content;
    EXPECT_TRUE(extractZip(zip, item.name, "", &content, err)) << item.name << ": " << err;
    files.emplace_back(item.name, content);
  }
  return files;
}

// The user folder's files as a backup holds them, after its readme.
Files asBackup(const std::string& label, const Files& userFiles) {
  // The readme comes first and its text carries the label, so a backup made under another label
  // doesn't compare equal.
  Files files = {
      {"quillory-backup.txt", "Quillory backup (" + label +
                                  ")\nSaves/: the user folder (saves, settings, library). "
                                  "No disc image: it is never changed.\n"}};
  // Nothing is filtered here. A caller whose user folder has files that backups skip, such as
  // those under cache/, must take them out of the list before passing it in.
  for (const auto& file : userFiles) files.emplace_back("Saves/" + file.first, file.second);
  return files;
}

// Gives the sorted names of the plain files directly in the folder. A missing folder gives an
// empty list, which lets tests ask about a backup folder that was not made. Folders named like
// zips, as blockBackupNames makes them, don't show up.
std::vector<std::string> regularFilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms keep the walk from throwing when the folder is missing or changes under
  // it, which matters because a test also polls this function from a second thread while a backup
  // is being written. An error ends the walk with the names found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Folders standing at the names a backup with `label` would take over the
// next minutes, so that its finished zip can't take its name.
void blockBackupNames(const std::string& backupDir, const std::string& label) {
  // Backup names carry the local time to the second, so one folder is needed for each second in
  // which the backup might be made. Called at 12:00:00, the loop covers 11:59:58 to 12:04:59. The
  // two seconds before now allow for a clock read slightly earlier, and the test has to reach its
  // backup within those five minutes.
  const std::time_t now = std::time(nullptr);
  for (int second = -2; second < 300; ++second) {
    const std::time_t when = now + second;
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    put(backupDir + "/quillory-backup-" + text + "-" + label + ".zip/in the way", "x");
  }
}

// The reason writeZip gives when a folder stands at the zip's name.
std::string reasonWhenNameIsAFolder(const std::string& scratch) {
  // Takes the wording from writeZip itself, so the tests don't have to fix the text of a system
  // error. This works as long as the reason doesn't mention the zip's path, because the probe
  // stands somewhere other than the backup the test is about.
  put(scratch + "/probe.zip/in the way", "x");
  std::string err;
  EXPECT_FALSE(writeZip(scratch + "/probe.zip", {}, {{"a", "b"}}, err));
  return err;
}

// Fixture for start-up tests: one set of folders below a temporary directory, helpers that write
// the files a start looks at, and start() to run atStart on them. The helpers write requests and
// staged files directly, without going through stageImport or requestImport, so a test can set up
// states those calls might refuse.
class Startup : public appdata_test::WithTempDir {
 protected:
  void SetUp() override {
    p = places();
    // The count behind discsLeftBehind() would otherwise carry over from an earlier test in the
    // same process.
    sLeftBehind = 0;
  }
  // Marks the first start as settled, so that atStart makes no "before-0.7.0" backup. Tests that
  // count backups or compare the whole log call this first. The content of the marker doesn't
  // matter here, its presence does.
  void firstStartDone() { put(p.stateDir + kFirstStartMarker, "made earlier"); }
  void mine(const std::string& name, const std::string& content) {
    put(p.userDir + "/" + name, content);
  }
  // Puts a file where an unpacked move would have left it. The name is relative to the staging
  // folder and is also the name the file would get in the user folder.
  void staged(const std::string& name, const std::string& content) {
    put(p.stagingDir + "/" + name, content);
  }
  // The request is plain text, one fact a line: "from" with the release code, "use" with whose
  // files win, "files" with the count, and "C" with the name of a file that conflicted at staging.
  void requestImportText(const std::string& text) { put(p.stateDir + "/import.txt", text); }
  // Runs one start, returns its sentence for the user and keeps its log in out. Each call replaces
  // out, so a test that starts twice must check the first log before the second start.
  std::string start() {
    std::string message;
    out = stdoutOf([&] { message = atStart(p); });
    return message;
  }
  // The one backup whose name ends in "-" + label + ".zip".
  std::string backupNamed(const std::string& label) {
    std::string found;
    for (const auto& name : regularFilesIn(p.backupDir)) {
      // The dash in front and the ending behind keep similar labels apart: "-moved-from-eu.zip"
      // doesn't match a backup named "...-before-move-from-eu.zip". A label that is the tail of
      // another would match both, so callers pass the whole label.
      if (endsWith(name, "-" + label + ".zip")) {
        EXPECT_TRUE(found.empty()) << "two backups labelled " << label;
        found = name;
      }
    }
    EXPECT_FALSE(found.empty()) << "no backup labelled " << label;
    return found;
  }
  std::string user(const std::string& name) const { return p.userDir + "/" + name; }
  // The count covers every file of the move, including those left alone or set aside, and so can
  // be higher than the number in the log's "put in place" line. The code is expected in capitals
  // although requests and backup names carry it in small letters.
  std::string moved(const std::string& code, int files, const std::string& backupName) const {
    return "Moved your Quillory (" + code + ") saves and settings here (" + std::to_string(files) +
           " files, each checked). What was here before is in the backup " + backupName + ".";
  }

  Places p;
  // What the most recent start() printed, kept apart from the sentence it returned.
  std::string out;
};

// ---- Carrying out an import -------------------------------------------------

TEST_F(Startup, ImportDecisions) {
  // What may become of one staged file: it takes its place in the user folder, it is dropped
  // because the same bytes are already there, or this app's file stays and the staged one goes
  // into a second backup.
  enum Outcome { kBroughtIn, kLeftAlone, kSetAside };
  struct Case {
    const char* what;
    bool userHasIt;
    std::string userContent, stagedContent;
    // Whether the request carries a "C" line for the file. The rows pair it with contents that
    // agree and differ, to show that the contents at import time settle the outcome and not this
    // line.
    bool conflict;
    std::string choice;
    Outcome outcome;
  };
  // Taken together the rows say that a missing or identical file ignores the choice, and that a
  // differing file is replaced when the choice is exactly "moved". Any other text, or no choice at
  // all, falls to the side that keeps the user's own file.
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
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets folders of its own, so the backups and leftovers of one row can't satisfy or
    // spoil the checks of the next.
    const Places at = placesBelow(tmp.path() + "/row" + std::to_string(row++));
    put(at.stateDir + kFirstStartMarker, "made earlier");
    // A file the move knows nothing of. It has to be in the backup made first and has to come
    // through each outcome unchanged.
    put(at.userDir + "/other.txt", "other");
    const std::string userPath = at.userDir + "/file.dat";
    if (c.userHasIt) put(userPath, c.userContent);
    put(at.stagingDir + "/file.dat", c.stagedContent);
    // An empty choice leaves the "use" line out altogether instead of writing an empty one. For
    // "conflict, keep mine" the text is "from eu", "use mine", "files 1", "C file.dat", each on
    // its own line.
    put(at.stateDir + "/import.txt", "from eu\n" +
                                         (c.choice.empty() ? "" : "use " + c.choice + "\n") +
                                         "files 1\n" + (c.conflict ? "C file.dat\n" : ""));
    // The inode number is remembered because equal content alone can't tell a file left alone from
    // one replaced by an identical copy. Rows without a file of the user's make stat fail, which
    // is fine until the kLeftAlone branch asks for it.
    struct stat before {};
    const bool hadInode = ::stat(userPath.c_str(), &before) == 0;
    const auto userBefore = snapshot(at.userDir);

    std::string message;
    stdoutOf([&] { message = atStart(at); });
    const auto backups = regularFilesIn(at.backupDir);
    ASSERT_FALSE(backups.empty());
    // Sorted names put the backup made first in front. The time in the name decides, and if both
    // zips fall in the same second "before-move" still sorts ahead of "moved-from".
    const std::string first = backups.front();
    EXPECT_TRUE(endsWith(first, "-before-move-from-eu.zip")) << first;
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
      case kSetAside:
        // With the file set aside the user folder must be exactly as it was, and the staged
        // content must be found in the second zip. No version is lost, whichever one was chosen.
        EXPECT_EQ(snapshot(at.userDir), userBefore);
        ASSERT_EQ(backups.size(), 2u);
        EXPECT_TRUE(endsWith(backups[1], "-moved-from-eu.zip")) << backups[1];
        EXPECT_EQ(
            zipFiles(at.backupDir + "/" + backups[1]),
            (Files{{"quillory-backup.txt", kMovedReadme}, {"Saves/file.dat", c.stagedContent}}));
        break;
    }
    EXPECT_EQ(slurp(at.userDir + "/other.txt"), "other");
    // A finished import leaves none of its working files. Any of these three left behind would
    // make needsWork answer yes again.
    EXPECT_FALSE(exists(at.stagingDir));
    EXPECT_FALSE(exists(at.stateDir + "/import.txt"));
    EXPECT_FALSE(exists(at.stateDir + "/journal.txt"));
  }
}

// Four files travel with three different fates: same.gci is identical, a.txt and b.txt are set
// aside, deep/new.gci is brought in. The message therefore says 4 files while the journal says 1.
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
  // The lines stand in no particular order, the conflicts are unsorted and one line means nothing.
  // The import must take what it knows and pass over the rest.
  requestImportText("files 4\nC b.txt\nfrom jp\nuse mine\nC a.txt\nunknown line\n");
  const std::time_t before = std::time(nullptr);
  const std::string message = start();
  const std::time_t after = std::time(nullptr);

  const std::string first = backupNamed("before-move-from-jp");
  const std::string second = backupNamed("moved-from-jp");
  EXPECT_EQ(message, moved("JP", 4, first));
  // The whole log is compared, which also shows that the second backup, with the files not used,
  // prints no line of its own.
  EXPECT_EQ(out, "[appdata] backup " + first + " (3 files)\n" +
                     "[appdata] journal done: 1 files put in place\n");
  // Sorted by name, although the request lists b.txt before a.txt.
  EXPECT_EQ(zipFiles(p.backupDir + "/" + second), (Files{{"quillory-backup.txt", kMovedReadme},
                                                         {"Saves/a.txt", "moved a"},
                                                         {"Saves/b.txt", "moved b"}}));
  EXPECT_EQ(snapshot(p.userDir), (Files{{"a.txt", "mine a"},
                                        {"b.txt", "mine b"},
                                        {"deep/new.gci", card('n')},
                                        {"same.gci", card('s')}}));

  // The marker holds the time of the import in seconds since 1970, a blank and the number of
  // files, with no newline. The exact second can't be known beforehand, so it is checked against
  // clock readings taken on both sides of the start.
  const std::string marker = slurp(importedMarker(p, "jp"));
  const std::size_t blank = marker.find(' ');
  ASSERT_NE(blank, std::string::npos) << marker;
  const long long when = std::stoll(marker.substr(0, blank));
  EXPECT_GE(when, static_cast<long long>(before));
  EXPECT_LE(when, static_cast<long long>(after));
  EXPECT_EQ(marker.substr(blank), " 4");
  EXPECT_EQ(marker.find('\n'), std::string::npos);
  EXPECT_EQ(slurp(p.releaseFile), "jp");
}

// An import that has no file to place still runs to its end: the backup is made, the journal
// reports 0 files, and the marker and release file are written. With nothing set aside there is no
// second backup.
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

// A staging folder that holds nothing but skipped files counts as empty. The import ends before
// its backup, drops the request and leaves the folder, which the second start then clears away
// without a word.
TEST_F(Startup, ImportWithNothingStaged) {
  firstStartDone();
  mine("a.txt", "a");
  staged("cache/only-a-cache.bin", "x");
  requestImportText("from eu\nuse mine\nfiles 0\n");
  EXPECT_EQ(start(), "The move found nothing to bring in. Nothing was changed.");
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
  // A plain file at the folder's place makes every zip below it impossible to create, whatever its
  // label or time.
  put(p.backupDir, "a file stands where the backup folder goes");
  std::string reason;
  {
    std::string probe;
    // Asks writeZip for a zip in the same blocked folder, so the sentence expected below holds the
    // very reason the import will run into.
    EXPECT_FALSE(writeZip(p.backupDir + "/x.zip", {}, {{"a", "b"}}, probe));
    reason = probe;
  }
  const auto userBefore = snapshot(p.userDir);
  EXPECT_EQ(start(), "Nothing was moved: the backup that comes first couldn't be made (" + reason +
                         "). Free some space and import again.");
  EXPECT_EQ(snapshot(p.userDir), userBefore);
  // A refused import is dropped, not kept for later: the staged files and the request go, and the
  // user has to import again as the sentence says.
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
  // Blocks the names of the second backup and no others. The first backup succeeds, and the import
  // must still stop, because setting a.txt aside without a copy would lose the moved version.
  blockBackupNames(p.backupDir, "moved-from-eu");
  const std::string reason = reasonWhenNameIsAFolder(tmp / "probe");
  const auto userBefore = snapshot(p.userDir);
  EXPECT_EQ(start(),
            "Nothing was moved: the files not used couldn't be kept in a backup (" + reason + ").");
  EXPECT_EQ(snapshot(p.userDir), userBefore);
  // The first backup stays although nothing was moved.
  EXPECT_EQ(zipFiles(p.backupDir + "/" + backupNamed("before-move-from-eu")),
            asBackup("before-move-from-eu", userBefore));
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  EXPECT_FALSE(exists(importedMarker(p, "eu")));
  // The release file and the marker are part of the change itself, so an import that stops before
  // its journal writes neither.
  EXPECT_FALSE(exists(p.releaseFile));
}

// A journal that can't be written means nothing changed and nothing is left
// to finish, so the sentence must not promise a later start.
TEST_F(Startup, ImportWhoseJournalCantBeWritten) {
  firstStartDone();
  mine("a.txt", "a");
  staged("a.txt", "moved a");
  requestImportText("from eu\nuse moved\nfiles 1\n");
  // The journal is written under a ".part" name first. A folder standing at that name makes the
  // writing fail while journal.txt itself stays absent.
  put(p.stateDir + "/journal.txt.part/in the way", "x");
  const auto userBefore = snapshot(p.userDir);
  const std::string message = start();
  EXPECT_EQ(message, "Nothing was moved: the change couldn't be written down (the backup " +
                         backupNamed("before-move-from-eu") + " stays).");
  EXPECT_EQ(snapshot(p.userDir), userBefore);
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_FALSE(exists(importedMarker(p, "eu")));
  // No journal, no request and no staging folder remain, so the next start has nothing to try
  // again. That is what makes a sentence without a promise the right one.
  EXPECT_FALSE(needsWork(p));
}

TEST_F(Startup, ImportOfANameTheJournalCantCarry) {
  firstStartDone();
  mine("a.txt", "a");
  staged("a.txt", "moved a");
  // A journal line separates the source from the destination by a tab, so a tab inside a name
  // would make the line read as something else. The whole import is turned down because of this
  // one file; a.txt, which could have been moved, isn't moved alone.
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

// The folder in the way is found before anything is journaled. Had a.txt been moved first, the
// user would be left with half an import and a journal that fails at every start while the folder
// stands.
TEST_F(Startup, ImportWhoseDestinationBecameAFolderMovesNothing) {
  firstStartDone();
  mine("a.txt", "a");
  mine("b/in the way", "a folder stands where b goes");
  staged("a.txt", "moved a");
  staged("b", "moved b");
  requestImportText("from eu\nuse moved\nfiles 2\n");
  const auto before = snapshot(p.userDir);
  EXPECT_EQ(start(), "Nothing was moved: b can't go into the user folder, where a folder has its name.");
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  EXPECT_FALSE(exists(importedMarker(p, "eu")));
  EXPECT_FALSE(exists(p.releaseFile));
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  EXPECT_FALSE(needsWork(p));
  // A quiet second start shows that the refused import isn't tried again.
  EXPECT_EQ(start(), "");
  EXPECT_EQ(snapshot(p.userDir), before);
}

// The release file not written is half the change: the import doesn't claim
// it was made, and the next start finishes it.
TEST_F(Startup, ImportWhoseReleaseFileCantBeWrittenFinishesAtALaterStart) {
  firstStartDone();
  // The moves of the journal can be carried out, but the release code can't be written over a
  // folder. The change stays partly done until the folder is gone.
  put(p.releaseFile + "/in the way", "a folder stands where the release file goes");
  staged("a.txt", "moved a");
  requestImportText("from eu\nuse moved\nfiles 1\n");
  const std::string message = start();
  EXPECT_EQ(message, "The move didn't finish: it finishes at the next start. Your saves are safe in " +
                         backupNamed("before-move-from-eu") + ".");
  // The file is already in place although the import reports that it didn't finish. What is left
  // to do is written in the journal, which therefore has to stay.
  EXPECT_EQ(slurp(user("a.txt")), "moved a");
  EXPECT_TRUE(exists(p.stateDir + "/journal.txt"));
  // The second start goes to the waiting journal, fails in the same place and stops there. It must
  // not take the request that is still on disk as a new import.
  EXPECT_EQ(start(), kCannotFinish);
  // The request stays beside its journal, which removes it once it is done.
  EXPECT_TRUE(exists(p.stateDir + "/import.txt"));

  // Once the obstacle is gone the journal completes in silence. The sentence about moved files
  // isn't given later, since the start that finishes a journal reports no import of its own.
  fs::remove_all(p.releaseFile);
  EXPECT_EQ(start(), "");
  EXPECT_EQ(slurp(p.releaseFile), "eu");
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  EXPECT_FALSE(exists(p.stagingDir));
}

// ---- The library list --------------------------------------------------------

TEST_F(Startup, LibraryListCases) {
  // Entries below the old app's own folder can't be reached from here, whether written with "~" or
  // as a full container path. The third entry lies outside such a folder and is the one that may
  // come across.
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
    // Either 0 or 2 in this table. When it is 2, both the home entry and the container entry must
    // be logged, in that order.
    int leftOut;
    std::string expect;  // "<missing>" when no list arrives
    // Says whether the list on disk is replaced. When it is false and there is a list of this
    // app's, its own bytes have to be found again, line ends and all.
    bool broughtIn;
  };
  // Leaving out applies to the moved entries alone: in the merged row this app's "~/own.iso"
  // stays. There the moved list adds just /new.iso, since the third disc and /own/a.iso are
  // already listed, and the blank line is dropped. A list that needs no change at all keeps its
  // original bytes.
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
    put(at.stagingDir + "/library.txt", c.movedIn);
    put(at.stagingDir + "/a.gci", card('a'));
    put(at.stateDir + "/import.txt", "from eu\nuse mine\nfiles 2\n");
    // A value no row expects, so a start that forgot to set the count, also when it should be 0,
    // would be noticed.
    sLeftBehind = 99;
    std::string message;
    const std::string log = stdoutOf([&] { message = atStart(at); });
    EXPECT_EQ(discsLeftBehind(), c.leftOut);
    std::string expectedLog;
    // With nothing left out the expected text is empty and is found in any log. The check after
    // the next one then does the work: it demands that no library line was printed at all.
    if (c.leftOut == 2) expectedLog = leftOutLine(home) + leftOutLine(oldApp);
    EXPECT_NE(log.find(expectedLog), std::string::npos) << log;
    EXPECT_EQ(log.find("[appdata] library:"),
              c.leftOut == 0 ? std::string::npos : log.find(expectedLog));
    // The "<missing>" in the table is what slurp gives for a file that isn't there, so rows
    // without a resulting list need no branch of their own.
    EXPECT_EQ(slurp(at.userDir + "/library.txt"), c.haveOwn && !c.broughtIn ? c.own : c.expect);
    const auto backups = regularFilesIn(at.backupDir);
    EXPECT_EQ(backups.size(), 1u) << "library.txt is never set aside";
    // The list counts as one of the two files even in the rows where none of its entries come
    // across.
    EXPECT_EQ(message, moved("EU", 2, backups.front()));
    EXPECT_EQ(slurp(at.userDir + "/a.gci"), card('a'));
  }
}

// A prepared list that can't be written must not let the list in as it came:
// that would add the old app's entries or drop this app's own.
TEST_F(Startup, LibraryListThatCantBeWrittenStopsTheImport) {
  const std::string movedList = "~/Documents/disc.iso\n/var/Discs/shared.iso\n";
  for (const bool haveOwn : {false, true}) {
    SCOPED_TRACE(haveOwn ? "with a list of this app's" : "without a list of this app's");
    const Places at = placesBelow(tmp.path() + (haveOwn ? "/own" : "/none"));
    put(at.stateDir + kFirstStartMarker, "made earlier");
    put(at.userDir + "/keep.txt", "keep");
    if (haveOwn) put(at.userDir + "/library.txt", "/var/Discs/own.iso\n");
    put(at.stagingDir + "/library.txt", movedList);
    // The prepared list is written inside the staging folder under this temporary name. A folder
    // there makes the writing fail before the user folder is touched.
    put(at.stagingDir + "/.quillory-library.txt.part/in the way", "x");  // can't be written
    put(at.stagingDir + "/a.gci", card('a'));
    put(at.stateDir + "/import.txt", "from eu\nuse mine\nfiles 2\n");
    const auto before = snapshot(at.userDir);
    std::string message;
    stdoutOf([&] { message = atStart(at); });
    EXPECT_EQ(message,
              "Nothing was moved: the list of discs couldn't be prepared (the disk is full or a "
              "file can't be written). Free some space and import again.");
    // The memory card could have been brought in without the list, but the import is all or
    // nothing, so a.gci must not have arrived either.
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
  // An old count from an earlier import must not be reported for one that had no list.
  sLeftBehind = 5;
  start();
  EXPECT_EQ(discsLeftBehind(), 0);
}

// ---- The release file ----------------------------------------------------------

TEST_F(Startup, ReleaseFileCases) {
  // The release file is an extra, not a condition: in all rows the import succeeds, gives its
  // message and leaves its marker. What differs is whether the code is one that may be written.
  struct Case {
    const char* what;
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
    // None of the folders on this path exist yet, so the start has to make them before it can
    // write the code.
    const std::string releasePath = root + "/Library/Info/release.txt";
    // An empty path stands for an app that keeps no release file. The check still looks at
    // releasePath, to see that nothing was written there all the same.
    at.releaseFile = c.haveReleaseFile ? releasePath : std::string();
    put(at.stateDir + kFirstStartMarker, "made earlier");
    put(at.stagingDir + "/a.gci", card('a'));
    put(at.stateDir + "/import.txt", "from " + c.code + "\nuse mine\nfiles 1\n");
    std::string message;
    stdoutOf([&] { message = atStart(at); });
    const auto backups = regularFilesIn(at.backupDir);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(endsWith(backups.front(), "-before-move-from-" + c.code + ".zip"))
        << backups.front();
    std::string upper = c.code;
    // The cast keeps a negative char from reaching toupper, which is defined for unsigned char
    // values and EOF.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(message, moved(upper, 1, backups.front()));
    EXPECT_EQ(slurp(releasePath), c.expect);
    // The marker is kept under the code as it was given, also for "JP" and "xx", which get no
    // release file.
    EXPECT_TRUE(exists(importedMarker(at, c.code)));
  }
}

// ---- Carrying out a restore -------------------------------------------------

class Restore : public Startup {
 protected:
  // A backup of the user folder as it is now.
  std::string backupNow() {
    // Uses the label of the first-start backup. The output is captured so that it doesn't mix with
    // the log of the start under test, which stays alone in out.
    std::string err;
    std::string name;
    stdoutOf([&] { name = backup(p, "before-0.7.0", err); });
    EXPECT_FALSE(name.empty()) << err;
    return name;
  }
  // A zip written by Python with exactly these entries, in this order.
  std::string pythonZip(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& entries) {
    // An empty name tells the caller that Python is missing, and the test then skips itself.
    // Python is used because a test needs entry names that backing up a real folder wouldn't give,
    // such as "Saves/../escape.txt".
    if (!appdata_test::haveTool("python3")) return std::string();
    // The script opens the zip for writing but makes no folders, and no backup may have been made
    // yet to create this one.
    makeDirs(p.backupDir);
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    for (const auto& e : entries) {
      std::string name8;
      // Every byte of the name is written as an escape, "a" becoming \x61, so tabs, returns and
      // quotes pass through the script unharmed. Decoding as latin-1 then gives one character for
      // each byte.
      for (unsigned char ch : e.first) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", ch);
        name8 += hex;
      }
      // The content goes between single quotes as it is, unlike the name. It must not hold a
      // quote, a backslash or a line break.
      script +=
          "z.writestr(zipfile.ZipInfo(b'" + name8 + "'.decode('latin-1')),'" + e.second + "')\n";
    }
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
  // Writes the request directly and so passes by the checks of requestRestore. That makes it
  // possible to ask for a zip that is missing or damaged, as when it was deleted after the request
  // was made.
  void ask(const std::string& name) { put(p.stateDir + "/restore.txt", name); }
  std::string restored(const std::string& name, const std::string& safety) {
    return "Restored the backup from " + backupLabel(name) + ". What was there before is in " +
           safety + ".";
  }
};

TEST_F(Restore, BringsBackTheBackupAndKeepsWhatWasThere) {
  firstStartDone();
  mine("a.gci", card('a'));
  mine("sub/b.txt", "b");
  mine("cache/c.bin", "caches are not backed up");
  const std::string name = backupNow();
  // After these changes the user folder has two files that differ from the backup and one the
  // backup doesn't know. A restore puts the two back and leaves the third alone.
  mine("a.gci", card('z'));
  mine("sub/b.txt", "changed b");
  mine("added.txt", "added after the backup");
  const auto current = snapshot(p.userDir);
  std::string err;
  ASSERT_TRUE(requestRestore(p, name, err)) << err;
  const std::string message = start();

  const std::string safety = backupNamed("before-restore");
  EXPECT_EQ(message, restored(name, safety));
  // The safety backup holds a.gci, added.txt and sub/b.txt, which makes 3, while the restore
  // places the two that differ. The cache file is in neither count.
  EXPECT_EQ(out, "[appdata] backup " + safety + " (3 files)\n" +
                     "[appdata] journal done: 2 files put in place\n");
  EXPECT_EQ(snapshot(p.userDir), (Files{{"a.gci", card('a')},
                                        {"added.txt", "added after the backup"},
                                        {"cache/c.bin", "caches are not backed up"},
                                        {"sub/b.txt", "b"}}));
  Files safetyFiles;
  for (const auto& file : current) {
    // A backup skips the cache folder, so its file has to be left out of what the safety backup is
    // expected to hold.
    if (file.first != "cache/c.bin") safetyFiles.push_back(file);
  }
  EXPECT_EQ(zipFiles(p.backupDir + "/" + safety), asBackup("before-restore", safetyFiles));
  EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
  EXPECT_FALSE(exists(p.stagingDir));
  std::string step;
  progress(step);
  EXPECT_EQ(step, "restore");
}

// Eleven entries fall into three groups. Three are restored; four under Saves/ have names that are
// refused and are counted in the message; the readme, the two folder entries and the file outside
// Saves/ are passed over without being counted.
TEST_F(Restore, EntryNames) {
  firstStartDone();
  mine("keep.txt", "keep");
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
  // The climbing, control-byte and absolute names are the four left out, and said so.
  EXPECT_EQ(message, "Restored the backup from " + backupLabel(name) +
                         ", except 4 files whose names can't be restored. What was there before is in " +
                         backupNamed("before-restore") + ".");
  // "a..b.txt" has to arrive: two dots climb when they are a whole path part, not when they stand
  // inside a name.
  EXPECT_EQ(snapshot(p.userDir),
            (Files{{"a..b.txt", "dots in a name"},
                   {"cache/z.bin", "restored even where a backup would skip it"},
                   {"keep.txt", "keep"},
                   {"ok.txt", "ok"}}));
  EXPECT_FALSE(exists(tmp / "escape.txt"));
  EXPECT_FALSE(exists("/abs/y.txt"));
  EXPECT_EQ(out.find("[appdata] journal done: 3 files put in place\n") != std::string::npos, true)
      << out;
}

// A sound zip with nothing under Saves/ is a restore of no files, not an error. The safety backup
// is still made and the usual sentence given.
TEST_F(Restore, BackupWithoutSavesEntries) {
  firstStartDone();
  mine("keep.txt", "keep");
  const std::string name = pythonZip("only-a-readme.zip", {{"quillory-backup.txt", "readme"}});
  if (name.empty()) GTEST_SKIP() << "python3 is not installed";
  ask(name);
  const auto before = snapshot(p.userDir);
  {
    const std::string message = start();
    EXPECT_EQ(message, restored(name, backupNamed("before-restore")));
  }
  // A name without the usual date and time has no friendlier form, so the label is the name
  // itself.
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
    bool haveRequestFile;
  };
  const std::vector<Case> cases = {
      {"not a zip", "not-a-zip.zip", true},
      {"deleted since", "quillory-backup-20260101-120000-before-0.7.0.zip", true},
      {"empty request", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ask(c.request);
    // Asks the same check the restore makes, which keeps the test free of the exact wording. For
    // the empty request the path is the backup folder itself, and that must be found unfit as
    // well.
    const std::string problem = checkZip(p.backupDir + "/" + c.request, -1);
    ASSERT_FALSE(problem.empty());
    const auto before = snapshot(p.userDir);
    EXPECT_EQ(start(), "That backup is damaged (" + problem + "). Nothing was changed.");
    EXPECT_EQ(snapshot(p.userDir), before);
    EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
    // The backup is checked before the safety backup is made, so a damaged or missing one doesn't
    // add a zip to the folder.
    EXPECT_EQ(regularFilesIn(p.backupDir), std::vector<std::string>{"not-a-zip.zip"});
  }
}

TEST_F(Restore, SafetyBackupFails) {
  firstStartDone();
  mine("keep.txt", "keep");
  const std::string name = backupNow();
  mine("keep.txt", "changed");
  // The backup to restore already exists and isn't affected. Just the name of the safety backup is
  // blocked, and without that copy the restore must not begin.
  blockBackupNames(p.backupDir, "before-restore");
  const std::string reason = reasonWhenNameIsAFolder(tmp / "probe");
  ask(name);
  const auto before = snapshot(p.userDir);
  EXPECT_EQ(start(), "Nothing was restored: " + reason + ". Free some space and try again.");
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
  EXPECT_FALSE(exists(p.stagingDir));
}

// A file and a folder of the same name: the zip is sound, but the second
// entry can't be unpacked.
TEST_F(Restore, UnpackingFails) {
  firstStartDone();
  mine("a.txt", "mine");
  const std::string name = pythonZip(
      "clash.zip", {{"Saves/z.txt", "z"}, {"Saves/n/a.txt", "file"}, {"Saves/n/a.txt/b", "inside"}});
  if (name.empty()) GTEST_SKIP() << "python3 is not installed";
  ask(name);
  const auto before = snapshot(p.userDir);
  EXPECT_EQ(start(), "Nothing was restored: the backup couldn't be unpacked (couldn't make " +
                         p.stagingDir + "/.quillory-restore/n/a.txt/b).");
  // z.txt comes before the clash and can be unpacked. It must not reach the user folder, because
  // nothing is placed there until the whole backup has been unpacked.
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_FALSE(exists(p.stagingDir));
  // The safety backup is made before unpacking begins, so it exists even though the restore came
  // to nothing.
  EXPECT_TRUE(isFile(p.backupDir + "/" + backupNamed("before-restore")));
}

// The backup passes its check, then is cut short while the safety backup is
// written: the listing fails and that is a failed restore, not a success.
TEST_F(Restore, ListingFailsAfterTheCheck) {
  firstStartDone();
  mine("a.txt", "a");
  const std::string name = backupNow();
  mine("big.bin", std::string(48u << 20, 'b'));  // makes the safety backup take a moment
  ask(name);
  const std::string target = p.backupDir + "/" + name;
  std::atomic<bool> done{false};
  std::atomic<bool> cut{false};
  // Watches for the temporary file of the safety backup. Its appearance means the check of the
  // backup to restore is over and the listing hasn't begun, which is the moment to cut the file to
  // length zero.
  std::thread cutter([&] {
    while (!done.load()) {
      for (const auto& entry : regularFilesIn(p.backupDir)) {
        if (endsWith(entry, "-before-restore.zip.part")) {
          std::error_code ec;
          fs::resize_file(target, 0, ec);
          // Records whether the cut really happened. Without that the messages below would be
          // checked against a restore that ran undisturbed.
          cut.store(!ec);
          return;
        }
      }
      std::this_thread::yield();
    }
  });
  const auto before = snapshot(p.userDir);
  const std::string message = start();
  // Ends the watcher also when it never saw the temporary file. It must be joined before the fatal
  // assertion that follows, because returning while the thread is still joinable would end the
  // whole test program.
  done.store(true);
  cutter.join();
  ASSERT_TRUE(cut.load()) << "the safety backup finished before it was seen";
  std::vector<ZipItem> items;
  std::string reason;
  // Listing the same emptied file again gives the reason the restore must have met.
  ASSERT_FALSE(listZip(target, items, reason));
  EXPECT_EQ(message, "Nothing was restored: the backup couldn't be unpacked (" + reason + ").");
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
}

TEST_F(Restore, JournalCantBeWritten) {
  firstStartDone();
  mine("a.txt", "a");
  const std::string name = backupNow();
  mine("a.txt", "changed");
  ask(name);
  // The same obstacle as for an import: the temporary name of the journal is taken by a folder. By
  // then the backup is unpacked and the safety backup made, so the sentence can point to the
  // latter.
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
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  EXPECT_FALSE(exists(p.stagingDir));
}

TEST_F(Restore, ABackupWhoseFileIsNowAFolderRestoresNothing) {
  firstStartDone();
  mine("a.txt", "a");
  mine("b.txt", "b");
  const std::string name = backupNow();
  // The file has to go before a folder can take its name.
  fs::remove(user("b.txt"));
  mine("b.txt/in the way", "a folder stands where b.txt goes back");
  mine("a.txt", "changed");
  ask(name);
  const auto before = snapshot(p.userDir);
  {
    const std::string message = start();
    // a.txt could have been restored. As with an import, one destination that is blocked holds
    // back the whole change, and the request is dropped so that it isn't repeated at each start.
    EXPECT_EQ(message, "Nothing was restored: b.txt can't go into the user folder, where a folder has its "
                       "name (what was there is also in " + backupNamed("before-restore") + ").");
  }
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_FALSE(needsWork(p));
  // Once the folder is out of the way the same backup restores.
  fs::remove_all(user("b.txt"));
  ask(name);
  // Checks just the beginning of the sentence. There are two safety backups by now, and
  // backupNamed reports a failure when it finds more than one with a label.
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
  // Prepares both kinds of work for one start. The backup is made before the files change and
  // before anything is staged, so three versions of a.txt can be told apart: backed-up, current
  // and moved.
  void SetUp() override {
    Restore::SetUp();
    firstStartDone();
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
    // The staging folder is shared, since a restore unpacks into a subfolder of it. Whatever
    // became of the restore, the import has to find its two files there, with their own content
    // and nothing added.
    EXPECT_EQ(appdata::listUserFiles(p.stagingDir), (std::vector<std::string>{"a.txt", "m.gci"}));
    EXPECT_EQ(slurp(p.stagingDir + "/a.txt"), "moved a");
    const auto beforeImport = snapshot(p.userDir);
    const std::string message = start();
    EXPECT_EQ(message, moved("EU", 2, backupNamed("before-move-from-eu")));
    // Built from the folder as it is just before the import, so the helper fits after a successful
    // restore as well as after a failed one. Just a.txt changes and m.gci is added; x.txt has to
    // stay as it was.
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
    const std::string message = start();
    EXPECT_EQ(message, restored(backupName, backupNamed("before-restore")));
  }
  EXPECT_EQ(slurp(user("a.txt")), "backed-up a");
  EXPECT_EQ(slurp(user("x.txt")), "backed-up x");
  // One start does the restore and leaves the import for the next, so its request and its staged
  // files must outlive the clean-up of the restore.
  EXPECT_TRUE(isFile(p.stateDir + "/import.txt"));
  EXPECT_TRUE(needsWork(p));
  importRunsAlone();
}

TEST_F(RestoreWhileImportWaits, FailedUnpackingLeavesTheImport) {
  const std::string clash = pythonZip(
      "clash.zip", {{"Saves/z.txt", "z"}, {"Saves/n/a.txt", "file"}, {"Saves/n/a.txt/b", "inside"}});
  if (clash.empty()) GTEST_SKIP() << "python3 is not installed";
  // Replaces the request written by SetUp, so this start restores the clashing zip.
  ask(clash);
  const auto before = snapshot(p.userDir);
  const std::string message = start();
  EXPECT_EQ(message, "Nothing was restored: the backup couldn't be unpacked (couldn't make " +
                         p.stagingDir + "/.quillory-restore/n/a.txt/b).");
  EXPECT_EQ(snapshot(p.userDir), before);
  // With an import waiting, the clean-up takes away the subfolder of the restore alone. Without
  // one, the whole staging folder goes.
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
  // The import needs a journal too and would fail at the same obstacle.
  fs::remove_all(p.stateDir + "/journal.txt.part");
  importRunsAlone();
}

TEST_F(RestoreWhileImportWaits, DamagedBackupLeavesTheImport) {
  ask("no-such-backup.zip");
  const std::string problem = checkZip(p.backupDir + "/no-such-backup.zip", -1);
  EXPECT_EQ(start(), "That backup is damaged (" + problem + "). Nothing was changed.");
  importRunsAlone();
}

// Killed after the restore had unpacked part of the backup, before its journal.
TEST_F(RestoreWhileImportWaits, KilledWhileUnpacking) {
  // Leaves no restore request, just the unpacked pieces. The import must not take them for its
  // own: a.txt exists in both places with different content, and x.txt isn't part of the move.
  fs::remove(p.stateDir + "/restore.txt");
  put(p.stagingDir + "/.quillory-restore/a.txt", "backed-up a");
  put(p.stagingDir + "/.quillory-restore/x.txt", "backed-up x");
  importRunsAlone();
}

// ---- The start-up driver --------------------------------------------------------

TEST_F(Startup, FreshInstall) {
  EXPECT_TRUE(needsWork(p)) << "the first start writes its marker";
  EXPECT_EQ(start(), "");
  EXPECT_EQ(out, "");
  // The marker is written even though there was nothing to back up, so that files created later
  // aren't mistaken for saves from before the update.
  EXPECT_EQ(slurp(p.stateDir + kFirstStartMarker), "nothing to back up (a new install)");
  EXPECT_FALSE(exists(p.backupDir));
  EXPECT_FALSE(needsWork(p));
}

// needsWork answers yes whenever a start would change something.
TEST_F(Startup, NeedsWorkSeesACutOffBackup) {
  // A first start settles the marker, so the cut-off backup below is the sole reason for work.
  EXPECT_EQ(start(), "");
  EXPECT_FALSE(needsWork(p));
  put(p.backupDir + "/quillory-backup-20260101-000000-nightly.zip.part", "cut off");
  put(p.backupDir + "/notes.part", "not a backup: stays");
  EXPECT_TRUE(needsWork(p));
  EXPECT_EQ(start(), "");
  EXPECT_FALSE(exists(p.backupDir + "/quillory-backup-20260101-000000-nightly.zip.part"));
  EXPECT_TRUE(exists(p.backupDir + "/notes.part"));
  EXPECT_FALSE(needsWork(p));
}

TEST_F(Startup, FirstStartBacksUpOnce) {
  mine("a.gci", card('a'));
  mine("settings.txt", "volume=3\n");
  EXPECT_TRUE(needsWork(p));
  EXPECT_EQ(start(), "");
  const std::string name = backupNamed("before-0.7.0");
  EXPECT_EQ(out, "[appdata] backup " + name + " (2 files)\n");
  // The marker names the backup and thereby shows that the first start was settled by a real copy.
  EXPECT_EQ(slurp(p.stateDir + kFirstStartMarker), name);
  EXPECT_EQ(zipFiles(p.backupDir + "/" + name), asBackup("before-0.7.0", snapshot(p.userDir)));
  std::string step;
  // Progress keeps its last value after the work is done: a start that ends with the first-start
  // backup stands at 100.
  EXPECT_EQ(progress(step), 100);
  EXPECT_EQ(step, "backup");
  EXPECT_FALSE(needsWork(p));
  EXPECT_EQ(start(), "");
  // The second start finds the marker and makes no further backup.
  EXPECT_EQ(regularFilesIn(p.backupDir), std::vector<std::string>{name});
}

// The two pieces of work are reported together, joined by a newline, in the order they ran. The
// failed backup doesn't undo the import that came before it.
TEST_F(Startup, FirstStartBackupFailsAfterAnImport) {
  mine("a.txt", "a");
  staged("b.txt", "b");
  requestImportText("from eu\nuse mine\nfiles 1\n");
  // Blocks the first-start label and leaves the import's own backup free to succeed.
  blockBackupNames(p.backupDir, "before-0.7.0");
  const std::string reason = reasonWhenNameIsAFolder(tmp / "probe");
  const std::string message = start();
  EXPECT_EQ(message,
            moved("EU", 1, backupNamed("before-move-from-eu")) + "\n" +
                "Quillory couldn't back up your saves before the update: " + reason +
                ". Nothing was changed. Free some space; it tries again at the next start.");
  EXPECT_NE(out.find("[appdata] the first start's backup wasn't made: " + reason +
                     " (tried again next start)\n"),
            std::string::npos)
      << out;
  // Without a backup there is no marker, which is what makes the next start try again. The second
  // start below finds the names still blocked and repeats its sentence, this time without the
  // import's.
  EXPECT_FALSE(exists(p.stateDir + kFirstStartMarker));
  EXPECT_TRUE(needsWork(p));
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
  // The import leaves the figure at 90. The remaining part belongs to the first-start backup,
  // which isn't needed here.
  EXPECT_EQ(progress(step), 90);
  EXPECT_EQ(step, "import");
}

TEST_F(Startup, CutOffBackupsAreDropped) {
  firstStartDone();
  // Both ends of the name have to fit: it begins with "quillory-backup-" and ends with
  // ".zip.part". The second name shows that nothing is required in between.
  const std::vector<std::string> dropped = {"quillory-backup-20260101-120000-before-0.7.0.zip.part",
                                            "quillory-backup-.zip.part"};
  // A finished backup, a part file with another beginning, and a name that goes on after ".part".
  // Dropping any of these would delete something that isn't a leftover.
  const std::vector<std::string> kept = {"quillory-backup-20260101-120000-before-0.7.0.zip",
                                         "other-backup.zip.part", "quillory-backup-x.zip.part.old"};
  for (const auto& name : dropped) put(p.backupDir + "/" + name, "cut off");
  for (const auto& name : kept) put(p.backupDir + "/" + name, "kept");
  EXPECT_TRUE(needsWork(p));
  EXPECT_EQ(start(), "");
  EXPECT_FALSE(needsWork(p));
  std::vector<std::string> lines;
  for (const auto& name : dropped)
    lines.push_back("[appdata] a backup cut off part way dropped: " + name + "\n");
  std::vector<std::string> printed;
  std::size_t at = 0;
  // Splits the log into lines and keeps the newline on each one, relying on the log ending with
  // one. Both lists are then sorted, because the order in which a folder gives its entries isn't
  // fixed.
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    printed.push_back(out.substr(at, end - at + 1));
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::sort(printed.begin(), printed.end());
  EXPECT_EQ(printed, lines);
  std::vector<std::string> keptSorted = kept;
  std::sort(keptSorted.begin(), keptSorted.end());
  EXPECT_EQ(regularFilesIn(p.backupDir), keptSorted);
}

TEST_F(Startup, AJournalThatCantFinishStopsTheStart) {
  mine("a.txt", "a");
  // Makes b a folder, so the single move in the journal can't be carried out.
  mine("b/in the way", "x");
  staged("b", "b");
  // The journal's text form: a heading with its version, one "M" line for each move with source
  // and destination split by a tab, and "commit" as the last line.
  put(p.stateDir + "/journal.txt",
      "quillory-journal 1\nM " + p.stagingDir + "/b\t" + user("b") + "\ncommit\n");
  put(p.backupDir + "/quillory-backup-20260101-120000-before-0.7.0.zip.part", "cut off");
  put(p.stateDir + "/restore.txt", "some.zip");
  requestImportText("from eu\nuse mine\nfiles 1\n");
  EXPECT_EQ(start(), kCannotFinish);
  EXPECT_EQ(out, "[appdata] journal done: 0 files put in place\n");
  // Everything that would come after the journal waits untouched: the cut-off backup, both
  // requests and the first-start marker. Working on folders that a half-made change still has to
  // finish could mix two changes.
  EXPECT_TRUE(exists(p.backupDir + "/quillory-backup-20260101-120000-before-0.7.0.zip.part"));
  EXPECT_EQ(slurp(p.stateDir + "/restore.txt"), "some.zip");
  EXPECT_EQ(slurp(p.stateDir + "/import.txt"), "from eu\nuse mine\nfiles 1\n");
  EXPECT_FALSE(exists(p.stateDir + kFirstStartMarker));
  EXPECT_EQ(regularFilesIn(p.backupDir),
            std::vector<std::string>{"quillory-backup-20260101-120000-before-0.7.0.zip.part"});
}

// The journal is finished before the import's backup, cut-off backups go
// before the import, and the first-start backup comes after it.
TEST_F(Startup, WorkComesInItsOrderWithAnImport) {
  mine("own.txt", "own");
  // This file belongs to the journal, not to the import. By the time the import looks at the
  // staging folder it has been moved away, so the message counts 1 file.
  put(p.stagingDir + "/journaled.txt", "from the journal");
  put(p.stateDir + "/journal.txt", "quillory-journal 1\nM " + p.stagingDir + "/journaled.txt" +
                                       "\t" + user("journaled.txt") + "\ncommit\n");
  put(p.backupDir + "/quillory-backup-20260101-120000-before-0.7.0.zip.part", "cut off");
  requestImportText("from eu\nuse mine\nfiles 1\n");
  staged("imported.txt", "imported");
  const std::string message = start();
  const std::string before = backupNamed("before-move-from-eu");
  const std::string first = backupNamed("before-0.7.0");
  EXPECT_EQ(message, moved("EU", 1, before));
  // The log gives the order step by step. The number of files in the backups follows it: 2 once
  // the journal's file has arrived, then 3 after the import has added its own.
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
  EXPECT_EQ(slurp(p.stateDir + kFirstStartMarker), first);
}

TEST_F(Startup, BothRequestsAtOneStart) {
  firstStartDone();
  mine("a.txt", "a");
  std::string name;
  std::string err;
  stdoutOf([&] { name = backup(p, "before-0.7.0", err); });
  ASSERT_FALSE(name.empty()) << err;
  mine("a.txt", "changed");
  staged("b.txt", "b");
  requestImportText("from eu\nuse mine\nfiles 1\n");
  put(p.stateDir + "/restore.txt", name);
  const std::string message = start();
  EXPECT_EQ(message, "Restored the backup from " + backupLabel(name) +
                         ". What was there before is in " + backupNamed("before-restore") + ".");
  EXPECT_EQ(slurp(user("a.txt")), "a");
  // The import waits for the second start, with its request unchanged down to the byte.
  EXPECT_FALSE(exists(user("b.txt")));
  EXPECT_EQ(slurp(p.stateDir + "/import.txt"), "from eu\nuse mine\nfiles 1\n");
  EXPECT_TRUE(needsWork(p));
  {
    const std::string message = start();
    EXPECT_EQ(message, moved("EU", 1, backupNamed("before-move-from-eu")));
  }
  EXPECT_EQ(slurp(user("b.txt")), "b");
}

TEST_F(Startup, NeedsWorkCases) {
  struct Case {
    const char* what;
    // Changes a set of folders in which the first start is already done. The lambdas capture
    // nothing and so convert to this plain function pointer.
    void (*arrange)(const Places&);
    bool expect;
  };
  // The presence of a file is enough, whatever it holds: an empty journal is still work. For
  // staging, anything at that name counts, even a link that leads nowhere, whereas a folder in
  // place of the journal file doesn't.
  const std::vector<Case> cases = {
      {"nothing at all", [](const Places&) {}, false},
      {"a new install, before its first start",
       [](const Places& at) { fs::remove(at.stateDir + kFirstStartMarker); }, true},
      {"journal", [](const Places& at) { put(at.stateDir + "/journal.txt", "x"); }, true},
      {"unfinished journal too", [](const Places& at) { put(at.stateDir + "/journal.txt", ""); },
       true},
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
         // Only files that a backup would skip remain, but the missing marker alone means work,
         // because the first start still has to write it.
         fs::remove(at.stateDir + kFirstStartMarker);
         put(at.userDir + "/cache/x", "a");
       },
       true},
      {"only a cut-off backup",
       [](const Places& at) { put(at.backupDir + "/quillory-backup-x.zip.part", "x"); }, true},
      {"a part file that isn't a backup's",
       [](const Places& at) { put(at.backupDir + "/notes.zip.part", "x"); }, false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = tmp.path() + "/row" + std::to_string(row++);
    makeDirs(root);
    const Places at = placesBelow(root);
    // The first start is done unless a row says otherwise.
    put(at.stateDir + kFirstStartMarker, "done");
    c.arrange(at);
    EXPECT_EQ(needsWork(at), c.expect);
    // With the first start done, user files alone are no work.
    if (std::string(c.what) == "user files, no marker") {
      // The same folder with the marker put back: the user's file is still there, and the answer
      // turns to no.
      put(at.stateDir + kFirstStartMarker, "done");
      EXPECT_FALSE(needsWork(at));
    }
  }
}

TEST_F(Startup, NeedsWorkChangesNothing) {
  mine("a.txt", "a");
  staged("b.txt", "b");
  requestImportText("from eu\nuse mine\nfiles 1\n");
  // Takes in the whole temporary directory and not just the user folder, so a marker, journal or
  // backup made by the question itself would show.
  const auto before = snapshot(tmp.path());
  EXPECT_TRUE(needsWork(p));
  EXPECT_EQ(snapshot(tmp.path()), before);
}

// ---- A kill part way through an import or a restore ------------------------------

TEST_F(Startup, KilledBeforeTheImportRequestWasRemoved) {
  // With the request still there, the next start does the import from the beginning. The cut-off
  // backup is dropped and made anew, which leaves exactly one file in the backup folder.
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
  EXPECT_EQ(regularFilesIn(p.backupDir).size(), 1u);
}

// Staged files without a request or a journal aren't wanted by anyone. The start clears them away
// instead of guessing that they were meant to be brought in, and the finished backup stays.
TEST_F(Startup, KilledAfterTheImportRequestWasRemoved) {
  firstStartDone();
  mine("a.txt", "a");
  staged("a.txt", "moved a");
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
  const std::string marker = importedMarker(p, "eu");
  // The first move has no source any more because it was made before the kill; it has to pass as
  // done and not as an error. The "K" lines write the text after the tab into the file named
  // before it, here the marker and the release file.
  put(p.stateDir + "/journal.txt",
      "quillory-journal 1\n"
      "M " +
          p.stagingDir + "/a.txt\t" + user("a.txt") + "\n" + "M " + p.stagingDir + "/b.txt\t" +
          user("b.txt") + "\n" + "K " + marker + "\t1700000000 2\n" + "K " + p.releaseFile +
          "\teu\n" + "commit\n");
  EXPECT_EQ(start(), "");
  // One file, since a.txt was already in place.
  EXPECT_EQ(out, "[appdata] journal done: 1 files put in place\n");
  EXPECT_EQ(snapshot(p.userDir), (Files{{"a.txt", "moved a"}, {"b.txt", "moved b"}}));
  EXPECT_EQ(slurp(marker), "1700000000 2");
  EXPECT_EQ(slurp(p.releaseFile), "eu");
  EXPECT_FALSE(exists(p.stagingDir));
}

TEST_F(Startup, KilledWhileARestoreUnpacked) {
  firstStartDone();
  mine("a.txt", "a");
  // Files unpacked before a journal was written are scrap. Nothing may reach the user folder from
  // them, however complete they look.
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
    // Text still waiting in the buffer at the fork would exist in both processes and could be
    // printed twice.
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string backups = p.backupDir;
      // Takes its own copy of the path, as the thread is detached and nothing waits for it. It
      // loops until the process ends, either by its own signal or by the _exit below.
      std::thread watch([backups] {
        for (;;) {
          std::error_code ec;
          for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
            // SIGKILL can't be caught, so no destructor or clean-up runs. The files stay on disk
            // just as a sudden end of the app would leave them.
            if (endsWith(it->path().filename().string(), ".zip.part")) ::kill(::getpid(), SIGKILL);
          }
        }
      });
      watch.detach();
      atStart(p);
      // Leaves without the clean-up of the test program, which belongs to the parent; returning
      // would run the rest of the test a second time in the child.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A normal exit means the backup was finished before the watcher saw it. The test then has
    // nothing to say about a kill and fails with that reason.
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
  // The kill came during the backup, before any change, so the user's file is the old one and the
  // request is still there to be carried out.
  EXPECT_EQ(slurp(user("a.txt")), "a");
  EXPECT_TRUE(exists(p.stateDir + "/import.txt"));
  EXPECT_TRUE(needsWork(p));
  const std::string message = start();
  EXPECT_EQ(message, moved("EU", 1, backupNamed("before-move-from-eu")));
  EXPECT_EQ(slurp(user("a.txt")), "moved a");
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  EXPECT_EQ(start(), "");
}

TEST_F(KilledDuringTheFirstBackup, TheRestoreIsCarriedOutAtTheNextStart) {
  firstStartDone();
  mine("a.txt", "backed-up a");
  std::string err;
  const std::string name = backup(p, "manual", err);
  ASSERT_FALSE(name.empty()) << err;
  // The big file is added after the backup that will be restored. That one stays small, and the
  // safety backup is the one slow enough to be cut off.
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
  staged("same.txt", "same");
  mine("same.txt", "same");
  requestImportText("from eu\nuse mine\nfiles 2\n");
  // The "R" line names the request to remove as a file of the state folder, so its removal is one
  // of the journal's own steps. same.txt isn't in the journal because it was identical, and its
  // staged copy goes with the staging folder.
  put(p.stateDir + "/journal.txt", "quillory-journal 1\nM " + p.stagingDir + "/b.txt\t" +
                                       user("b.txt") + "\nR import.txt\ncommit\n");
  EXPECT_EQ(start(), "");
  EXPECT_EQ(slurp(user("b.txt")), "moved b");
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  EXPECT_FALSE(exists(p.stagingDir));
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
  const std::string existing = backup(p, "manual", err);
  ASSERT_FALSE(existing.empty()) << err;
  // The move file and the existing backup are made before the lock is taken. The calls below then
  // have valid input and can't fail for any other reason.
  const std::string moveFile = tmp / "move.zip";
  put(tmp / "old/a.txt", "moved a");
  ASSERT_TRUE(writeMoveArchive(tmp / "old", "eu", moveFile, nullptr, err)) << err;
  staged("waiting.txt", "staged earlier");
  put(p.stagingDir + "/.quillory-staged.txt", "from eu\nfiles 1\n");
  requestImportText("from eu\nuse moved\nfiles 1\n");
  // Covers the move file, the backups, the state and the staging folder in one comparison after
  // all the refused calls.
  const auto before = snapshot(tmp.path());

  // The other process: holds the lock until the pipe closes.
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child has to close its own copy of the writing end. Otherwise the read below would never
    // see the pipe end, since the child itself would still hold it open.
    close(toChild[1]);
    close(fromChild[0]);
    const WorkLock lock(p);
    const char held = lock.held() ? 'y' : 'n';
    if (write(fromChild[1], &held, 1) != 1) _exit(2);
    char wait;
    // Nothing is ever sent; the read simply blocks until the parent closes its end.
    while (read(toChild[0], &wait, 1) > 0) {
    }
    // Ends the process without running the destructor of the lock. The start after waitpid
    // succeeds, so the lock doesn't outlive the process that held it.
    _exit(0);
  }
  close(toChild[0]);
  close(fromChild[1]);
  char held = 0;
  // Waits until the child has answered, so the calls below can't run before the lock is taken.
  ASSERT_EQ(read(fromChild[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');

  const std::string busy = "another Quillory operation is working on these folders";
  // atStart answers with a sentence for the user, while the other operations hand back the short
  // reason in err.
  EXPECT_EQ(start(), "Another Quillory operation is working on these folders; nothing was changed. "
                     "The start-up work is tried again at the next start.");
  Staged record;
  err.clear();
  EXPECT_FALSE(stageImport(p, moveFile, record, err));
  EXPECT_EQ(err, busy);
  err.clear();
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
  // Gives no answer to check. The snapshot below shows that it left the staging folder alone.
  dropStaging(p);
  EXPECT_TRUE(needsWork(p));  // asking changes nothing, so it needs no lock
  EXPECT_EQ(snapshot(tmp.path()), before);

  // Closing the pipe lets the child go, and waiting for its end makes sure the lock is free before
  // the start that has to succeed.
  close(toChild[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string message = start();
  EXPECT_EQ(message, moved("EU", 1, backupNamed("before-move-from-eu")));
  EXPECT_EQ(slurp(user("waiting.txt")), "staged earlier");
}

// A second thread of the same process is another operation too; a backup the
// start-up work makes itself shares the start's lock.
TEST_F(Startup, AnotherThreadIsTurnedAwayButNestedWorkIsNot) {
  mine("a.txt", "a");
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  // The lock lives inside the thread's function and is given back when the function ends, so
  // joining the thread is what frees it for the start below.
  std::thread other([&] {
    const WorkLock lock(p);
    holding = lock.held();
    while (!release) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();
  std::string err;
  EXPECT_EQ(backup(p, "manual", err), "");
  EXPECT_EQ(err, "another Quillory operation is working on these folders");
  release = true;
  other.join();
  // This start takes the lock and then makes the first-start backup under it. If the nested backup
  // were turned away like the other thread's, the marker would not be written.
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
  put(old + "/library.txt", "~/Documents/disc.iso\n/var/Discs/shared.iso\n");
  put(old + "/cache/shader.bin", "never moved");
  put(old + "/games/disc.iso", "never moved");
  const std::string moveFile = tmp / "quillory-move-from-jp.zip";
  std::int32_t count = 0;
  std::string err;
  ASSERT_TRUE(writeMoveArchive(old, "jp", moveFile, &count, err)) << err;
  // Five files travel: the card, the settings, the notes, only-old.txt and the library list. The
  // cache and the disc image under games/ stay behind.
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
  mine("library.txt", "/var/Discs/own.iso\n");
  EXPECT_EQ(start(), "");
  const std::string firstStart = backupNamed("before-0.7.0");
  const auto original = snapshot(p.userDir);

  // Stage and request with "mine".
  Staged staged;
  // Here staged is the record that stageImport fills in, and it hides the fixture's helper of the
  // same name for the rest of the test.
  ASSERT_TRUE(stageImport(p, moveFile, staged, err)) << err;
  EXPECT_EQ(staged.code, "jp");
  EXPECT_EQ(staged.fileCount, 5);
  // library.txt differs too but isn't a conflict, because the two lists are merged instead of one
  // replacing the other.
  EXPECT_EQ(staged.conflicts, (std::vector<std::string>{"notes.txt", "settings.txt"}));
  // The false asks to keep this app's files where both sides differ, the same as "use mine" in the
  // text of a request.
  ASSERT_TRUE(requestImport(p, staged, false, err)) << err;
  EXPECT_TRUE(needsWork(p));

  const std::string message = start();
  const std::string before = backupNamed("before-move-from-jp");
  const std::string setAside = backupNamed("moved-from-jp");
  EXPECT_EQ(message, moved("JP", 5, before));
  // The entry under "~/Documents" belongs to the old app's folder and is left out; the shared disc
  // is added after this app's own.
  EXPECT_EQ(discsLeftBehind(), 1);
  EXPECT_EQ(snapshot(p.userDir),
            (Files{{"card/slot-a.gci", card('o')},
                   {"library.txt", "/var/Discs/own.iso\n/var/Discs/shared.iso\n"},
                   {"notes.txt", "shared notes, this app's"},
                   {"only-new.txt", "only here"},
                   {"only-old.txt", "only in the old edition"},
                   {"settings.txt", "volume=2\n"}}));
  EXPECT_EQ(zipFiles(p.backupDir + "/" + before), asBackup("before-move-from-jp", original));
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
  // Taken after the import and before the restore runs, so it is what the safety backup has to
  // hold.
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
  EXPECT_EQ(zipFiles(p.backupDir + "/" + safety), asBackup("before-restore", afterImport));
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_FALSE(needsWork(p));
  // The old edition's folder was only read.
  EXPECT_EQ(slurp(old + "/settings.txt"), "# old edition\nvolume=7\n");
}

}  // namespace
}  // namespace appdata

namespace appdata {
namespace {

// ---- Every file accounted for ------------------------------------------------

// Runs the start as user nobody (when the tests run as root) and returns its sentence.
std::string startAsUnprivileged(const Places& places) {
  // Permission bits don't stop root from reading, so the start has to run as another user for a
  // locked folder to matter. The log is captured and dropped, as callers look at the sentence
  // alone.
  return appdata_test::asUnprivileged([&] {
    testing::internal::CaptureStdout();
    const std::string message = atStart(places);
    testing::internal::GetCapturedStdout();
    return message;
  });
}

TEST_F(Startup, ImportRefusedWhileAUserFolderCantBeReadWhole) {
  firstStartDone();
  for (const char* name : {"a.dat", "b.dat", "c.dat", "d.dat", "e.dat"}) mine("saves/locked/" + std::string(name), name);
  mine("saves/slot1.dat", "mine");
  staged("saves/slot1.dat", "moved");
  requestImportText("from jp\nuse moved\nfiles 1\n");
  // The folders are first given to the user that will run the start, so that the one locked away
  // afterwards is the sole obstacle.
  appdata_test::handOver(tmp.path());
  appdata_test::lockAway(user("saves/locked"));
  // The advice differs from that for a full disk: freeing space wouldn't help here, reading the
  // files would. A backup without the locked files would look complete, so none is made.
  EXPECT_EQ(startAsUnprivileged(p),
            "Nothing was moved: the backup that comes first couldn't be made (couldn't read the folder "
            "saves/locked). Import again once every file there can be read.");
  EXPECT_EQ(slurp(user("saves/slot1.dat")), "mine");
  EXPECT_TRUE(regularFilesIn(p.backupDir).empty());
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
}

TEST_F(Startup, ImportRefusedWhileTheStagedFilesCantBeReadWhole) {
  firstStartDone();
  mine("saves/slot1.dat", "mine");
  staged("saves/slot1.dat", "moved");
  staged("saves/locked/slot2.dat", "moved 2");
  requestImportText("from jp\nuse moved\nfiles 2\n");
  appdata_test::handOver(tmp.path());
  appdata_test::lockAway(p.stagingDir + "/saves/locked");
  // The user's folder is readable here and the trouble lies in the staged copy. The request is
  // dropped, and the advice is to import the move file again.
  EXPECT_EQ(startAsUnprivileged(p),
            "Nothing was moved: the staged files couldn't all be read (couldn't read the folder "
            "saves/locked). Import the move file again.");
  EXPECT_EQ(slurp(user("saves/slot1.dat")), "mine");
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
}

TEST_F(Startup, FirstStartBackupWaitsForAFolderItCantRead) {
  mine("saves/locked/slot1.dat", "only file, out of reach");
  appdata_test::handOver(tmp.path());
  appdata_test::lockAway(user("saves/locked"));
  EXPECT_TRUE(needsWork(p));
  EXPECT_EQ(startAsUnprivileged(p),
            "Quillory couldn't back up your saves before the update: couldn't read the folder "
            "saves/locked. Nothing was changed; it tries again at the next start.");
  // Not "nothing to back up": the marker waits for a backup that holds it.
  EXPECT_FALSE(exists(p.stateDir + kFirstStartMarker));
  EXPECT_TRUE(regularFilesIn(p.backupDir).empty());
}

// A file too large for the backup before a move is never replaced by it.
TEST_F(Startup, ImportKeepsAFileTheBackupCantHold) {
  firstStartDone();
  mine("saves/slot1.dat", "mine");
  mine("video/big.bin", "");
  // 268435457 bytes is 256 MiB plus one, the smallest size over the limit. Growing the file this
  // way spares the test from writing that much data.
  fs::resize_file(user("video/big.bin"), 268435457);
  staged("saves/slot1.dat", "moved");
  staged("video/big.bin", "moved, small");
  requestImportText("from jp\nuse moved\nfiles 2\n");
  const std::string message = start();
  // The choice was "use moved", and slot1.dat follows it. The big file is the exception, because
  // replacing it would destroy the sole copy; its moved version is set aside in the second backup
  // as if "mine" had been chosen.
  EXPECT_EQ(message, moved("JP", 2, backupNamed("before-move-from-jp")) +
                         " Kept your own video/big.bin (over 256 MiB, too large for a backup): no "
                         "backup could hold it, so the moved version is in the backup " +
                         backupNamed("moved-from-jp") + " instead.");
  EXPECT_EQ(fs::file_size(user("video/big.bin")), 268435457u);
  EXPECT_EQ(slurp(user("saves/slot1.dat")), "moved");
  EXPECT_EQ(appdata_test::entryText(p.backupDir + "/" + backupNamed("moved-from-jp"), "Saves/video/big.bin"),
            "moved, small");
  EXPECT_NE(out.find("[appdata] backup " + backupNamed("before-move-from-jp") +
                     " (1 files; 1 left out as too large, named in its readme)\n"),
            std::string::npos)
      << out;
}

TEST_F(Restore, KeepsAFileTheSafetyBackupCantHold) {
  firstStartDone();
  mine("video/big.bin", "small once");
  mine("a.txt", "a");
  const std::string name = backupNow();
  // The file was small when the backup was made, so that backup holds a version of it. It is
  // today's version that no safety backup can take, and so the older one must not replace it.
  fs::resize_file(user("video/big.bin"), 268435457);
  mine("a.txt", "changed");
  ask(name);
  const std::string message = start();
  // Unlike an import there is no second zip to name: the version not used is still in the backup
  // it came from.
  EXPECT_EQ(message, "Restored the backup from " + backupLabel(name) + ". What was there before is in " +
                         backupNamed("before-restore") +
                         ". Kept your own video/big.bin (over 256 MiB, too large for a backup): no "
                         "backup could hold it, so the restored backup's version was not used.");
  EXPECT_EQ(fs::file_size(user("video/big.bin")), 268435457u);
  EXPECT_EQ(slurp(user("a.txt")), "a");
}

// Places whose folders overlap are refused by every operation before it
// touches anything.
TEST_F(Startup, OverlappingPlacesAreRefused) {
  struct Case {
    const char* what;
    // Bends one path of an otherwise sound set of places so that two of them meet.
    void (*shape)(Places&, const std::string& root);
    std::string reason;  // with {root} for the test folder
  };
  // The rows cover equal paths, one folder inside another in both directions, and paths that
  // differ as text but lead to the same folder, through a dot or a link. The reason repeats each
  // path as it was given and not as it resolves.
  const std::vector<Case> cases = {
      {"staging is the user folder", [](Places& q, const std::string&) { q.stagingDir = q.userDir; },
       "the staging folder {root}/Saves is the user folder {root}/Saves"},
      {"staging holds everything", [](Places& q, const std::string& r) { q.stagingDir = r; },
       "the user folder {root}/Saves is inside the staging folder {root}"},
      {"staging inside the user folder",
       [](Places& q, const std::string&) { q.stagingDir = q.userDir + "/tmp"; },
       "the staging folder {root}/Saves/tmp is inside the user folder {root}/Saves"},
      {"staging named with a dot", [](Places& q, const std::string& r) { q.stagingDir = r + "/Saves/."; },
       "the staging folder {root}/Saves/. is the user folder {root}/Saves"},
      {"staging is a link to the user folder",
       [](Places& q, const std::string& r) {
         fs::create_symlink(q.userDir, r + "/to-saves");
         q.stagingDir = r + "/to-saves";
       },
       "the staging folder {root}/to-saves is the user folder {root}/Saves"},
      {"backup folder inside the user folder",
       [](Places& q, const std::string&) { q.backupDir = q.userDir + "/Backups"; },
       "the backup folder {root}/Saves/Backups is inside the user folder {root}/Saves"},
      {"state folder is the backup folder", [](Places& q, const std::string&) { q.stateDir = q.backupDir; },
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
    // Every folder gets real content before the path is bent, so there would be something to lose
    // if an operation went ahead.
    put(q.userDir + "/saves/slot1.dat", "mine");
    put(q.stagingDir + "/saves/slot1.dat", "staged");
    put(q.backupDir + "/quillory-backup-20260101-000000-before-0.7.0.zip", "zip");
    put(q.stateDir + "/import.txt", "from jp\nuse moved\nfiles 1\n");
    c.shape(q, root);
    std::string reason = c.reason;
    // Replaces each "{root}", 6 characters long, until none is left; most reasons name the test
    // folder twice.
    for (std::size_t at; (at = reason.find("{root}")) != std::string::npos;) reason.replace(at, 6, root);
    // Taken after shape, since one row adds a link to the folder.
    const auto before = snapshot(root);

    std::string message;
    const std::string log = stdoutOf([&] {
      message = atStart(q);
      dropStaging(q);
      EXPECT_EQ(listBackups(q), "");
    });
    EXPECT_EQ(message, "Nothing was changed: " + reason + ", and Quillory's folders must not overlap.");
    // Answers yes so that a start is run, which then tells the user what is wrong.
    EXPECT_TRUE(needsWork(q));
    std::string err;
    EXPECT_EQ(backup(q, "manual", err), "");
    EXPECT_EQ(err, reason);
    Staged staged;
    err.clear();
    // There is no such file. Getting the overlap as the reason shows that it is checked before the
    // move file is opened.
    EXPECT_FALSE(stageImport(q, root + "/no-move.zip", staged, err));
    EXPECT_EQ(err, reason);
    err.clear();
    EXPECT_FALSE(requestImport(q, staged, true, err));
    EXPECT_EQ(err, reason);
    err.clear();
    EXPECT_FALSE(requestRestore(q, "quillory-backup-20260101-000000-before-0.7.0.zip", err));
    EXPECT_EQ(err, reason);
    EXPECT_EQ(snapshot(root), before);
    // dropStaging has no way to return a reason, so it says in the log why the folder stays.
    EXPECT_NE(log.find("[appdata] the staging folder stays: " + reason + "\n"), std::string::npos) << log;
  }
}

TEST_F(Startup, PlacesApartAreNoOverlap) {
  EXPECT_EQ(overlappingPlaces(p), "");
  Places q = p;
  q.stagingDir = tmp / "Saves-staging";  // a common prefix of names is no overlap
  // The path passes through the state folder but ends beside it. Compared as plain text it would
  // seem to lie inside.
  q.backupDir = tmp / "State/../Backups";
  EXPECT_EQ(overlappingPlaces(q), "");
  // An empty release file path means there is none, and it must not be taken as overlapping with
  // anything.
  q.releaseFile.clear();
  EXPECT_EQ(overlappingPlaces(q), "");
}

}  // namespace
}  // namespace appdata
