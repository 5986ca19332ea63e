// SPDX-License-Identifier: MIT
// Pinning, unpinning and deleting one backup: what each refuses, and that a
// deletion never takes what waiting work needs.
#include "backups/pins.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "internal.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;

namespace {

// The label decides what a waiting journal protects: a nightly backup isn't one a change makes, a
// before-restore backup is.
const char kNightly[] = "quillory-backup-20261220-080000-nightly.zip";
const char kRestoreBackup[] = "quillory-backup-20261219-080000-before-restore.zip";
const char kMoveBackup[] = "quillory-backup-20261219-090000-before-move-from-jp.zip";

class Pins : public WithTempDir {
 protected:
  void SetUp() override {
    p = places();
    for (const char* name : {kNightly, kRestoreBackup, kMoveBackup}) {
      // The content is no real zip. Pinning looks only at the name and at whether a regular file
      // is there.
      put(p.backupDir + "/" + name, "zip");
    }
  }
  bool there(const std::string& name) const { return exists(p.backupDir + "/" + name); }
  appdata::Places p;
};

TEST_F(Pins, APinIsAnEmptyMarkerBesideTheZipAndPinningTwiceChangesNothing) {
  std::string err;
  ASSERT_TRUE(appdata::pinBackup(p, kNightly, err)) << err;
  const std::string pin = p.backupDir + "/" + kNightly + ".pinned";
  EXPECT_EQ(slurp(pin), "");
  EXPECT_EQ(appdata::pinOf(p.backupDir, kNightly), appdata::Pin::pinned);
  // The second pin finds the marker there: the exclusive open fails with EEXIST, which makePin
  // takes as success.
  ASSERT_TRUE(appdata::pinBackup(p, kNightly, err)) << err;
  ASSERT_TRUE(appdata::unpinBackup(p, kNightly, err)) << err;
  EXPECT_FALSE(exists(pin));
  // Likewise the second unpin: unlink fails with ENOENT, and no pin is what was asked for.
  ASSERT_TRUE(appdata::unpinBackup(p, kNightly, err)) << err;
  // Neither leaves anything else in the folder, nor anything in a backup.
  EXPECT_EQ(snapshot(p.backupDir).size(), 3u);
}

TEST_F(Pins, OnlyABackupThereCanBePinnedUnpinnedOrDeleted) {
  // The first name fits the scheme but has no file. The third leads to a real backup, yet is
  // refused for its slash; the fourth has an ending outside the scheme.
  struct Case {
    std::string name;
    const char* reason;
  } cases[] = {
      {"quillory-backup-20261218-000000-nightly.zip", "that backup isn't there"},
      {"notes.zip", "that isn't one of Quillory's backups"},
      {std::string("../Backups/") + kNightly, "that isn't one of Quillory's backups"},
      {std::string(kNightly) + ".part", "that isn't one of Quillory's backups"},
  };
  // The file exists, so its refusal can come only from its name, which is checked before the file
  // is looked for.
  put(p.backupDir + "/notes.zip", "not ours");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_FALSE(appdata::pinBackup(p, c.name, err));
    EXPECT_EQ(err, c.reason);
    // Cleared so that each check sees the reason of its own call and not one left from the call
    // before.
    err.clear();
    EXPECT_FALSE(appdata::unpinBackup(p, c.name, err));
    EXPECT_EQ(err, c.reason);
    err.clear();
    EXPECT_FALSE(appdata::deleteBackup(p, c.name, err));
    EXPECT_EQ(err, c.reason);
  }
  EXPECT_TRUE(exists(p.backupDir + "/notes.zip"));
}

TEST_F(Pins, DeletingRefusesWhatIsPinnedOrNeededAndRemovesTheRest) {
  std::string err;
  ASSERT_TRUE(appdata::pinBackup(p, kNightly, err)) << err;
  EXPECT_FALSE(appdata::deleteBackup(p, kNightly, err));
  EXPECT_EQ(err, "it is pinned (unpin it first)");
  EXPECT_TRUE(there(kNightly));

  // The backup a waiting restore names.
  ASSERT_TRUE(appdata::requestRestore(p, kMoveBackup, err)) << err;
  EXPECT_FALSE(appdata::deleteBackup(p, kMoveBackup, err));
  EXPECT_EQ(err, "the restore waiting for the next start needs it");
  EXPECT_TRUE(there(kMoveBackup));
  // Removed by hand so that the refusal below can come from the journal alone.
  fs::remove(p.stateDir + "/restore.txt");

  // While a change waits to be finished, the backups a change makes stay;
  // others may go.
  put(p.stateDir + "/journal.txt", "quillory-journal 2\ncommit\n");
  // That a journal is there is enough: backupsNeeded doesn't read it to see which backups its
  // change made.
  EXPECT_FALSE(appdata::deleteBackup(p, kRestoreBackup, err));
  EXPECT_EQ(err, "a change to your data that waits to be finished may need it");
  // The pin has to go first, since it alone would refuse the deletion. Unpinning doesn't ask about
  // waiting work, so the journal doesn't stop it.
  ASSERT_TRUE(appdata::unpinBackup(p, kNightly, err)) << err;
  std::string out = stdoutOf([&] { EXPECT_TRUE(appdata::deleteBackup(p, kNightly, err)) << err; });
  EXPECT_EQ(out, std::string("[appdata] backup removed: ") + kNightly + "\n");
  EXPECT_FALSE(there(kNightly));
  fs::remove(p.stateDir + "/journal.txt");

  // The same backup that was refused above now goes, so only the journal was holding it.
  stdoutOf([&] { EXPECT_TRUE(appdata::deleteBackup(p, kRestoreBackup, err)) << err; });
  EXPECT_FALSE(there(kRestoreBackup));
}

TEST_F(Pins, ARestoreRequestThatCantBeReadKeepsEveryBackup) {
  std::string err;
  ASSERT_TRUE(appdata::requestRestore(p, kMoveBackup, err)) << err;
  handOver(tmp.path());
  // Only the file is locked, not its folder. The request is still seen to be there but can't be
  // read, which gives a different reason from a state folder that can't be looked into.
  lockAway(p.stateDir + "/restore.txt");
  const std::string reason = asUnprivileged([&] {
    std::string why;
    // The request names the move backup, but the deletion is tried on the nightly one: with the
    // name unreadable, each backup might be the one needed.
    return appdata::deleteBackup(p, kNightly, why) ? std::string("deleted") : why;
  });
  EXPECT_EQ(reason,
            "the restore waiting for the next start can't be read, so it can't be told which "
            "backup it needs");
  EXPECT_TRUE(there(kNightly));
}

}  // namespace
