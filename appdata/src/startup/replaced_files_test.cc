// SPDX-License-Identifier: MIT
// What a change replaces: a save the player wrote at one of its destinations
// after the change was written down (between a start killed during its moves
// and the next) is kept in a backup before the journal replaces it, and the
// start says so. Tried with a real SIGKILL of a start and with journals
// written by hand, of this version and the one before it.
#include "startup/replaced_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal.h"
#include "self_trace.h"
#include "startup_fixtures.h"
#include "test_places.h"
#include "test_util.h"

namespace appdata {
namespace {

namespace fs = std::filesystem;
using appdata_test::entryText;
using appdata_test::exists;
using appdata_test::put;
using appdata_test::regularFilesIn;
using appdata_test::slurp;
using appdata_test::Startup;

const char kKept[] = "replaced-at-start";

std::string keptSentence(const std::string& files, bool many, const std::string& backup) {
  return "Your " + files + " changed after a change to your data was written down, so " +
         (many ? "they were" : "it was") + " kept in the backup " + backup +
         " before the change replaced " + (many ? "them" : "it") + ".";
}

class ReplacedFiles : public Startup {
 protected:
  void SetUp() override {
    Startup::SetUp();
    firstStartDone();
  }
  // The record of what stands at the user folder's `name` now.
  std::string recordOf(const std::string& name) {
    DestinationState state;
    EXPECT_TRUE(lookAtDestination(user(name), state));
    return destinationRecord(state);
  }
  bool anyKept() {
    for (const std::string& name : regularFilesIn(p.backupDir)) {
      if (name.find(kKept) != std::string::npos) return true;
    }
    return false;
  }
};

// Reproduced: a start killed after its journal was written, with one of its
// two moves made; the player then saved over the other file's place; the next
// start replaced that save, and no backup held it.
TEST_F(ReplacedFiles, ASaveWrittenAfterAKilledStartIsKeptBeforeItIsReplaced) {
  mine("a.gci", "mine a");
  mine("b.gci", "mine b");
  staged("a.gci", "moved a");
  staged("b.gci", "moved b");
  requestImportText("from eu\nuse moved\nfiles 2\n");
  // Killed as it renames the second staged file, the first already moved.
  const appdata_test::Trace trace =
      appdata_test::traceSelf("ReplacedFiles.DISABLED_StartForKill", tmp.path(),
                              "-P " + appdata_test::shellQuote(p.stagingDir + "/b.gci") +
                                  " -e trace=rename,renameat2"
                                  " -e inject=rename,renameat2:signal=SIGKILL:when=1");
  if (!trace.ran) GTEST_SKIP() << trace.whyNot;
  ASSERT_NE(trace.status, 0) << trace.output;
  ASSERT_TRUE(exists(p.stateDir + "/journal.txt")) << trace.output;
  ASSERT_EQ(slurp(user("a.gci")), "moved a");
  ASSERT_EQ(slurp(user("b.gci")), "mine b");

  put(user("b.gci"), "saved after the killed start");
  const std::string said = start();
  const std::string kept = backupNamed(kKept);
  EXPECT_EQ(said, keptSentence("b.gci", false, kept));
  EXPECT_EQ(slurp(user("b.gci")), "moved b");
  EXPECT_EQ(entryText(p.backupDir + "/" + kept, "Saves/b.gci"), "saved after the killed start");
  EXPECT_EQ(appdata_test::entryNames(p.backupDir + "/" + kept),
            (std::vector<std::string>{"quillory-backup.txt", "Saves/b.gci"}));
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  EXPECT_EQ(start(), "");
}

TEST_F(ReplacedFiles, DISABLED_StartForKill) {
  const Places traced = appdata_test::placesBelow(appdata_test::traceTarget());
  atStart(traced);
}

// A journal written down by hand, its one move's destination recorded, then
// changed (or not) before the start: what changed is kept, what didn't isn't.
TEST_F(ReplacedFiles, OnlyADestinationThatChangedSinceItsRecordIsKept) {
  struct Case {
    const char* what;
    const char* before;     // what stands there when the record is made; nullptr: nothing
    const char* after;      // what the player leaves there; nullptr: removed
    bool replacedByRename;  // `after` is a new file put over the old one's name
    bool kept;
  };
  const Case cases[] = {
      {"nothing there, then a save written", nullptr, "new save", false, true},
      {"written over in place, longer", "old", "old and more", false, true},
      {"written over in place, as long", "old", "new", false, true},
      {"another file renamed over it", "old", "old", true, true},
      {"left as it was", "old", "old", false, false},
      {"removed since", "old", nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(p.backupDir);
    fs::remove_all(p.userDir);
    staged("x.gci", "moved x");
    if (c.before != nullptr) mine("x.gci", c.before);
    const std::string record = recordOf("x.gci");
    // A change time that could equal the record's would hide an in-place
    // write on a file system with coarse times; ext4 and APFS keep nanoseconds.
    if (c.after == nullptr) {
      fs::remove(user("x.gci"));
    } else if (c.replacedByRename) {
      put(user("x.gci.new"), c.after);
      fs::rename(user("x.gci.new"), user("x.gci"));
    } else if (c.before == nullptr || std::string(c.before) != c.after) {
      put(user("x.gci"), c.after);
    }
    put(p.stateDir + "/journal.txt",
        "quillory-journal 2\nM @staging/x.gci\t@user/x.gci\nD @user/x.gci\t" + record +
            "\ncommit\n");
    const std::string said = start();
    EXPECT_EQ(slurp(user("x.gci")), "moved x");
    EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
    EXPECT_EQ(anyKept(), c.kept);
    if (c.kept) {
      const std::string kept = backupNamed(kKept);
      EXPECT_EQ(said, keptSentence("x.gci", false, kept));
      EXPECT_EQ(entryText(p.backupDir + "/" + kept, "Saves/x.gci"), c.after);
    } else {
      EXPECT_EQ(said, "");
    }
  }
}

// A journal of the version before, which records no destination, is carried
// out as that version did; so is a record that follows no move of its own.
TEST_F(ReplacedFiles, JournalsWithoutARecordReplaceAsBefore) {
  const std::vector<std::string> journals = {
      "quillory-journal 2\nM @staging/x.gci\t@user/x.gci\ncommit\n",
      "quillory-journal 1\nM " + p.stagingDir + "/x.gci\t" + user("x.gci") + "\ncommit\n",
      "quillory-journal 2\nD @user/x.gci\tnone\nM @staging/x.gci\t@user/x.gci\ncommit\n",
      "quillory-journal 2\nM @staging/x.gci\t@user/x.gci\nD @user/y.gci\tnone\ncommit\n",
      "quillory-journal 2\nM @staging/x.gci\t@user/x.gci\nD @user/x.gci\tfile 1 2\ncommit\n",
  };
  for (const std::string& journal : journals) {
    SCOPED_TRACE(journal);
    staged("x.gci", "moved x");
    mine("x.gci", "the player's");
    put(p.stateDir + "/journal.txt", journal);
    EXPECT_EQ(start(), "");
    EXPECT_EQ(slurp(user("x.gci")), "moved x");
    EXPECT_FALSE(anyKept());
  }
}

// When the backup can't be made, nothing that changed is replaced: the
// journal stays, and the start that can make it finishes the change.
TEST_F(ReplacedFiles, AChangedFileThatCantBeKeptIsNotReplaced) {
  staged("x.gci", "moved x");
  staged("y.gci", "moved y");
  put(p.stateDir + "/journal.txt",
      "quillory-journal 2\nM @staging/x.gci\t@user/x.gci\nD @user/x.gci\tnone\n"
      "M @staging/y.gci\t@user/y.gci\nD @user/y.gci\tnone\ncommit\n");
  mine("x.gci", "saved since");
  put(p.backupDir, "a file where the backup folder goes");
  EXPECT_EQ(start(), appdata_test::kCannotFinish);
  EXPECT_EQ(slurp(user("x.gci")), "saved since");
  EXPECT_EQ(slurp(user("y.gci")), "moved y");  // unchanged since: moved
  EXPECT_TRUE(exists(p.stateDir + "/journal.txt"));

  fs::remove(p.backupDir);
  const std::string said = start();
  const std::string kept = backupNamed(kKept);
  EXPECT_EQ(said, keptSentence("x.gci", false, kept));
  EXPECT_EQ(slurp(user("x.gci")), "moved x");
  EXPECT_EQ(entryText(p.backupDir + "/" + kept, "Saves/x.gci"), "saved since");
}

// The record as a line holds it, read back; a look and a record agree on
// what stands there.
TEST(DestinationRecord, ReadsBackWhatItWrote) {
  const appdata_test::TempDir dir;
  const std::string file = dir / "f";
  DestinationState nothing;
  ASSERT_TRUE(lookAtDestination(file, nothing));
  EXPECT_EQ(destinationRecord(nothing), "none");
  put(file, "abc");
  DestinationState there;
  ASSERT_TRUE(lookAtDestination(file, there));
  DestinationState read;
  ASSERT_TRUE(readDestinationRecord(destinationRecord(there), read));
  EXPECT_TRUE(sameDestination(read, there));
  EXPECT_FALSE(sameDestination(read, nothing));
  EXPECT_TRUE(read.plainFile);
  EXPECT_EQ(read.size, 3u);
  for (const char* text : {"", "file", "file 1 2 3 4", "file 1 2 3 4 5 6", "dir 1 2 3 4 5",
                           "file x 2 3 4 5", "nothing"}) {
    EXPECT_FALSE(readDestinationRecord(text, read)) << text;
  }
  // A name on the way that is a file is no destination standing there.
  EXPECT_TRUE(lookAtDestination(file + "/below", nothing));
  EXPECT_FALSE(nothing.there);
}

}  // namespace
}  // namespace appdata
