// SPDX-License-Identifier: MIT
// The work lock holds or the operation stops: what stands at the lock's name
// when it isn't a lock file is never followed or changed, every operation
// that changes the folders says why it stopped, and nothing changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal.h"
#include "startup_fixtures.h"
#include "test_util.h"

namespace appdata {
namespace {

using appdata_test::exists;
using appdata_test::put;
using appdata_test::slurp;
using appdata_test::snapshot;

namespace fs = std::filesystem;

class LockFile : public appdata_test::WithTempDir {
 protected:
  void SetUp() override {
    p = places();
    put(p.userDir + "/a.txt", "a");
    put(p.stateDir + "/backup-before-0.7.0.txt", "made earlier");
    put(p.stateDir + "/import.txt", "from eu\nuse moved\nfiles 1\n");
    put(p.stagingDir + "/a.txt", "staged");
    put(p.stagingDir + "/.quillory-staged.txt", "from eu\nfiles 1\n");
  }
  std::string lock() const { return p.stateDir + "/lock"; }
  Places p;
};

struct Standing {
  const char* what;
  void (*make)(const std::string& lock, const std::string& outside);
  const char* reason;  // after "the lock file " + path
};

const Standing kStanding[] = {
    {"a folder", [](const std::string& lock, const std::string&) { put(lock + "/kept.txt", "k"); },
     " is a folder"},
    {"a link to a file",
     [](const std::string& lock, const std::string& outside) {
       put(outside, "outside");
       fs::create_symlink(outside, lock);
     },
     " is a link, which Quillory never follows"},
    {"a dangling link",
     [](const std::string& lock, const std::string& outside) { fs::create_symlink(outside, lock); },
     " is a link, which Quillory never follows"},
    {"a pipe",
     [](const std::string& lock, const std::string&) { ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0); },
     " is not a plain file"},
};

// Reproduced: with State/lock a folder (or a link), two starts at once both
// went on without the lock, and one import ended half made.
TEST_F(LockFile, WhatIsntALockFileStopsEveryOperationAndIsLeftAlone) {
  for (const Standing& standing : kStanding) {
    SCOPED_TRACE(standing.what);
    const std::string outside = tmp / "outside/target.txt";
    standing.make(lock(), outside);
    const bool outsideThere = exists(outside);
    const auto before = snapshot(tmp.path());
    const std::string reason = "the lock file " + lock() + standing.reason;

    {
      const WorkLock held(p);
      EXPECT_FALSE(held.held());
      EXPECT_EQ(held.refusal(), WorkLock::Refusal::notLockFile);
      EXPECT_EQ(held.reason(), reason);
    }
    std::string message;
    const std::string log = appdata_test::stdoutOf([&] { message = atStart(p); });
    EXPECT_EQ(message, "Nothing was changed: " + reason +
                           ". Move it out of the state folder. The start-up work waits until "
                           "then.");
    EXPECT_EQ(log.find("going on without"), std::string::npos) << log;
    std::string err;
    EXPECT_EQ(backup(p, "manual", err), "");
    EXPECT_EQ(err, reason);
    err.clear();
    EXPECT_FALSE(requestRestore(p, "x.zip", err));
    err.clear();
    Staged staged;
    staged.code = "eu";
    staged.fileCount = 1;
    EXPECT_FALSE(requestImport(p, staged, true, err));
    EXPECT_EQ(err, reason);
    err.clear();
    EXPECT_FALSE(stageImport(p, tmp / "no-such-move.zip", staged, err));
    EXPECT_EQ(err, reason);

    EXPECT_EQ(snapshot(tmp.path()), before);
    EXPECT_EQ(exists(outside), outsideThere) << "the link was followed";
    if (outsideThere) {
      EXPECT_EQ(slurp(outside), "outside");
    }

    // Once it is out of the way, the waiting import comes in.
    fs::remove_all(lock());
    fs::remove_all(tmp / "outside");
    EXPECT_TRUE(WorkLock(p).held());
    fs::remove(lock());
    put(p.stagingDir + "/a.txt", "staged");
    put(p.stateDir + "/import.txt", "from eu\nuse moved\nfiles 1\n");
  }
}

TEST_F(LockFile, ALockFileThatCantBeOpenedStopsTheStart) {
  put(lock(), "");
  appdata_test::handOver(tmp.path());
  appdata_test::lockAway(lock());
  const auto before = snapshot(tmp.path());
  const std::string message = appdata_test::startAsUnprivileged(p);
  EXPECT_EQ(message, "Nothing was changed: the lock file " + lock() +
                         " can't be opened (permission denied). Make the state folder writable "
                         "for Quillory. The start-up work waits until then.");
  EXPECT_EQ(snapshot(tmp.path()), before);
}

}  // namespace
}  // namespace appdata
