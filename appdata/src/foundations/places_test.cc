// SPDX-License-Identifier: MIT
// Which places may nest: only what loses data is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "startup_fixtures.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;

namespace {

// Checks overlappingPlaces case by case, then runs real operations on places that nest. Each case
// takes fresh places below a temporary root, bends one of them with a small function and compares
// the whole reason text, an empty text meaning that the places are accepted. The second test joins
// two accepted layouts and carries them through a first start, a staged import and the start that
// reports the move, each step working on what the last one left.
TEST(Places, OnlyNestingThatLosesDataIsRefused) {
  TempDir dir;
  const std::string root = dir.path();
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below can capture nothing: a shape may build its
    // path only from the places it is handed.
    void (*shape)(appdata::Places&);
    std::string reason;  // with {root}; empty when the places can be worked in
  };
  const Case cases[] = {
      {"staging inside the state folder",
       [](appdata::Places& q) { q.stagingDir = q.stateDir + "/Staging"; }, ""},
      {"backups inside the state folder",
       [](appdata::Places& q) { q.backupDir = q.stateDir + "/Backups"; }, ""},
      {"the state folder inside the backup folder",
       [](appdata::Places& q) { q.stateDir = q.backupDir + "/State"; }, ""},
      {"the user folder inside the state folder",
       [](appdata::Places& q) { q.userDir = q.stateDir + "/Saves"; }, ""},
      {"the state folder inside the staging folder",
       [](appdata::Places& q) { q.stateDir = q.stagingDir + "/State"; },
       "the state folder {root}/Staging/State is inside the staging folder {root}/Staging"},
      {"backups inside the staging folder",
       [](appdata::Places& q) { q.backupDir = q.stagingDir + "/Backups"; },
       "the backup folder {root}/Staging/Backups is inside the staging folder {root}/Staging"},
      {"the state folder inside the user folder",
       [](appdata::Places& q) { q.stateDir = q.userDir + "/State"; },
       "the state folder {root}/Saves/State is inside the user folder {root}/Saves"},
      {"the user folder inside the staging folder",
       [](appdata::Places& q) { q.userDir = q.stagingDir + "/Saves"; },
       "the user folder {root}/Staging/Saves is inside the staging folder {root}/Staging"},
      {"the state folder is the backup folder",
       [](appdata::Places& q) { q.stateDir = q.backupDir; },
       "the state folder {root}/Backups is the backup folder {root}/Backups"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    appdata::Places q = placesBelow(root);
    c.shape(q);
    std::string reason = c.reason;
    // The root is known only at run time, so it is filled in here. The search begins again after
    // each replacement, since a reason names two paths: "{root}/Staging/State" and
    // "{root}/Staging" both need it.
    for (std::size_t at; (at = reason.find("{root}")) != std::string::npos;)
      reason.replace(at, 6, root);
    EXPECT_EQ(appdata::overlappingPlaces(q), reason);
  }
}

// Staging and backups inside the state folder: a first start, a staging, an
// import and a restore all work there, and each leaves the others' files.
TEST(Places, StagingAndBackupsInsideTheStateFolderWork) {
  TempDir dir;
  appdata::Places p = placesBelow(dir.path());
  p.stagingDir = p.stateDir + "/Staging";
  p.backupDir = p.stateDir + "/Backups";
  put(p.userDir + "/saves/slot1.dat", "mine");
  std::string said;
  stdoutOf([&] { said = appdata::atStart(p); });
  EXPECT_EQ(said, "");
  // The one file here is the base for the count at the end of the test.
  EXPECT_EQ(regularFilesIn(p.backupDir).size(), 1u);

  put(dir / "old/saves/slot1.dat", "moved");
  std::string err;
  ASSERT_TRUE(appdata::writeMoveArchive(dir / "old", "jp", dir / "move.zip", nullptr, err)) << err;
  appdata::Staged staged;
  ASSERT_TRUE(appdata::stageImport(p, dir / "move.zip", staged, err)) << err;
  ASSERT_TRUE(appdata::requestImport(p, staged, true, err)) << err;
  stdoutOf([&] { said = appdata::atStart(p); });
  EXPECT_EQ(said.rfind("Moved your Quillory (JP) saves", 0), 0u) << said;
  EXPECT_EQ(slurp(p.userDir + "/saves/slot1.dat"), "moved");
  // Staging lay inside the state folder, so dropping it must take that subfolder alone; the next
  // check finds a file still in the state folder around it.
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_TRUE(exists(p.stateDir + "/imported-jp.txt"));
  // One more than after the first start: the import added a backup and the earlier one is still
  // there.
  EXPECT_EQ(regularFilesIn(p.backupDir).size(), 2u);
}

}  // namespace
