// SPDX-License-Identifier: MIT
// The journal: how commit writes a change down, how rollForward carries it
// out, and what every start finds after a kill at each point of a change.
//
// Contents:
//   Carrying out, and commit    moves, text lines, notes and requests; what
//                               commit writes, and what a line can't carry
//   When the places moved       relative places, first-version journals mapped
//   A kill at each point        a kill at each point, then the next start
//   Durability                  what is synced before the journal goes
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundations/sync.h"
#include "internal.h"
#include "self_trace.h"
#include "test_util.h"

namespace appdata {
namespace {

using appdata_test::exists;
using appdata_test::put;
using appdata_test::run;
using appdata_test::shellQuote;
using appdata_test::slurp;
using appdata_test::snapshot;

const std::string kHeader = "quillory-journal 1\n";

using appdata_test::stdoutOf;

std::string doneLine(int files) {
  return "[appdata] journal done: " + std::to_string(files) + " files put in place\n";
}

// A journal's text with each destination's record cut to its first word
// ("none", "file", "other"): the rest (times, identities) differs per run.
std::string recordsCut(const std::string& text) {
  std::string cut;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const std::size_t tab = line.find('\t');
    if (line.rfind("D ", 0) == 0 && tab != std::string::npos) {
      line = line.substr(0, line.find(' ', tab + 1));
    }
    cut += line + (end < text.size() ? "\n" : "");
    start = end + 1;
  }
  return cut;
}

const char kDroppedLine[] = "[appdata] an unfinished journal dropped: nothing had been changed\n";

class Journal : public appdata_test::WithTempDir {
 protected:
  void SetUp() override {
    p = places();
    makeDirs(p.stateDir);
    makeDirs(p.userDir);
    put(p.stagingDir + "/.quillory-staging", "");  // as staging marks it
  }
  std::string journal() const { return p.stateDir + "/journal.txt"; }
  std::string staged(const std::string& name) const { return p.stagingDir + "/" + name; }
  std::string user(const std::string& name) const { return p.userDir + "/" + name; }
  std::string move(const std::string& name) const {
    return "M " + staged(name) + "\t" + user(name) + "\n";
  }
  // Runs rollForward and returns what it printed.
  std::string roll(bool expected, std::string* err = nullptr) {
    std::string scratch;
    std::string& into = err != nullptr ? *err : scratch;
    bool result = false;
    std::string out = stdoutOf([&] { result = rollForward(p, into); });
    EXPECT_EQ(result, expected);
    return out;
  }
  Places p;
};

// ---- Carrying out, and commit ----------------------------------------------------

TEST_F(Journal, WithoutJournalTheStagingFolderGoesUnlessAnImportWaits) {
  for (bool importWaits : {false, true}) {
    SCOPED_TRACE(importWaits ? "import waits" : "no import");
    put(staged("a.gci"), "staged");
    if (importWaits) put(p.stateDir + "/import.txt", "from eu\nuse mine\nfiles 1\n");
    EXPECT_EQ(roll(true), "");
    EXPECT_EQ(exists(p.stagingDir), importWaits);
    if (importWaits) {
      EXPECT_EQ(slurp(staged("a.gci")), "staged");
    }
    dropStaging(p);
  }
}

TEST_F(Journal, OnlyTheCommitLineIsCarriedOutAndRemoved) {
  put(journal(), kHeader + "commit\n");
  EXPECT_EQ(roll(true), doneLine(0));
  EXPECT_FALSE(exists(journal()));
}

TEST_F(Journal, UnfinishedJournalsAreDroppedWithoutChangingAnything) {
  const std::string move = this->move("a.gci");
  const std::vector<std::string> unfinished = {
      "quillory-jour",                      // cut off in its header
      "",                                   // empty
      kHeader + move + "commit",            // no final line feed
      kHeader + move + "commit\n\n",        // an empty line after the marker
      kHeader + move + "commit\nM x\ty\n",  // more lines after the marker
  };
  for (const auto& text : unfinished) {
    SCOPED_TRACE(text);
    put(staged("a.gci"), "staged");
    put(staged(".quillory-staging"), "");
    put(journal(), text);
    EXPECT_EQ(roll(true), kDroppedLine);
    EXPECT_FALSE(exists(journal()));
    EXPECT_FALSE(exists(user("a.gci")));
  }
}

// The state folder may be any folder: a file at the journal's name is taken
// as a journal only with the journal's header, of any version; anything else
// is left alone, named in the log, and no change is written over it.
TEST_F(Journal, OnlyAJournalWithItsHeaderIsOurs) {
  for (const std::string& header :
       {std::string("quillory-journal 1\n"), std::string("quillory-journal 2\n")}) {
    SCOPED_TRACE(header);
    put(staged("a.gci"), "staged");
    put(journal(), header + move("a.gci") + "commit\n");
    EXPECT_EQ(roll(true), doneLine(1));
    EXPECT_EQ(slurp(user("a.gci")), "staged");
    EXPECT_FALSE(exists(journal()));
  }
  const std::string foreign =
      "[appdata] the file " + journal() + " isn't Quillory's: it is left alone\n";
  for (const std::string& text :
       {move("b.gci") + "commit\n", std::string("commit\n"), std::string("ommit\n"),
        std::string("my journal, written by hand\n"), std::string("quillory-journal x\n")}) {
    SCOPED_TRACE(text);
    put(staged("b.gci"), "staged");
    put(journal(), text);
    std::string err;
    EXPECT_TRUE(appdata::startsWith(
        stdoutOf([&] { EXPECT_EQ(carryOutJournal(p, err), Rolled::foreign); }), foreign));
    EXPECT_EQ(slurp(journal()), text);
    EXPECT_FALSE(exists(user("b.gci")));
    put(staged("c.gci"), "c");
    stdoutOf([&] {
      EXPECT_FALSE(commit(p, {{staged("c.gci"), user("c.gci")}}, "", "", "", err, {}));
    });
    EXPECT_EQ(slurp(journal()), text);
    EXPECT_FALSE(exists(user("c.gci")));
  }
  std::filesystem::remove(journal());
  makeDirs(journal());
  std::string err;
  EXPECT_TRUE(appdata::startsWith(
      stdoutOf([&] { EXPECT_EQ(carryOutJournal(p, err), Rolled::foreign); }), foreign));
  EXPECT_TRUE(std::filesystem::is_directory(journal()));
}

TEST_F(Journal, MovesReplaceFilesAndMakeMissingFolders) {
  put(user("a.gci"), "old");
  put(staged("a.gci"), "new");
  put(staged("deep/er/b.gci"), "b");
  put(journal(), kHeader + move("a.gci") + move("deep/er/b.gci") + "commit\n");
  EXPECT_EQ(roll(true), doneLine(2));
  EXPECT_EQ(slurp(user("a.gci")), "new");
  EXPECT_EQ(slurp(user("deep/er/b.gci")), "b");
  EXPECT_FALSE(exists(staged("a.gci")));
  EXPECT_FALSE(exists(p.stagingDir));  // no import waits
}

TEST_F(Journal, FailedMoveKeepsTheJournalAndTheNextPassRetriesOnlyIt) {
  put(staged("1.gci"), "one");
  put(staged("2.gci"), "two");
  put(staged("3.gci"), "three");
  put(user("2.gci/blocker"), "a folder stands where 2.gci goes");
  const std::string text = kHeader + move("1.gci") + move("2.gci") + move("3.gci") + "K " +
                           p.stateDir + "/marker.txt\t7 3\n" + "commit\n";
  put(journal(), text);

  EXPECT_EQ(roll(false), doneLine(2));
  EXPECT_EQ(slurp(user("1.gci")), "one");
  EXPECT_EQ(slurp(user("3.gci")), "three");
  EXPECT_EQ(slurp(p.stateDir + "/marker.txt"), "7 3");
  EXPECT_EQ(slurp(journal()), text);
  EXPECT_EQ(slurp(staged("2.gci")), "two");  // the staged file the journal still needs

  std::error_code ec;
  std::filesystem::remove_all(user("2.gci"), ec);
  EXPECT_EQ(roll(true), doneLine(1));
  EXPECT_EQ(slurp(user("2.gci")), "two");
  EXPECT_FALSE(exists(journal()));
  EXPECT_FALSE(exists(p.stagingDir));
}

TEST_F(Journal, TextLines) {
  const std::string marker = p.stateDir + "/m.txt";
  const std::string empty = p.stateDir + "/empty.txt";
  const std::string tabs = p.stateDir + "/tabs.txt";
  put(empty, "was here");
  put(journal(), kHeader + "K " + marker + "\t123 4\n" + "K " + empty + "\n" + "K " + tabs +
                     "\ta\tb\t\n" + "K " + p.stateDir + "/missing/x.txt\tno folder\n" + "commit\n");
  EXPECT_EQ(roll(true), doneLine(0));
  EXPECT_EQ(slurp(marker), "123 4");
  EXPECT_EQ(slurp(empty), "");
  EXPECT_EQ(slurp(tabs), "a\tb\t");
  // A text line makes its folder, so a release file whose folder went can
  // still be written and the change finished.
  EXPECT_EQ(slurp(p.stateDir + "/missing/x.txt"), "no folder");
}

TEST_F(Journal, ATextLineThatCantBeWrittenKeepsTheJournal) {
  put(staged("a.gci"), "a");
  const std::string release = tmp.path() + "/release.txt";
  put(release + "/in the way", "a folder stands where the release file goes");
  const std::string text = kHeader + move("a.gci") + "K " + p.stateDir + "/imported-eu.txt\t7 1\n" +
                           "K " + release + "\teu\n" + "commit\n";
  put(journal(), text);
  EXPECT_EQ(roll(false), doneLine(1));
  EXPECT_EQ(slurp(user("a.gci")), "a");
  EXPECT_EQ(slurp(p.stateDir + "/imported-eu.txt"), "7 1");
  EXPECT_EQ(slurp(journal()), text);

  std::error_code ec;
  std::filesystem::remove_all(release, ec);
  EXPECT_EQ(roll(true), doneLine(0));
  EXPECT_EQ(slurp(release), "eu");
  EXPECT_FALSE(exists(journal()));
}

TEST_F(Journal, TheLastNoteReachesTheCaller) {
  put(journal(), kHeader + "N first note\n" + "N second note\n" + "commit\n");
  std::string err = "untouched";
  roll(true, &err);
  EXPECT_EQ(err, "second note");

  err = "untouched";
  put(journal(), kHeader + "commit\n");
  roll(true, &err);
  EXPECT_EQ(err, "untouched");
}

TEST_F(Journal, MovesWhoseSourceIsGoneAreSkipped) {
  put(user("a.gci"), "already moved");
  put(journal(), kHeader + move("a.gci") + "commit\n");
  EXPECT_EQ(roll(true), doneLine(0));
  EXPECT_EQ(slurp(user("a.gci")), "already moved");
}

TEST_F(Journal, CommitWritesTheLinesInOrderAndCarriesThemOut) {
  put(staged("a.gci"), "a");
  put(staged("b.gci"), "b");
  put(user("b.gci/blocker"), "x");  // keeps the journal on disk so it can be read
  const std::string marker = p.stateDir + "/imported-eu.txt";
  const std::string release = tmp.path() + "/release.txt";
  const std::string other = p.stateDir + "/other.txt";
  std::string err = "untouched";
  bool result = true;
  std::string out = stdoutOf([&] {
    result = commit(p, {{staged("a.gci"), user("a.gci")}, {staged("b.gci"), user("b.gci")}}, marker,
                    "100 2", "a note", err, {{release, "eu"}, {other, ""}});
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(out, doneLine(1));
  // Each path relative to its place, so the change finishes wherever the
  // places are at the next start.
  // After each move, what stood at its destination.
  EXPECT_EQ(recordsCut(slurp(journal())),
            "quillory-journal 2\n"
            "M @staging/a.gci\t@user/a.gci\n"
            "D @user/a.gci\tnone\n"
            "M @staging/b.gci\t@user/b.gci\n"
            "D @user/b.gci\tother\n"
            "K @state/imported-eu.txt\t100 2\n"
            "K @release\teu\n"
            "K @state/other.txt\t\n"
            "N a note\n"
            "commit\n");
  EXPECT_EQ(err, "a note");
  EXPECT_EQ(slurp(marker), "100 2");
  EXPECT_EQ(slurp(release), "eu");
  EXPECT_EQ(slurp(other), "");
}

// A change names the request it carries out; the request goes only once
// every line of a pass has worked, and a journal can name nothing else.
TEST_F(Journal, TheRequestGoesWithTheFinishedJournal) {
  put(staged("a.gci"), "a");
  put(user("a.gci/blocker"), "x");  // the first pass fails
  const std::string request = p.stateDir + "/import.txt";
  put(request, "from eu\nuse mine\nfiles 1\n");
  std::string err;
  bool result = true;
  stdoutOf([&] {
    result = commit(p, {{staged("a.gci"), user("a.gci")}}, "", "", "", err, {}, "import.txt");
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(recordsCut(slurp(journal())),
            "quillory-journal 2\nM @staging/a.gci\t@user/a.gci\nD @user/a.gci\tother\nR "
            "import.txt\ncommit\n");
  EXPECT_TRUE(exists(request)) << "a pass that failed took the request away";
  std::filesystem::remove_all(user("a.gci"));
  EXPECT_EQ(roll(true), doneLine(1));
  EXPECT_FALSE(exists(request));
  EXPECT_FALSE(exists(journal()));
  EXPECT_FALSE(exists(p.stagingDir));

  // Only the two request files, by name in the state folder.
  put(p.stateDir + "/restore.txt", "b.zip");
  put(p.stateDir + "/other.txt", "stays");
  put(tmp.path() + "/outside.txt", "stays");
  put(journal(), kHeader + "R restore.txt\nR other.txt\nR ../outside.txt\nR " + tmp.path() +
                     "/outside.txt\ncommit\n");
  EXPECT_EQ(roll(true), doneLine(0));
  EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
  EXPECT_EQ(slurp(p.stateDir + "/other.txt"), "stays");
  EXPECT_EQ(slurp(tmp.path() + "/outside.txt"), "stays");
  EXPECT_FALSE(commit(p, {}, "", "", "", err, {}, "other.txt"));
  EXPECT_FALSE(exists(journal()));
}

TEST_F(Journal, EmptyCommitSucceeds) {
  std::string err = "untouched";
  bool result = false;
  std::string out = stdoutOf([&] { result = commit(p, {}, "", "", "", err, {}); });
  EXPECT_TRUE(result);
  EXPECT_EQ(out, doneLine(0));
  EXPECT_EQ(err, "untouched");
  EXPECT_FALSE(exists(journal()));
  EXPECT_FALSE(exists(journal() + ".part"));
}

TEST_F(Journal, CommitMakesTheStateFolder) {
  std::error_code ec;
  std::filesystem::remove_all(p.stateDir, ec);
  put(staged("a.gci"), "a");
  std::string err;
  EXPECT_TRUE(commit(p, {{staged("a.gci"), user("a.gci")}}, "", "", "", err, {}));
  EXPECT_EQ(slurp(user("a.gci")), "a");
}

TEST_F(Journal, CommitRefusesWhatALineCannotCarry) {
  struct Case {
    const char* what;
    Pairs moves;
    std::string markerPath, markerText, note;
    Pairs texts;
  };
  const std::string src = staged("a.gci");
  const std::string dst = user("a.gci");
  const std::string marker = p.stateDir + "/m.txt";
  const std::vector<Case> cases = {
      {"tab in a source", {{src, dst}, {staged("x\ty"), user("x")}}, "", "", "", {}},
      {"line feed in a source", {{src, dst}, {staged("x\ny"), user("x")}}, "", "", "", {}},
      {"line feed in a destination", {{src, user("x\ny")}}, "", "", "", {}},
      {"tab in a destination", {{src, user("tab\there.gci")}}, "", "", "", {}},
      {"destination beside the user folder", {{src, p.userDir + "/../a.gci"}}, "", "", "", {}},
      {"destination spelled with a dot", {{src, p.userDir + "/./a.gci"}}, "", "", "", {}},
      {"destination outside the user folder", {{src, p.stateDir + "/a.gci"}}, "", "", "", {}},
      {"tab in the marker path", {{src, dst}}, p.stateDir + "/m\t.txt", "1 1", "", {}},
      {"line feed in the marker path", {{src, dst}}, p.stateDir + "/m\n.txt", "1 1", "", {}},
      {"line feed in the marker text", {{src, dst}}, marker, "1\n1", "", {}},
      {"tab in a text path", {{src, dst}}, marker, "1 1", "", {{p.stateDir + "/r\t", "eu"}}},
      {"line feed in a text", {{src, dst}}, marker, "1 1", "", {{p.stateDir + "/r", "e\nu"}}},
      {"line feed in the note", {{src, dst}}, "", "", "two\nlines", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(src, "staged");
    std::string err = "untouched";
    bool result = true;
    std::string out = stdoutOf(
        [&] { result = commit(p, c.moves, c.markerPath, c.markerText, c.note, err, c.texts); });
    EXPECT_FALSE(result);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "untouched");
    EXPECT_FALSE(exists(journal()));
    EXPECT_FALSE(exists(journal() + ".part"));
    EXPECT_FALSE(exists(marker));
    EXPECT_FALSE(exists(dst));
    EXPECT_EQ(slurp(src), "staged");
  }
}

// ---- When the places moved ---------------------------------------------------
//
// An app's container path changes across updates and restores: a change that
// a crash interrupted must finish where the places are now.

Places placesBelow(const std::string& root) {
  Places at;
  at.userDir = root + "/Documents/Saves";
  at.backupDir = root + "/Documents/Backups";
  at.stateDir = root + "/Library/State";
  at.stagingDir = root + "/Library/Staging";
  at.releaseFile = root + "/Library/Info/release.txt";
  return at;
}

void moveFolder(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
  std::filesystem::rename(from, to, ec);
  ASSERT_FALSE(ec) << ec.message();
}

TEST_F(Journal, ACommittedChangeFinishesAfterItsFoldersMoved) {
  const Places before = placesBelow(tmp.path() + "/Application/AAAA");
  const Places now = placesBelow(tmp.path() + "/Application/BBBB");
  put(before.stagingDir + "/a.gci", "a");
  put(before.stagingDir + "/cards/b.gci", "b");
  put(before.stagingDir + "/.quillory-staging", "");
  put(before.userDir + "/cards/b.gci/in the way", "keeps the journal on disk");
  makeDirs(folderOf(before.releaseFile));
  std::string err;
  std::string out = stdoutOf([&] {
    EXPECT_FALSE(commit(before,
                        {{before.stagingDir + "/a.gci", before.userDir + "/a.gci"},
                         {before.stagingDir + "/cards/b.gci", before.userDir + "/cards/b.gci"}},
                        importedMarker(before, "eu"), "9 2", "", err,
                        {{before.releaseFile, "eu"}}));
  });
  moveFolder(tmp.path() + "/Application/AAAA", tmp.path() + "/Application/BBBB");
  std::filesystem::remove_all(now.userDir + "/cards/b.gci");

  bool result = false;
  out = stdoutOf([&] { result = rollForward(now, err); });
  EXPECT_TRUE(result) << out;
  EXPECT_EQ(out, doneLine(1));
  EXPECT_EQ(slurp(now.userDir + "/a.gci"), "a");
  EXPECT_EQ(slurp(now.userDir + "/cards/b.gci"), "b");
  EXPECT_EQ(slurp(importedMarker(now, "eu")), "9 2");
  EXPECT_EQ(slurp(now.releaseFile), "eu");
  EXPECT_FALSE(exists(now.stateDir + "/journal.txt"));
}

// Journals of the first version hold absolute paths. Written by the library
// of that version into folders that then moved, their paths are mapped onto
// the places as they are now when one old folder fits them all.
TEST_F(Journal, AFirstVersionJournalIsMappedOntoTheMovedPlaces) {
  const std::string oldRoot = tmp.path() + "/Application/AAAA";
  const Places before = placesBelow(oldRoot);
  const Places now = placesBelow(tmp.path() + "/Application/BBBB");
  struct Case {
    const char* what;
    std::string journal;
    std::vector<std::pair<std::string, std::string>> staged;  // below the staging folder
    std::vector<std::pair<std::string, std::string>> expect;  // path now, content
  };
  const std::vector<Case> cases = {
      {"an import",
       "quillory-journal 1\nM " + before.stagingDir + "/cards/a.gci\t" + before.userDir +
           "/cards/a.gci\nM " + before.stagingDir + "/Saves\t" + before.userDir + "/Saves\nK " +
           before.stateDir + "/imported-jp.txt\t5 2\nK " + before.releaseFile + "\tjp\ncommit\n",
       {{"cards/a.gci", "a"}, {"Saves", "a file named like a place"}},
       {{now.userDir + "/cards/a.gci", "a"},
        {now.userDir + "/Saves", "a file named like a place"},
        {now.stateDir + "/imported-jp.txt", "5 2"},
        {now.releaseFile, "jp"}}},
      {"a restore",
       "quillory-journal 1\nM " + before.stagingDir + "/.quillory-restore/x.gci\t" +
           before.userDir + "/x.gci\ncommit\n",
       {{".quillory-restore/x.gci", "x"}},
       {{now.userDir + "/x.gci", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(tmp.path() + "/Application");
    for (const auto& file : c.staged) put(before.stagingDir + "/" + file.first, file.second);
    put(before.stateDir + "/journal.txt", c.journal);
    makeDirs(before.userDir);
    makeDirs(folderOf(before.releaseFile));
    moveFolder(oldRoot, tmp.path() + "/Application/BBBB");

    std::string err;
    bool result = false;
    const std::string out = stdoutOf([&] { result = rollForward(now, err); });
    EXPECT_TRUE(result) << out;
    EXPECT_NE(out.find("[appdata] journal: its folders moved from " + oldRoot + " to " +
                       tmp.path() + "/Application/BBBB\n"),
              std::string::npos)
        << out;
    for (const auto& file : c.expect) EXPECT_EQ(slurp(file.first), file.second) << file.first;
    EXPECT_FALSE(exists(now.stateDir + "/journal.txt"));
    EXPECT_FALSE(exists(oldRoot));
  }
}

// A journal whose paths can't be found where the places are now is never
// taken for nothing: it stays, the start says so, and nothing is changed.
TEST_F(Journal, AJournalWhosePathsCantBeFoundIsKept) {
  const std::string there = "/elsewhere/Application/AAAA";
  struct Case {
    const char* what;
    std::string journal;
    Rolled expect;
  };
  const std::vector<Case> cases = {
      {"a staging folder that isn't a place now",
       "quillory-journal 1\nM " + there + "/Library/Caches/Staging/a.gci\t" + there +
           "/Saves/a.gci\ncommit\n",
       Rolled::elsewhere},
      {"two old folders fit",
       "quillory-journal 1\nM /q/Staging/Staging/a.gci\t/q/Staging/Saves/a.gci\ncommit\n",
       Rolled::elsewhere},
      {"some paths moved and some didn't",
       "quillory-journal 1\nM " + staged("a.gci") + "\t" + there + "/Saves/a.gci\ncommit\n",
       Rolled::elsewhere},
      {"a mapped move that would land outside the user folder",
       "quillory-journal 1\nM " + there + "/Staging/a.gci\t" + there + "/State/a.gci\ncommit\n",
       Rolled::elsewhere},
      {"a move into the state folder",
       "quillory-journal 2\nM @staging/a.gci\t@state/a.gci\ncommit\n", Rolled::elsewhere},
      {"an unknown place", "quillory-journal 2\nM @staging/a.gci\t@music/a.gci\ncommit\n",
       Rolled::elsewhere},
      {"a newer version", "quillory-journal 3\nM @staging/a.gci\t@user/a.gci\ncommit\n",
       Rolled::newer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(staged("a.gci"), "staged");
    put(journal(), c.journal);
    const auto userBefore = snapshot(p.userDir);
    std::string err;
    Rolled result = Rolled::done;
    stdoutOf([&] { result = carryOutJournal(p, err); });
    EXPECT_EQ(result, c.expect);
    EXPECT_EQ(slurp(journal()), c.journal);
    EXPECT_EQ(slurp(staged("a.gci")), "staged");
    EXPECT_EQ(snapshot(p.userDir), userBefore);
  }

  put(journal(), cases.front().journal);
  std::string message;
  stdoutOf([&] { message = atStart(p); });
  EXPECT_EQ(message,
            "A change to your data couldn't finish: it was written down for folders that are no "
            "longer where they were. It is kept, and nothing else was changed at this start.");
  EXPECT_TRUE(exists(journal()));
  EXPECT_TRUE(exists(p.stagingDir));
}

TEST_F(Journal, TabsInSecondFieldsTravelWhole) {
  put(staged("a.gci"), "a");
  std::string err;
  const std::string dest = user("a.gci");
  const std::string marker = p.stateDir + "/m.txt";
  EXPECT_TRUE(commit(p, {{staged("a.gci"), dest}}, marker, "1\t2", "", err, {}));
  EXPECT_EQ(slurp(dest), "a");
  EXPECT_EQ(slurp(marker), "1\t2");
}

TEST_F(Journal, CommitThatCannotWriteTheJournalChangesNothing) {
  put(staged("a.gci"), "staged");
  put(user("a.gci"), "mine");
  put(journal() + ".part/blocker", "a folder stands where the journal is written");
  const auto before = snapshot(p.userDir);
  std::string err = "untouched";
  bool result = true;
  std::string out = stdoutOf([&] {
    result = commit(p, {{staged("a.gci"), user("a.gci")}}, "", "", "", err, {});
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "untouched");
  EXPECT_FALSE(exists(journal()));
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_EQ(slurp(staged("a.gci")), "staged");
}

// Carrying out a journal again, as a start after a kill anywhere in a pass
// does, ends with the same folders as carrying it out once.
TEST_F(Journal, CarryingOutTwiceEqualsOnce) {
  put(user("keep.txt"), "keep");
  put(user("a.gci"), "old a");
  put(staged("a.gci"), "new a");
  put(staged("sub/b.gci"), "b");
  const std::string marker = p.stateDir + "/imported-jp.txt";
  const std::string release = tmp.path() + "/release.txt";
  const std::string text = kHeader + move("a.gci") + move("sub/b.gci") + "K " + marker +
                           "\t1700000000 2\n" + "K " + release + "\tjp\n" + "commit\n";
  put(journal(), text);
  roll(true);
  const auto once = snapshot(tmp.path());

  put(journal(), text);
  EXPECT_EQ(roll(true), doneLine(0));
  EXPECT_EQ(snapshot(tmp.path()), once);
  EXPECT_EQ(slurp(user("a.gci")), "new a");
  EXPECT_EQ(slurp(user("sub/b.gci")), "b");
  EXPECT_EQ(slurp(marker), "1700000000 2");
  EXPECT_EQ(slurp(release), "jp");
}

// ---- A kill at each point of a change, then the next start -----------------

class JournalAfterKill : public Journal {
 protected:
  void SetUp() override {
    Journal::SetUp();
    put(p.stateDir + "/backup-before-0.7.0.txt", "made earlier");
    put(user("keep.txt"), "keep");
  }
  std::string start() {
    std::string message;
    out = stdoutOf([&] { message = atStart(p); });
    return message;
  }
  std::string out;
};

TEST_F(JournalAfterKill, WhileTheJournalWasWritten) {
  put(staged("a.gci"), "staged");
  put(journal() + ".part", kHeader + move("a.gci"));  // cut off before the commit line
  const auto before = snapshot(p.userDir);
  EXPECT_EQ(start(), "");
  EXPECT_EQ(out, "[appdata] a state file cut off part way dropped: journal.txt.part\n");
  EXPECT_EQ(snapshot(p.userDir), before);
  EXPECT_FALSE(exists(p.stagingDir));  // no import waits: the staged files go
  EXPECT_FALSE(exists(journal() + ".part"));
  put(journal() + ".part", kHeader + move("a.gci"));

  // The next change writes over the stray part file.
  put(staged("b.gci"), "b");
  std::string err;
  EXPECT_TRUE(commit(p, {{staged("b.gci"), user("b.gci")}}, "", "", "", err, {}));
  EXPECT_EQ(slurp(user("b.gci")), "b");
  EXPECT_FALSE(exists(journal() + ".part"));
}

TEST_F(JournalAfterKill, DuringTheMoves) {
  put(user("a.gci"), "new a");  // moved before the kill
  put(staged("b.gci"), "new b");
  put(staged("c/d.gci"), "new d");
  const std::string marker = p.stateDir + "/imported-eu.txt";
  put(journal(), kHeader + move("a.gci") + move("b.gci") + move("c/d.gci") + "K " + marker +
                     "\t5 3\n" + "commit\n");
  EXPECT_EQ(start(), "");
  EXPECT_EQ(out, doneLine(2));
  EXPECT_EQ(slurp(user("a.gci")), "new a");
  EXPECT_EQ(slurp(user("b.gci")), "new b");
  EXPECT_EQ(slurp(user("c/d.gci")), "new d");
  EXPECT_EQ(slurp(marker), "5 3");
  EXPECT_FALSE(exists(journal()));
  EXPECT_FALSE(exists(p.stagingDir));
}

TEST_F(JournalAfterKill, DuringTheTextLines) {
  put(user("a.gci"), "new a");
  const std::string marker = p.stateDir + "/imported-eu.txt";
  const std::string release = tmp.path() + "/release.txt";
  put(marker, "5 1");  // written before the kill; the release file was not
  put(journal(),
      kHeader + move("a.gci") + "K " + marker + "\t5 1\n" + "K " + release + "\teu\n" + "commit\n");
  EXPECT_EQ(start(), "");
  EXPECT_EQ(out, doneLine(0));
  EXPECT_EQ(slurp(marker), "5 1");
  EXPECT_EQ(slurp(release), "eu");
  EXPECT_FALSE(exists(journal()));
}

TEST_F(JournalAfterKill, AfterTheJournalWasRemoved) {
  put(staged("left.gci"), "left over");
  EXPECT_EQ(start(), "");
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_EQ(slurp(user("keep.txt")), "keep");
}

// ---- Durability -------------------------------------------------------------

// Run under strace by DestinationFoldersAreSyncedBeforeTheJournalGoes.
TEST_F(Journal, DISABLED_CarryOutForTrace) {
  const std::string root = appdata_test::traceTarget();
  Places traced;
  traced.userDir = root + "/Saves";
  traced.stateDir = root + "/State";
  traced.stagingDir = root + "/Staging";
  traced.backupDir = root + "/Backups";
  std::string err;
  EXPECT_TRUE(commit(traced,
                     {{traced.stagingDir + "/a.gci", traced.userDir + "/a.gci"},
                      {traced.stagingDir + "/b.gci", traced.userDir + "/b.gci"},
                      {traced.stagingDir + "/n/c.gci", traced.userDir + "/n/c.gci"}},
                     traced.stateDir + "/m.txt", "1 3", "", err, {}));
}

// The journal is durable before the first move; the moves (their folders)
// are durable, at one durability point, before the journal goes; and its
// removal is durable before the staging folder goes.
TEST_F(Journal, DestinationFoldersAreSyncedBeforeTheJournalGoes) {
  put(staged("a.gci"), "a");
  put(staged("b.gci"), "b");
  put(staged("n/c.gci"), "c");
  const appdata_test::Trace trace = appdata_test::traceSelf(
      "Journal.DISABLED_CarryOutForTrace", tmp.path(),
      "-e trace=openat,fsync,fdatasync,syncfs,rename,renameat,renameat2,unlink,unlinkat,rmdir");
  if (!trace.ran) GTEST_SKIP() << trace.whyNot;
  ASSERT_EQ(trace.status, 0) << trace.output;
  EXPECT_EQ(slurp(user("n/c.gci")), "c");

  // Where the drive keeps a cache only a full flush (fdatasync standing in
  // for F_FULLFSYNC) makes anything durable; elsewhere every sync does.
  const bool cached = driveKeepsCache();
  auto isSync = [](const appdata_test::TracedCall& call) {
    return call.name == "fsync" || call.name == "fdatasync" || call.name == "syncfs";
  };
  auto durable = [&](const appdata_test::TracedCall& call) {
    return call.name == "syncfs" || call.name == "fdatasync" || (!cached && call.name == "fsync");
  };
  const std::vector<appdata_test::TracedCall>& calls = trace.calls;
  std::size_t firstMove = calls.size(), lastMove = calls.size(), removal = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // rename names its source first; renameat and renameat2 after a folder.
    const std::size_t source = calls[i].name == "rename" ? 0 : 1;
    if (calls[i].name.rfind("rename", 0) == 0 &&
        calls[i].path(source).rfind(p.stagingDir + "/", 0) == 0) {
      if (firstMove == calls.size()) firstMove = i;
      lastMove = i;
    }
    if (calls[i].name.rfind("unlink", 0) == 0 && calls[i].names(journal())) removal = i;
  }
  ASSERT_LT(lastMove, removal) << trace.log;
  // The index of the first call in [from, to) that is a durable sync of
  // `path` ("" for any path), or `to`.
  auto durableSyncOf = [&](const std::string& path, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (durable(calls[i]) && (path.empty() || calls[i].names(path))) return i;
    }
    return to;
  };

  // The journal's data, then its name, before the first move.
  const std::size_t journalSynced = durableSyncOf(journal() + ".part", 0, firstMove);
  EXPECT_LT(journalSynced, firstMove) << trace.log;
  EXPECT_LT(durableSyncOf(p.stateDir, journalSynced, firstMove), firstMove) << trace.log;

  // Each destination folder synced after the last move, once, and a full
  // flush after that, before the journal goes; or the file system synced.
  std::vector<std::string> userFoldersSynced;
  std::size_t pushedLast = lastMove;
  bool wholeSynced = false;
  for (std::size_t i = lastMove + 1; i < removal; ++i) {
    wholeSynced = wholeSynced || calls[i].name == "syncfs";
    if (calls[i].name == "fsync" && calls[i].path(0).rfind(p.userDir, 0) == 0) {
      userFoldersSynced.push_back(calls[i].path(0));
      pushedLast = i;
    }
  }
  if (!wholeSynced) {
    std::sort(userFoldersSynced.begin(), userFoldersSynced.end());
    EXPECT_EQ(userFoldersSynced, (std::vector<std::string>{p.userDir, p.userDir + "/n"}))
        << trace.log;
    EXPECT_LT(durableSyncOf("", pushedLast, removal), removal) << trace.log;
  }
  EXPECT_EQ(wholeSynced, canSyncFileSystems()) << trace.log;

  // The removal durable before the staging folder goes.
  const std::size_t removalSynced = durableSyncOf(p.stateDir, removal, calls.size());
  ASSERT_LT(removalSynced, calls.size()) << trace.log;
  for (std::size_t i = removal; i < removalSynced; ++i) {
    const bool removes = calls[i].name.rfind("unlink", 0) == 0 || calls[i].name == "rmdir";
    EXPECT_FALSE(removes && !isSync(calls[i]) &&
                 calls[i].path(calls[i].name == "unlinkat" ? 1 : 0).rfind(p.stagingDir, 0) == 0)
        << "the staging folder went before the journal's removal was durable\n"
        << trace.log;
  }
}

}  // namespace
}  // namespace appdata
