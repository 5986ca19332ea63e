// SPDX-License-Identifier: MIT
// A restore changes only what differs: a user file that holds the backup's
// bytes already is neither written, renamed nor synced.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "internal.h"
#include "startup_fixtures.h"
#include "test_util.h"

namespace appdata {
namespace {

namespace fs = std::filesystem;
using appdata_test::card;
using appdata_test::Files;
using appdata_test::slurp;
using appdata_test::snapshot;
using appdata_test::Startup;
using appdata_test::stdoutOf;
using appdata_test::zipFiles;

struct stat statOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

TEST_F(Startup, ARestoreLeavesFilesThatHoldTheBackupsBytesInPlace) {
  firstStartDone();
  mine("a.gci", card('a'));
  mine("sub/b.txt", "bee");
  mine("c.txt", "sea");
  std::string err;
  std::string name;
  stdoutOf([&] { name = backup(p, "manual", err); });
  ASSERT_FALSE(name.empty()) << err;
  mine("sub/b.txt", "BEE");  // the same size, other bytes
  mine("c.txt", "longer now");
  const struct stat aBefore = statOf(user("a.gci"));

  ASSERT_TRUE(requestRestore(p, name, err)) << err;
  const std::string message = start();
  const std::string safety = backupNamed("before-restore");
  EXPECT_EQ(message, "Restored the backup from " + backupLabel(name) +
                         ". What was there before is in " + safety + ".");
  EXPECT_NE(out.find("[appdata] journal done: 2 files put in place\n"), std::string::npos) << out;
  EXPECT_EQ(snapshot(p.userDir),
            (Files{{"a.gci", card('a')}, {"c.txt", "sea"}, {"sub/b.txt", "bee"}}));
  // The file that held the backup's bytes is the very file it was, untouched.
  const struct stat aAfter = statOf(user("a.gci"));
  EXPECT_EQ(aAfter.st_ino, aBefore.st_ino);
  EXPECT_EQ(aAfter.st_mtim.tv_sec, aBefore.st_mtim.tv_sec);
  EXPECT_EQ(aAfter.st_mtim.tv_nsec, aBefore.st_mtim.tv_nsec);
  EXPECT_EQ(aAfter.st_ctim.tv_nsec, aBefore.st_ctim.tv_nsec);
  // The safety backup holds everything that was there, as before.
  EXPECT_EQ(zipFiles(p.backupDir + "/" + safety).size(), 4u);
  EXPECT_EQ(slurp(user("c.txt")), "sea");

  // Restored again over what it brought: nothing differs, nothing moves.
  ASSERT_TRUE(requestRestore(p, name, err)) << err;
  start();
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::changed}) << said.sentence();
  EXPECT_NE(out.find("[appdata] journal done: 0 files put in place\n"), std::string::npos) << out;
  EXPECT_EQ(statOf(user("a.gci")).st_ino, aBefore.st_ino);
}

}  // namespace
}  // namespace appdata
