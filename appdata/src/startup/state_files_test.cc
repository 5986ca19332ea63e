// SPDX-License-Identifier: MIT
// The state folder may be any folder the host names: files at the library's
// names are its own only in its formats, and everything else there is left
// alone and named. What killed runs leave there is cleared by the next start,
// which says what it means. And nothing works on a half-made change.
//
// Contents:
//   Formats                 which texts are a journal or a request
//   Files that aren't ours  left alone by the start, the requests, staging
//   Leftovers               ".part" files of cut-off writes, and what they say
//   A change that waits     backups and requests wait for a committed journal
#include <filesystem>
#include <string>
#include <vector>

#include "internal.h"
#include "move_fixtures.h"
#include "startup_fixtures.h"
#include "test_util.h"

namespace appdata {
namespace {

namespace fs = std::filesystem;
using appdata_test::exists;
using appdata_test::put;
using appdata_test::regularFilesIn;
using appdata_test::slurp;
using appdata_test::snapshot;
using appdata_test::Startup;

// ---- Formats --------------------------------------------------------------------

TEST(StateFileFormats, WhatIsAJournalOrARequest) {
  struct Case {
    const char* text;
    bool journal, import, restore;
  };
  const Case cases[] = {
      {"quillory-journal 2\nM @staging/a\t@user/a\ncommit\n", true, false, false},
      {"quillory-journal 1\n", true, false, false},
      {"quillory-journal 12", true, false, true},  // cut off in its first line
      {"quillory-jou", true, false, true},
      {"", true, false, false},
      {"quillory-journal \n", false, false, false},
      {"quillory-journal two\ncommit\n", false, false, false},
      {"commit\n", false, false, false},
      {"from jp\nuse moved\nfiles 2\nC a.txt\n", false, true, false},
      {"files 1\nuse mine\nfrom eu\n", false, true, false},  // any order
      {"from eu\n", false, true, false},
      {"from jp\nuse moved\nfiles 2", false, false, false},  // no line end
      {"from jp\nuse moved\nnotes\n", false, false, false},
      {"use moved\nfiles 2\n", false, false, false},  // no release
      {"from ../x\nuse moved\n", false, false, false},
      {"from jp\nfiles two\n", false, false, false},
      {"quillory-backup-20261220-101500-manual.zip", false, false, true},
      {"a b.zip", false, false, true},
      {"../x.zip", false, false, false},
      {"a.zip\n", false, false, false},
      {"..", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isJournalText(c.text), c.journal);
    EXPECT_EQ(isImportRequestText(c.text), c.import);
    EXPECT_EQ(isRestoreRequestText(c.text), c.restore);
  }
}

// ---- Files that aren't ours -------------------------------------------------------

// Reproduced: with --state naming a player's folder, the start removed its
// journal.txt as an unfinished journal, and staging or a finished import its
// import.txt; a restore request written over its restore.txt.
TEST_F(Startup, FilesOfSomeoneElsesAtTheStateNamesAreLeftAlone) {
  firstStartDone();
  mine("a.txt", "a");
  put(p.stateDir + "/journal.txt", "Dear diary,\n");
  put(p.stateDir + "/import.txt", "milk\neggs\n");
  put(p.stateDir + "/restore.txt", "photos/2019/\n");
  const auto before = snapshot(tmp.path());
  EXPECT_FALSE(needsWork(p));
  EXPECT_EQ(start(), "");
  for (const char* name : {"journal.txt", "import.txt", "restore.txt"}) {
    EXPECT_NE(
        out.find("the file " + p.stateDir + "/" + name + " isn't Quillory's: it is left alone"),
        std::string::npos)
        << out;
  }
  EXPECT_EQ(snapshot(tmp.path()), before);

  std::string err;
  const std::string name = backup(p, "manual", err);
  ASSERT_FALSE(name.empty()) << err;
  EXPECT_FALSE(requestRestore(p, name, err));
  EXPECT_EQ(err, "the file " + p.stateDir +
                     "/restore.txt isn't Quillory's (move it out of the state folder)");
  const std::string move = tmp / "move.zip";
  put(tmp / "old/b.txt", "b");
  ASSERT_TRUE(writeMoveArchive(tmp / "old", "eu", move, nullptr, err)) << err;
  Staged staged;
  EXPECT_FALSE(stageImport(p, move, staged, err));
  EXPECT_EQ(err, "the file " + p.stateDir +
                     "/import.txt isn't Quillory's (move it out of the state folder)");
  EXPECT_EQ(slurp(p.stateDir + "/journal.txt"), "Dear diary,\n");
  EXPECT_EQ(slurp(p.stateDir + "/import.txt"), "milk\neggs\n");
  EXPECT_EQ(slurp(p.stateDir + "/restore.txt"), "photos/2019/\n");

  // With the shopping list moved away, an import is recorded; the journal's
  // name is still taken, so the start says what stops it and keeps the
  // request for when it is free.
  fs::remove(p.stateDir + "/import.txt");
  ASSERT_TRUE(stageImport(p, move, staged, err)) << err;
  ASSERT_TRUE(requestImport(p, staged, true, err)) << err;
  EXPECT_EQ(start(), "Nothing was moved: the file " + p.stateDir +
                         "/journal.txt isn't Quillory's, and Quillory needs that name to write "
                         "the change down. Move it out of the state folder; the import waits "
                         "until then.");
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::keptForLater});
  EXPECT_FALSE(exists(user("b.txt")));
  EXPECT_EQ(slurp(p.stateDir + "/journal.txt"), "Dear diary,\n");
  fs::rename(p.stateDir + "/journal.txt", tmp / "diary.txt");
  const std::string message = start();
  EXPECT_EQ(message, moved("EU", 1, backupNamed("before-move-from-eu")));
  EXPECT_EQ(slurp(user("b.txt")), "b");
}

