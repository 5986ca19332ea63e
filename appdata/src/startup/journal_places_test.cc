// SPDX-License-Identifier: MIT
// Where a journal's lines land: every field inside the place its line gives
// it, name by name, in both versions; a first version's text line that maps
// onto no place now is dropped while its moves are made; a text file that
// can't be written is tried at two starts, then the change finishes without
// it and the start names it.
#include <filesystem>
#include <string>
#include <vector>

#include "internal.h"
#include "test_util.h"

namespace appdata {
namespace {

using appdata_test::exists;
using appdata_test::placesBelow;
using appdata_test::put;
using appdata_test::slurp;
using appdata_test::snapshot;
using appdata_test::stdoutOf;

class JournalPlaces : public appdata_test::WithTempDir {
 protected:
  void SetUp() override {
    p = places();
    makeDirs(p.stateDir);
    makeDirs(p.userDir);
    put(p.stateDir + "/backup-before-0.7.0.txt", "made earlier");
  }
  std::string journal() const { return p.stateDir + "/journal.txt"; }
  std::string staged(const std::string& name) const { return p.stagingDir + "/" + name; }
  std::string user(const std::string& name) const { return p.userDir + "/" + name; }
  Rolled carryOut(std::string* out = nullptr, std::vector<std::string>* unwritten = nullptr) {
    std::string err;
    Rolled result = Rolled::done;
    const std::string log = stdoutOf([&] { result = carryOutJournal(p, err, unwritten); });
    if (out != nullptr) *out = log;
    return result;
  }
  std::string start() {
    out = stdoutOf([&] { atStart(p, said); });
    return said.sentence();
  }
  Kind kind() const { return said.outcomes.empty() ? Kind::nothingToDo : said.outcomes[0].kind; }
  Places p;
  std::string out;
  StartOutcome said;
};

// Reproduced by writing the journal by hand: a move from outside every place
// into the user folder, and a text file written outside, were carried out.
TEST_F(JournalPlaces, AFieldOutsideItsPlaceKeepsTheJournalAndChangesNothing) {
  const std::string outside = tmp.path() + "/outside";
  put(outside + "/secret.txt", "not Quillory's");
  put(staged("a.gci"), "staged");
  struct Case {
    const char* what;
    std::string journal;
  };
  const std::vector<Case> cases = {
      {"a move from above the staging folder",
       "quillory-journal 2\nM @staging/../outside/secret.txt\t@user/got.dat\ncommit\n"},
      {"a move to above the user folder",
       "quillory-journal 2\nM @staging/a.gci\t@user/../outside/a.gci\ncommit\n"},
      {"a text file above the state folder",
       "quillory-journal 2\nK @state/../outside/written.txt\thello\ncommit\n"},
      {"an empty name", "quillory-journal 2\nM @staging/a.gci\t@user/\ncommit\n"},
      {"a \".\" part", "quillory-journal 2\nM @staging/./a.gci\t@user/a.gci\ncommit\n"},
      {"a first version's path through \"..\"", "quillory-journal 1\nM " + p.stagingDir +
                                                    "/../outside/secret.txt\t" + user("got.dat") +
                                                    "\ncommit\n"},
      {"a first version's text file through \"..\"",
       "quillory-journal 1\nM " + staged("a.gci") + "\t" + user("a.gci") + "\nK " + p.stateDir +
           "/../outside/written.txt\thello\ncommit\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(journal(), c.journal);
    const auto before = snapshot(tmp.path());
    std::string log;
    EXPECT_EQ(carryOut(&log), Rolled::outside);
    EXPECT_NE(log.find("the journal names a file outside its place: it is kept"), std::string::npos)
        << log;
    EXPECT_EQ(snapshot(tmp.path()), before);
  }
  EXPECT_EQ(start(),
            "A change to your data can't be carried out: its journal names a file outside "
            "Quillory's folders. It is kept, and nothing else was changed at this start.");
  EXPECT_TRUE(exists(journal()));
  EXPECT_FALSE(exists(user("got.dat")));
  EXPECT_FALSE(exists(outside + "/written.txt"));
}

// The host may name no release file. A first version's journal written when
// it had one still carries out its moves; the line for the release file is
// dropped with a log line, and so is a text line that maps onto no place.
TEST_F(JournalPlaces, ATextLineThatMapsNowhereIsDroppedAndTheMovesAreMade) {
  Places noRelease = p;
  noRelease.releaseFile.clear();
  struct Case {
    const char* what;
    std::string journal;
    std::string dropped;  // the path the log names
  };
  const std::vector<Case> cases = {
      {"a first version's release file",
       "quillory-journal 1\nM " + staged("a.gci") + "\t" + user("a.gci") + "\nK " + p.stateDir +
           "/imported-eu.txt\t7 1\nK " + p.releaseFile + "\teu\ncommit\n",
       p.releaseFile},
      {"a release file of the second version",
       "quillory-journal 2\nM @staging/a.gci\t@user/a.gci\nK @state/imported-eu.txt\t7 1\nK "
       "@release\teu\ncommit\n",
       "@release"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(staged("a.gci"), "staged");
    put(journal(), c.journal);
    std::string err;
    Rolled result = Rolled::failed;
    const std::string log = stdoutOf([&] { result = carryOutJournal(noRelease, err); });
    EXPECT_EQ(result, Rolled::done) << log;
    EXPECT_NE(log.find("[appdata] journal: " + c.dropped +
                       " lies in none of the places now: not written\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(slurp(user("a.gci")), "staged");
    EXPECT_EQ(slurp(p.stateDir + "/imported-eu.txt"), "7 1");
    EXPECT_FALSE(exists(p.releaseFile));
    EXPECT_FALSE(exists(journal()));
    std::filesystem::remove(user("a.gci"));
  }

  // Moved folders: the moves follow, the text line that lies nowhere goes.
  const Places before = placesBelow(tmp.path() + "/Application/AAAA");
  Places now = placesBelow(tmp.path() + "/Application/BBBB");
  now.releaseFile.clear();
  put(now.stagingDir + "/b.gci", "b");
  makeDirs(now.userDir);
  put(now.stateDir + "/journal.txt", "quillory-journal 1\nM " + before.stagingDir + "/b.gci\t" +
                                         before.userDir + "/b.gci\nK " + before.releaseFile +
                                         "\tjp\nK /elsewhere/notes.txt\tx\ncommit\n");
  std::string err;
  Rolled result = Rolled::failed;
  const std::string log = stdoutOf([&] { result = carryOutJournal(now, err); });
  EXPECT_EQ(result, Rolled::done) << log;
  EXPECT_EQ(slurp(now.userDir + "/b.gci"), "b");
  EXPECT_NE(log.find("/elsewhere/notes.txt lies in none of the places now"), std::string::npos)
      << log;
  EXPECT_FALSE(exists(now.stateDir + "/journal.txt"));
  EXPECT_FALSE(exists("/elsewhere/notes.txt"));
}

// A move that can't be placed still keeps the journal.
TEST_F(JournalPlaces, AMoveThatCantBePlacedStillKeepsTheJournal) {
  put(staged("a.gci"), "staged");
  const std::string text =
      "quillory-journal 1\nM /elsewhere/Library/Staging/a.gci\t/elsewhere/Saves/a.gci\ncommit\n";
  put(journal(), text);
  EXPECT_EQ(carryOut(), Rolled::elsewhere);
  EXPECT_EQ(slurp(journal()), text);
  EXPECT_EQ(slurp(staged("a.gci")), "staged");
}

// Reproduced: with a folder where the release file goes, the journal was
// kept and every later start said the change couldn't finish. The moves are
// made; the text line is tried at the next start once more, then the change
// finishes without it and the start names the file and what it means.
TEST_F(JournalPlaces, ATextFileThatCantBeWrittenIsTriedOnceMoreThenNamed) {
  put(staged("a.gci"), "a");
  put(p.releaseFile + "/in the way", "a folder stands where the release file goes");
  const std::string text =
      "quillory-journal 2\nM @staging/a.gci\t@user/a.gci\nK "
      "@state/imported-eu.txt\t7 1\nK @release\teu\ncommit\n";
  put(journal(), text);
  EXPECT_EQ(start(),
            "A change to your data couldn't finish: it is tried again at the next start. Your "
            "saves are safe.");
  EXPECT_EQ(kind(), Kind::keptForLater);
  EXPECT_EQ(slurp(user("a.gci")), "a");
  EXPECT_EQ(slurp(journal()), text);

  EXPECT_EQ(start(), "The change was made, but the release file " + p.releaseFile +
                         " couldn't be written, so it may still name the release your saves "
                         "were from before.");
  EXPECT_EQ(kind(), Kind::changedInPart);
  EXPECT_NE(out.find("journal: " + p.releaseFile + " couldn't be written: finished without it"),
            std::string::npos)
      << out;
  EXPECT_FALSE(exists(journal()));
  EXPECT_FALSE(exists(p.stateDir + "/attempts.txt"));
  EXPECT_EQ(slurp(p.stateDir + "/imported-eu.txt"), "7 1");
  EXPECT_EQ(slurp(p.releaseFile + "/in the way"), "a folder stands where the release file goes");
  EXPECT_EQ(start(), "");

  // Cleared by itself: a text file written at the second pass is no news.
  put(staged("b.gci"), "b");
  std::filesystem::remove_all(p.releaseFile);
  put(p.releaseFile + "/in the way", "again");
  put(journal(), "quillory-journal 2\nM @staging/b.gci\t@user/b.gci\nK @release\tjp\ncommit\n");
  EXPECT_NE(start(), "");
  std::filesystem::remove_all(p.releaseFile);
  EXPECT_EQ(start(), "");
  EXPECT_EQ(slurp(p.releaseFile), "jp");
  EXPECT_EQ(slurp(user("b.gci")), "b");
  EXPECT_FALSE(exists(p.stateDir + "/attempts.txt"));
}

// The paths of the text files are checked before a change is written down,
// as the destinations of its moves are.
TEST_F(JournalPlaces, UnfitTextFilesAreNamedBeforeTheChange) {
  put(p.releaseFile + "/x", "a folder");
  EXPECT_EQ(textFileFault(p.releaseFile).text(),
            p.releaseFile + " can't be written, where a folder has its name");
  put(tmp.path() + "/file", "a file");
  EXPECT_EQ(textFileFault(tmp.path() + "/file/deeper/release.txt").text(),
            tmp.path() + "/file/deeper/release.txt can't be written, where " + tmp.path() +
                "/file is a file, not a folder");
  EXPECT_EQ(textFileFault(tmp.path() + "/new/release.txt").text(), "");
  put(tmp.path() + "/release-file.txt", "jp");
  EXPECT_EQ(textFileFault(tmp.path() + "/release-file.txt").text(), "");
}

}  // namespace
}  // namespace appdata
