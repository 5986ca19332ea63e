// SPDX-License-Identifier: MIT
// What waits for the next start: requests, a journal and a staged move, as
// a host reads them before it says what the start will do.
#include <appdata/appdata.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;

namespace {

// Checks waitingWork against files laid down by hand, then against those the library writes
// itself. Both tests turn the flags into one string through shown, so a flag set by mistake fails
// a case as surely as a missing one.
class Waiting : public WithTempDir {};

// The order is fixed and the first three words carry a trailing space, which expected strings must
// keep: a lone import gives "import ", an import with a staged move "import staged".
std::string shown(const appdata::Waiting& w) {
  return std::string(w.import ? "import " : "") + (w.restore ? "restore " : "") +
         (w.interrupted ? "interrupted " : "") + (w.stagedMove ? "staged" : "") +
         (w.requestCutOff ? "cut off" : "");
}

TEST_F(Waiting, ReadsRequestsJournalAndStagedMoveAsTheyLie) {
  const appdata::Places p = places();
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::string expected;
  };
  // The text "request" counts in restore.txt, where a bare file name is enough, but not in
  // import.txt, which needs lines such as "from jp".
  const std::vector<Case> cases = {
      {"nothing at all", [] {}, ""},
      {"an import request",
       [&] { put(p.stateDir + "/import.txt", "from jp\nuse moved\nfiles 1\n"); }, "import "},
      {"a restore request", [&] { put(p.stateDir + "/restore.txt", "request"); }, "restore "},
      // Files of someone else's at the requests' names wait for nothing.
      {"a file named like an import request", [&] { put(p.stateDir + "/import.txt", "request"); },
       ""},
      {"a file named like a restore request",
       [&] { put(p.stateDir + "/restore.txt", "not/a name"); }, ""},
      {"an import request cut off as it was written",
       [&] { put(p.stateDir + "/import.txt.part", "from j"); }, "cut off"},
      {"a request that is a folder", [&] { fs::create_directories(p.stateDir + "/import.txt"); },
       ""},
      {"a journal", [&] { put(p.stateDir + "/journal.txt", "quillory-journal 2\ncommit\n"); },
       "interrupted "},
      // A link is never a journal of Quillory's: the start leaves it alone.
      {"a dangling link named like the journal",
       [&] {
         // The folder was removed before this case, and create_symlink doesn't make parent
         // folders.
         fs::create_directories(p.stateDir);
         fs::create_symlink(p.stateDir + "/gone", p.stateDir + "/journal.txt");
       },
       ""},
      {"what a cut-off restore unpacked",
       [&] { put(p.stagingDir + "/.quillory-restore/Saves/a.txt", "a"); }, ""},
      {"a staged move", [&] { put(p.stagingDir + "/.quillory-staged.txt", "staged"); }, "staged"},
  };
  for (const Case& c : cases) {
    // Both folders go before each setUp, or the flags of one case would show up in the next.
    fs::remove_all(p.stateDir);
    fs::remove_all(p.stagingDir);
    c.setUp();
    EXPECT_EQ(shown(appdata::waitingWork(p)), c.expected) << c.what;
  }
}

TEST_F(Waiting, FollowsAStagingAndItsImportRequest) {
  const appdata::Places p = places();
  put(tmp / "old/saves/slot1.dat", "slot one");
  std::string err;
  ASSERT_TRUE(appdata::writeMoveArchive(tmp / "old", "jp", tmp / "move.zip", nullptr, err)) << err;
  appdata::Staged staged;
  ASSERT_TRUE(appdata::stageImport(p, tmp / "move.zip", staged, err)) << err;
  // Staging alone records no request, so import stays false until requestImport succeeds.
  EXPECT_EQ(shown(appdata::waitingWork(p)), "staged");
  ASSERT_TRUE(appdata::requestImport(p, staged, false, err)) << err;
  // The request is added beside the staged files, which stay where they are until a start carries
  // the import out.
  EXPECT_EQ(shown(appdata::waitingWork(p)), "import staged");
}

}  // namespace