// ---- Leftovers --------------------------------------------------------------------

// Reproduced: an import killed while it wrote its request left
// State/import.txt.part for ever, and the start said "no import of it was
// requested". The start removes what the library's cut-off writes left, and
// says that the request wasn't recorded; other ".part" files stay.
TEST_F(Startup, RequestsCutOffAsTheyWereWrittenAreDroppedAndSaidSo) {
  firstStartDone();
  mine("a.txt", "a");
  staged("b.txt", "staged for the import that was being recorded");
  put(p.stateDir + "/import.txt.part", "from eu\nuse mov");
  put(p.stateDir + "/restore.txt.part", "quillory-backup-2026");
  put(p.stateDir + "/journal.txt.part", "quillory-journal 2\nM @sta");
  put(p.stateDir + "/imported-eu.txt.part", "17662");
  put(p.stateDir + "/notes.txt.part", "someone else's");
  put(p.stateDir + "/import.txt.part.old", "someone else's");
  EXPECT_TRUE(needsWork(p));
  EXPECT_TRUE(waitingWork(p).requestCutOff);
  EXPECT_EQ(start(),
            "A restore that was being asked for when Quillory stopped wasn't recorded, so it "
            "isn't carried out; ask for it again.\n"
            "An import that was being recorded when Quillory stopped wasn't recorded, so it "
            "isn't carried out; import the move file again.");
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::failed, Kind::failed}));
  EXPECT_EQ(regularFilesIn(p.stateDir),
            (std::vector<std::string>{"backup-before-0.7.0.txt", "import.txt.part.old", "lock",
                                      "notes.txt.part"}));
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_FALSE(waitingWork(p).requestCutOff);
  EXPECT_FALSE(needsWork(p));
  EXPECT_EQ(start(), "");

  // A ".part" at a request's name that isn't in a request's format stays.
  put(p.stateDir + "/import.txt.part", "groceries");
  EXPECT_FALSE(needsWork(p));
  EXPECT_EQ(start(), "");
  EXPECT_EQ(slurp(p.stateDir + "/import.txt.part"), "groceries");
}

// ---- A change that waits ------------------------------------------------------------

// Reproduced, after a start killed during its journal's moves: `backup` said
// "Made the backup" of the half-moved folder, and a restore asked for then
// had its request removed by the journal of the import.
TEST_F(Startup, NothingBeginsWhileACommittedChangeWaits) {
  firstStartDone();
  mine("a.txt", "mine");
  mine("b.txt", "mine");
  std::string err;
  const std::string earlier = backup(p, "manual", err);
  ASSERT_FALSE(earlier.empty()) << err;
  // The kill came after a.txt was moved in and before b.txt was.
  put(user("a.txt"), "moved");
  staged("b.txt", "moved");
  requestImportText("from eu\nuse moved\nfiles 2\n");
  put(p.stateDir + "/journal.txt",
      "quillory-journal 2\nM @staging/a.txt\t@user/a.txt\n"
      "M @staging/b.txt\t@user/b.txt\nR import.txt\ncommit\n");
  const auto before = snapshot(tmp.path());
  const std::string waits = "a change to your data hasn't finished yet (" + p.stateDir +
                            "/journal.txt is tried again at the next start)";
  EXPECT_EQ(backup(p, "manual", err), "");
  EXPECT_EQ(err, waits);
  err.clear();
  EXPECT_FALSE(requestRestore(p, earlier, err));
  EXPECT_EQ(err, waits);
  err.clear();
  Staged staged;
  staged.code = "eu";
  staged.fileCount = 2;
  EXPECT_FALSE(requestImport(p, staged, true, err));
  EXPECT_EQ(snapshot(tmp.path()), before);

  EXPECT_EQ(start(), "");
  EXPECT_EQ(slurp(user("b.txt")), "moved");
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  EXPECT_TRUE(requestRestore(p, earlier, err)) << err;
  EXPECT_FALSE(backup(p, "manual", err).empty()) << err;
}

}  // namespace
}  // namespace appdata
