// SPDX-License-Identifier: MIT
// Whose the staging folder is: staging, the start and a restore remove only a
// staging folder of their own making, and a move file inside it is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "move_fixtures.h"
#include "startup_fixtures.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;

namespace {

const char kMarker[] = "/.quillory-staging";

std::string notOurs(const std::string& folder) {
  return "the staging folder " + folder +
         " holds files that aren't Quillory's, so nothing in it was removed: name a new or empty "
         "folder for staging, or empty this one if Quillory left it there";
}

// A staging folder the player's own files are in (a typo in a path, or a host
// that named the player's Documents): staging refuses before it withdraws a
// waiting import or removes anything, and the start removes nothing of it.
TEST_F(MoveFiles, AFolderOfThePlayersIsNeverRemovedAsStaging) {
  auto p = places();
  p.stagingDir = tmp / "Documents";
  put(p.stagingDir + "/letter.txt", "dear");
  put(p.stagingDir + "/photos/a.jpg", "jpg");
  put(p.stateDir + "/import.txt", "from jp\nuse moved\nfiles 1\n");
  makeMove(header("jp") + fileLine("1", "a"), {{"a", "1"}});
  const auto before = snapshot(tmp.path());

  appdata::Staged staged;
  std::string err;
  EXPECT_FALSE(appdata::stageImport(p, move, staged, err));
  EXPECT_EQ(err, notOurs(p.stagingDir));
  EXPECT_EQ(snapshot(tmp.path()), before);

  fs::remove(p.stateDir + "/import.txt");
  std::string said = stdoutOf([&] { appdata::dropStaging(p); });
  EXPECT_EQ(said, "[appdata] " + notOurs(p.stagingDir) + "\n");
  stdoutOf([&] { appdata::atStart(p); });
  EXPECT_EQ(slurp(p.stagingDir + "/letter.txt"), "dear");
  EXPECT_EQ(slurp(p.stagingDir + "/photos/a.jpg"), "jpg");
}

// What dropStaging removes, and what it leaves with the reason.
TEST_F(MoveFiles, DroppingStagingRemovesOnlyWhatStagingMade) {
  struct Case {
    const char* what;
    Files files;  // in the staging folder
    bool removed;
  };
  const std::string record = ".quillory-staged.txt";
  const Case cases[] = {
      {"marked", {{kMarker + 1, ""}, {"saves/a.dat", "a"}, {"settings.txt", "s"}}, true},
      {"only the hidden names staging and a restore make",
       {{record, "from jp\nfiles 0\n"}, {".quillory-restore/a.dat", "a"}},
       true},
      {"an older staging: its record beside as many files as it names",
       {{record, "from jp\nfiles 2\nC a.dat\n"}, {"a.dat", "a"}, {"saves/b.dat", "b"}},
       true},
      {"a record beside more files than it names",
       {{record, "from jp\nfiles 1\n"}, {"a.dat", "a"}, {"mine.txt", "m"}},
       false},
      {"a record in another format", {{record, "hello\nfiles 1\n"}, {"a.dat", "a"}}, false},
      {"the player's files", {{"letter.txt", "dear"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = places();
    fs::remove_all(p.stagingDir);
    for (const auto& [name, content] : c.files) put(p.stagingDir + "/" + name, content);
    const std::string said = stdoutOf([&] { appdata::dropStaging(p); });
    EXPECT_EQ(exists(p.stagingDir), !c.removed);
    EXPECT_EQ(said, c.removed ? "" : "[appdata] " + notOurs(p.stagingDir) + "\n");
  }
  // An empty folder goes; a file named as the staging folder stays.
  const auto p = places();
  fs::remove_all(p.stagingDir);
  fs::create_directories(p.stagingDir);
  appdata::dropStaging(p);
  EXPECT_FALSE(exists(p.stagingDir));
  // So does one that holds only the folders a change moved the files out of.
  fs::create_directories(p.stagingDir + "/cards/deep");
  fs::create_directories(p.stagingDir + "/saves");
  appdata::dropStaging(p);
  EXPECT_FALSE(exists(p.stagingDir));
  // A folder holding a link is no empty one.
  fs::create_directories(p.stagingDir + "/cards");
  fs::create_symlink(tmp / "elsewhere", p.stagingDir + "/cards/link");
  stdoutOf([&] { appdata::dropStaging(p); });
  EXPECT_TRUE(fs::is_symlink(p.stagingDir + "/cards/link"));
  fs::remove_all(p.stagingDir);
  put(p.stagingDir, "a file of the player's");
  EXPECT_EQ(stdoutOf([&] { appdata::dropStaging(p); }),
            "[appdata] the staging folder " + p.stagingDir +
                " isn't a folder, so it was left as it is: name a new or empty folder for "
                "staging\n");
  EXPECT_EQ(slurp(p.stagingDir), "a file of the player's");

  appdata::Staged staged;
  std::string err;
  makeMove(header("jp") + fileLine("1", "a"), {{"a", "1"}});
  EXPECT_FALSE(appdata::stageImport(p, move, staged, err));
  EXPECT_EQ(slurp(p.stagingDir), "a file of the player's");
}

// Staging marks the folder it makes before it puts anything there, so what a
// staging cut off part way leaves is still known as its own.
TEST_F(MoveFiles, StagingMarksTheFolderItMakes) {
  const auto p = places();
  makeMove(header("jp") + fileLine("1", "a"), {{"a", "1"}});
  appdata::Staged staged;
  std::string err;
  ASSERT_TRUE(appdata::stageImport(p, move, staged, err)) << err;
  EXPECT_TRUE(exists(p.stagingDir + kMarker));
  EXPECT_EQ(slurp(p.stagingDir + "/a"), "1");
  // Staged again over it: the marked folder is emptied and marked anew.
  ASSERT_TRUE(appdata::stageImport(p, move, staged, err)) << err;
  EXPECT_TRUE(exists(p.stagingDir + kMarker));
  appdata::dropStaging(p);
  EXPECT_FALSE(exists(p.stagingDir));
}

// A move file inside the staging folder would be removed by the staging of
// it: refused before anything is removed, under any spelling of the path.
TEST_F(MoveFiles, AMoveFileInsideTheStagingFolderIsRefused) {
  const auto p = places();
  makeMove(header("jp") + fileLine("1", "a"), {{"a", "1"}});
  put(p.stagingDir + kMarker, "");
  fs::create_directories(p.stagingDir + "/in");
  fs::copy_file(move, p.stagingDir + "/in/move.zip");
  fs::create_symlink(p.stagingDir + "/in", tmp / "link");
  const std::string refusal = "the move file is inside the staging folder " + p.stagingDir +
                              ", which staging empties: move it out of there first";
  for (const std::string& path : {p.stagingDir + "/in/move.zip", tmp / "link/move.zip",
                                  tmp / "Staging/./in/../in/move.zip"}) {
    SCOPED_TRACE(path);
    appdata::Staged staged;
    std::string err;
    EXPECT_FALSE(appdata::stageImport(p, path, staged, err));
    EXPECT_EQ(err, refusal);
    EXPECT_EQ(slurp(p.stagingDir + "/in/move.zip"), slurp(move));
  }
}

// A staging folder that can't be read is neither ours nor empty: nothing in
// it is removed, and staging says it can't be read.
TEST_F(MoveFiles, AStagingFolderThatCantBeReadIsLeftAlone) {
  const auto p = places();
  put(p.stagingDir + "/a", "staged earlier");
  put(p.stagingDir + kMarker, "");
  makeMove(header("jp") + fileLine("1", "a"), {{"a", "1"}});
  handOver(tmp.path());
  lockAway(p.stagingDir);
  const std::string err = asUnprivileged([&] {
    appdata::Staged staged;
    std::string why;
    return appdata::stageImport(p, move, staged, why) ? std::string("staged") : why;
  });
  EXPECT_EQ(err, "the staging folder " + p.stagingDir +
                     " can't be read (permission denied), so nothing in it was removed");
  fs::permissions(p.stagingDir, fs::perms::owner_all);
  EXPECT_EQ(slurp(p.stagingDir + "/a"), "staged earlier");
}

// A restore unpacks into a folder of its own inside the staging folder: it
// removes that folder, and the staging folder only when it made it.
TEST_F(Startup, ARestoreRemovesOnlyTheStagingItMade) {
  firstStartDone();
  mine("a.dat", "old");
  std::string err;
  std::string name;
  stdoutOf([&] { name = appdata::backup(p, "before-0.7.0", err); });
  ASSERT_FALSE(name.empty()) << err;
  mine("a.dat", "new");

  ASSERT_TRUE(appdata::requestRestore(p, name, err)) << err;
  EXPECT_EQ(start().rfind("Restored the backup", 0), 0u);
  EXPECT_FALSE(exists(p.stagingDir));

  // A staging folder of someone else's keeps everything of theirs.
  p.stagingDir = tmp / "Documents";
  put(p.stagingDir + "/letter.txt", "dear");
  mine("a.dat", "newer");
  ASSERT_TRUE(appdata::requestRestore(p, name, err)) << err;
  EXPECT_EQ(start().rfind("Restored the backup", 0), 0u);
  EXPECT_EQ(slurp(user("a.dat")), "old");
  EXPECT_EQ(snapshot(p.stagingDir), (Files{{"letter.txt", "dear"}}));
}

}  // namespace
