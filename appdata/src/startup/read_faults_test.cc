// SPDX-License-Identifier: MIT
// Reads that fail: a state file or list that is there but can't be read is
// never taken for an absent or shorter one. The faults come from a small FUSE
// file system of the project's own (tests/testfs), which fails chosen calls
// on chosen files of real folders.
//
// Contents:
//   A journal that can't be read     kept, with its staged files
//   Requests that can't be read      an import's and a restore's wait; a
//                                    restore kept at three starts lets the
//                                    import behind it go ahead
//   Backups and syncs                a backup that can't be read at a restore,
//                                    a zip whose entries can't be read, a
//                                    backup that can't be read back for its
//                                    check; syncs that fail say why
//   The state and user folders       what can't be looked at changes nothing;
//                                    a folder whose reading fails says why
//   Staging                          a staging folder that can't be read
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "internal.h"
#include "test_mount.h"
#include "test_util.h"

namespace appdata {
namespace {

using appdata_test::exists;
using appdata_test::placesBelow;
using appdata_test::put;
using appdata_test::slurp;
using appdata_test::snapshot;

using appdata_test::card;
using appdata_test::stdoutOf;

class ReadFaults : public appdata_test::WithTempDir {
 protected:
  void SetUp() override {
    fs_.reset(new appdata_test::TestMount(tmp.path(), appdata_test::kFaults));
    if (!fs_->unavailable().empty()) GTEST_SKIP() << fs_->unavailable();
    p = placesBelow(fs_->root());
    put(p.stateDir + "/backup-before-0.7.0.txt", "made earlier");
  }
  void TearDown() override { fs_.reset(); }
  std::string start() {
    out = stdoutOf([&] { atStart(p, said); });
    return said.sentence();
  }
  // The reason of the last start's one outcome when it carried a change out
  // (changed, or changed in part); none otherwise.
  ReasonCode carriedOut() const {
    if (said.outcomes.size() != 1) return ReasonCode::none;
    const Outcome& outcome = said.outcomes[0];
    const bool done = outcome.kind == Kind::changed || outcome.kind == Kind::changedInPart;
    return done ? outcome.reason.code : ReasonCode::none;
  }
  StartOutcome said;
  // Stages a move file from an old app holding `settings` and asks for its
  // import, keeping this app's version of files that differ.
  void stageAndRequest(const std::string& settings) {
    const std::string old = tmp.path() + "/old";
    put(old + "/settings.txt", settings);
    put(old + "/cards/a.gci", card('m'));
    put(old + "/library.txt", "/discs/theirs.iso\n");
    std::string err;
    ASSERT_TRUE(writeMoveArchive(old, "jp", tmp.path() + "/move.zip", nullptr, err)) << err;
    Staged staged;
    ASSERT_TRUE(stageImport(p, tmp.path() + "/move.zip", staged, err)) << err;
    ASSERT_TRUE(requestImport(p, staged, false, err)) << err;
  }
  // A save, and a file large enough that a backup's directory lies past its
  // first 64 KiB, which a bad block ("read ... below 65536") may take alone.
  void putSaveAndLargeFile() {
    put(p.userDir + "/a.gci", card('u'));
    put(p.userDir + "/z-large.dat", std::string(192 << 10, 'z'));
  }
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    for (const auto& file : snapshot(p.backupDir)) names.push_back(file.first);
    return names;
  }

  std::unique_ptr<appdata_test::TestMount> fs_;
  Places p;
  std::string out;
};

// A committed journal the next start must carry out, and what it moves.
void committedJournal(const Places& p) {
  appdata_test::stageByHand(p.stagingDir, "a.gci", card('n'));
  appdata_test::stageByHand(p.stagingDir, "b.gci", card('o'));
  put(p.stateDir + "/journal.txt", "quillory-journal 1\nM " + p.stagingDir + "/a.gci\t" +
                                       p.userDir + "/a.gci\nM " + p.stagingDir + "/b.gci\t" +
                                       p.userDir + "/b.gci\ncommit\n");
}

TEST_F(ReadFaults, AJournalThatCantBeReadIsKeptWithItsStagedFiles) {
  const char* const faults[] = {
      "read /State/journal.txt EIO after 20",  // part way
      "read /State/journal.txt EIO",
      "open /State/journal.txt EIO",
      "open /State/journal.txt EACCES",
  };
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    put(p.userDir + "/a.gci", card('u'));
    committedJournal(p);
    const auto userBefore = snapshot(p.userDir);
    fs_->fail(fault);
    EXPECT_EQ(start(),
              "A change to your data couldn't finish: its journal can't be read. It is tried again "
              "at the next start. Your saves are safe.");
    EXPECT_EQ(out.find("unfinished journal dropped"), std::string::npos) << out;
    EXPECT_EQ(snapshot(p.userDir), userBefore);
    EXPECT_TRUE(exists(p.stateDir + "/journal.txt"));
    EXPECT_EQ(slurp(p.stagingDir + "/b.gci"), card('o'));
    EXPECT_TRUE(needsWork(p));

    fs_->fail("");
    EXPECT_EQ(start(), "");
    EXPECT_EQ(slurp(p.userDir + "/a.gci"), card('n'));
    EXPECT_EQ(slurp(p.userDir + "/b.gci"), card('o'));
    EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
    EXPECT_FALSE(exists(p.stagingDir));
  }
}

TEST_F(ReadFaults, AMoveWhoseSourceCantBeLookedAtIsNotTakenAsMade) {
  committedJournal(p);
  fs_->fail("stat /Staging/b.gci EIO");
  EXPECT_EQ(start(),
            "A change to your data couldn't finish: it is tried again at the next start. Your "
            "saves are safe.");
  EXPECT_TRUE(exists(p.stateDir + "/journal.txt"));
  fs_->fail("");
  EXPECT_EQ(start(), "");
  EXPECT_EQ(slurp(p.userDir + "/b.gci"), card('o'));
}

TEST_F(ReadFaults, AnImportRequestThatCantBeReadWaitsWithItsStagedFiles) {
  put(p.userDir + "/settings.txt", "volume=3\n");
  stageAndRequest("volume=7\n");
  const std::string request = slurp(p.stateDir + "/import.txt");
  const auto userBefore = snapshot(p.userDir);
  for (const char* fault :
       {"read /State/import.txt EIO after 5", "open /State/import.txt EACCES"}) {
    SCOPED_TRACE(fault);
    fs_->fail(fault);
    EXPECT_EQ(start(),
              "The move couldn't be carried out: its request can't be read. Nothing was changed; "
              "it is tried again at the next start.");
    EXPECT_EQ(snapshot(p.userDir), userBefore);
    EXPECT_TRUE(backups().empty());
    EXPECT_EQ(slurp(fs_->backing() + "/State/import.txt"), request);
    EXPECT_TRUE(exists(p.stagingDir + "/cards/a.gci"));
  }
  // Read whole, the user's "mine" holds: their settings stay.
  fs_->fail("");
  start();
  EXPECT_EQ(carriedOut(), ReasonCode::importDone) << said.sentence();
  EXPECT_EQ(slurp(p.userDir + "/settings.txt"), "volume=3\n");
  EXPECT_EQ(slurp(p.userDir + "/cards/a.gci"), card('m'));
}

TEST_F(ReadFaults, ARestoreRequestThatCantBeReadWaits) {
  put(p.userDir + "/a.gci", card('u'));
  std::string err;
  const std::string name = backup(p, "before-0.7.0", err);
  ASSERT_FALSE(name.empty()) << err;
  put(p.userDir + "/a.gci", card('v'));
  ASSERT_TRUE(requestRestore(p, name, err)) << err;
  fs_->fail("read /State/restore.txt EIO");
  EXPECT_EQ(start(),
            "Nothing was restored: the request can't be read. It is tried again at the "
            "next start.");
  EXPECT_EQ(slurp(p.userDir + "/a.gci"), card('v'));
  EXPECT_EQ(backups().size(), 1u);
  fs_->fail("");
  start();
  EXPECT_EQ(carriedOut(), ReasonCode::restoreDone) << said.sentence();
  EXPECT_EQ(slurp(p.userDir + "/a.gci"), card('u'));
}

// A backup that can't be read at a restore is no damaged one: the restore
// waits for a start that can read it. One that is gone is said to be gone.
TEST_F(ReadFaults, ARestoreOfABackupThatCantBeReadWaits) {
  putSaveAndLargeFile();
  std::string err;
  const std::string name = backup(p, "manual", err);
  ASSERT_FALSE(name.empty()) << err;
  put(p.userDir + "/a.gci", card('v'));
  // Said with the system's error, whichever call met it.
  const struct {
    const char* fault;
    const char* why;
  } faults[] = {{"open /Backups/%s EIO", "input/output error"},
                {"read /Backups/%s EIO", "input/output error"},
                {"open /Backups/%s EACCES", "permission denied"},
                {"read /Backups/%s EACCES", "permission denied"},
                // Its directory reads; its entries don't. That is no damage.
                {"read /Backups/%s EIO below 65536", "input/output error"},
                {"read /Backups/%s EACCES below 65536", "permission denied"}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.fault);
    ASSERT_TRUE(requestRestore(p, name, err)) << err;
    std::string rule = f.fault;
    rule.replace(rule.find("%s"), 2, name);
    fs_->fail(rule);
    EXPECT_EQ(start(), "Nothing was restored: the backup " + name + " can't be read (" + f.why +
                           "). Nothing was changed; it is tried again at the next start.");
    EXPECT_EQ(slurp(p.userDir + "/a.gci"), card('v'));
    EXPECT_TRUE(exists(p.stateDir + "/restore.txt"));
    fs_->fail("");
    start();
    EXPECT_EQ(carriedOut(), ReasonCode::restoreDone) << said.sentence();
    EXPECT_EQ(slurp(p.userDir + "/a.gci"), card('u'));
    put(p.userDir + "/a.gci", card('v'));
  }
  ASSERT_TRUE(requestRestore(p, name, err)) << err;
  std::filesystem::remove(p.backupDir + "/" + name);
  EXPECT_EQ(start(), "Nothing was restored: the backup " + name +
                         " isn't there any more. Nothing was changed.");
  EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
  EXPECT_EQ(slurp(p.userDir + "/a.gci"), card('v'));
}

// A zip whose entries can't be read, its directory read whole, says the
// system's error, not that the zip is cut short or damaged.
TEST_F(ReadFaults, AZipWhoseEntriesCantBeReadSaysTheSystemsError) {
  putSaveAndLargeFile();
  std::string err;
  const std::string name = backup(p, "manual", err);
  ASSERT_FALSE(name.empty()) << err;
  fs_->fail("read /Backups/" + name + " EIO below 65536");
  Outcome checked;
  EXPECT_FALSE(checkZip(p.backupDir + "/" + name, -1, checked));
  EXPECT_EQ(checked.reason.code, ReasonCode::entryUnreadable);
  EXPECT_EQ(checked.reason.systemError, EIO);
  EXPECT_EQ(checked.sentence(),
            "couldn't read quillory-backup.txt in the zip (input/output error)");
  fs_->fail("");
  EXPECT_TRUE(checkZip(p.backupDir + "/" + name, -1, checked)) << checked.sentence();
}

// A backup whose own archive can't be read back for its check says so with
// the system's error. It is no full disk and no damage: the backup, and every
// change that waits on one, is tried again, and goes ahead once it reads.
TEST_F(ReadFaults, ABackupThatCantBeReadBackForItsCheckWaits) {
  putSaveAndLargeFile();
  std::string err;
  const std::string nightly = backup(p, "nightly", err);
  ASSERT_FALSE(nightly.empty()) << err;
  put(p.userDir + "/a.gci", card('v'));
  const struct {
    const char* fault;
    const char* why;
  } faults[] = {{"read .zip.part EIO", "input/output error"},
                {"read .zip.part EIO below 65536", "input/output error"},
                {"read .zip.part EACCES below 65536", "permission denied"}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.fault);
    const std::string why = std::string(" (") + f.why + ")";
    const std::vector<std::string> before = backups();
    fs_->fail(f.fault);
    Outcome made;
    EXPECT_TRUE(backup(p, "manual", made).empty());
    EXPECT_EQ(made.kind, Kind::failed);
    EXPECT_EQ(made.sentence(), "it couldn't be read back to be checked" + why);

    std::filesystem::remove(p.stateDir + "/backup-before-0.7.0.txt");
    EXPECT_EQ(start(),
              "Quillory couldn't back up your saves before the update: it couldn't be "
              "read back to be checked" +
                  why + ". Nothing was changed; it tries again at the next start.");
    EXPECT_FALSE(exists(p.stateDir + "/backup-before-0.7.0.txt"));
    put(p.stateDir + "/backup-before-0.7.0.txt", "made earlier");

    stageAndRequest("volume=7\n");
    EXPECT_EQ(start(),
              "Nothing was moved: the backup that comes first couldn't be made (it "
              "couldn't be read back to be checked" +
                  why + "). It is tried again at the next start.");
    EXPECT_EQ(said.outcomes.at(0).kind, Kind::keptForLater);
    EXPECT_TRUE(exists(p.stateDir + "/import.txt"));
    EXPECT_EQ(backups(), before);
    fs_->fail("");
    start();
    EXPECT_EQ(carriedOut(), ReasonCode::importDone) << said.sentence();

    const std::vector<std::string> imported = backups();
    fs_->fail(f.fault);
    ASSERT_TRUE(requestRestore(p, nightly, err)) << err;
    EXPECT_EQ(start(),
              "Nothing was restored: what is there now couldn't be backed up first (it "
              "couldn't be read back to be checked" +
                  why + "). It is tried again at the next start.");
    EXPECT_TRUE(exists(p.stateDir + "/restore.txt"));
    EXPECT_EQ(backups(), imported);
    fs_->fail("");
    start();
    EXPECT_EQ(carriedOut(), ReasonCode::restoreDone) << said.sentence();
    EXPECT_EQ(slurp(p.userDir + "/a.gci"), card('u'));
    put(p.userDir + "/a.gci", card('v'));
  }
}

// A backup folder that can't be made for a reason that is neither a full
// disk nor a folder it may not write in is said with the system's error,
// and the first start's backup is tried again.
TEST_F(ReadFaults, ABackupFolderThatCantBeMadeSaysWhyAndWaits) {
  put(p.userDir + "/a.gci", card('u'));
  std::filesystem::remove(p.stateDir + "/backup-before-0.7.0.txt");
  fs_->fail("stat /Backups EIO");
  const std::string why =
      "the backup folder " + p.backupDir + " can't be made (input/output error)";
  Outcome made;
  EXPECT_TRUE(backup(p, "manual", made).empty());
  EXPECT_EQ(made.sentence(), why);
  EXPECT_EQ(start(), "Quillory couldn't back up your saves before the update: " + why +
                         ". Nothing was changed; it tries again at the next start.");
  EXPECT_FALSE(exists(p.stateDir + "/backup-before-0.7.0.txt"));
  fs_->fail("");
  EXPECT_EQ(start(), "");
  EXPECT_EQ(backups().size(), 1u);
}

// A sync that fails with an input/output error is no full disk.
TEST_F(ReadFaults, AnUnpackingWhoseSyncFailsSaysWhy) {
  const std::string zip = tmp.path() + "/in.zip";
  std::string err;
  ASSERT_TRUE(writeZip(zip, {}, {{"a.txt", "alpha"}}, err)) << err;
  const std::string dest = fs_->root() + "/out/a.txt";
  fs_->fail("sync /out/a.txt EIO");
  EXPECT_FALSE(extractZip(zip, "a.txt", dest, nullptr, err));
  EXPECT_EQ(err, dest + " couldn't be written to the disk (input/output error)");
  fs_->fail("sync /out/a.txt ENOSPC");
  EXPECT_FALSE(extractZip(zip, "a.txt", dest, nullptr, err));
  EXPECT_EQ(err, "the disk is full");
}

// The same where many files are made durable together: the staged files of a
// move, a restore's unpacked files. They are synced one by one only where the
// whole file system can't be synced at once (a sync of this test file
// system's whole reaches none of its files), as in the apple-paths build.
TEST_F(ReadFaults, FilesMadeDurableTogetherWhoseSyncFailsSayWhy) {
  if (canSyncFileSystems())
    GTEST_SKIP() << "one sync of the whole file system reaches no file here";
  const std::string old = tmp.path() + "/old";
  put(old + "/settings.txt", "volume=7\n");
  const std::string move = tmp.path() + "/move.zip";
  std::string err;
  ASSERT_TRUE(writeMoveArchive(old, "jp", move, nullptr, err)) << err;
  struct Case {
    const char* fault;
    std::string staging;
    std::string restore;
  };
  const std::vector<Case> cases = {
      {"EIO", "the staged files couldn't be written to the disk (input/output error)",
       "the unpacked files couldn't be written to the disk: input/output error"},
      {"ENOSPC", "the disk is full", "the disk is full"},
  };
  put(p.userDir + "/a.gci", card('u'));
  const std::string name = backup(p, "manual", err);
  ASSERT_FALSE(name.empty()) << err;
  put(p.userDir + "/a.gci", card('v'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    fs_->fail(std::string("sync /settings.txt ") + c.fault);
    Staged staged;
    EXPECT_FALSE(stageImport(p, move, staged, err));
    EXPECT_EQ(err, c.staging);
    fs_->fail(std::string("sync /.quillory-restore/a.gci ") + c.fault);
    ASSERT_TRUE(requestRestore(p, name, err)) << err;
    EXPECT_EQ(start(),
              "Nothing was restored: the backup couldn't be unpacked (" + c.restore + ").");
    EXPECT_EQ(slurp(p.userDir + "/a.gci"), card('v'));
    fs_->fail("");
  }
}

// A restore that can't be carried out holds back the import that waits
// behind it: at the third start in a row that kept it, it is set aside and
// the import goes ahead, while a restore alone waits on for its fault to go.
TEST_F(ReadFaults, ARestoreKeptAtThreeStartsLetsTheImportBehindItGoAhead) {
  put(p.userDir + "/settings.txt", "volume=3\n");
  std::string err;
  const std::string name = backup(p, "nightly", err);
  ASSERT_FALSE(name.empty()) << err;
  ASSERT_TRUE(requestRestore(p, name, err)) << err;
  stageAndRequest("volume=7\n");
  const std::string request = slurp(p.stateDir + "/restore.txt");
  fs_->fail("read /State/restore.txt EIO");
  const std::string refusal =
      "Nothing was restored: the request can't be read. It is tried again at the next start.";
  EXPECT_EQ(start(), refusal);
  EXPECT_EQ(start(), refusal);
  const std::string said = start();
  const std::string keptAs = p.stateDir + "/set-aside-restore.txt";
  EXPECT_EQ(said.rfind("The restore couldn't be carried out at three starts in a row while an "
                       "import waited behind it, so its request is set aside as " +
                           keptAs +
                           " and nothing was restored; the import goes ahead. Ask for the "
                           "restore again once what stopped it is mended.\nMoved your "
                           "Quillory (JP) saves",
                       0),
            0u)
      << said;
  EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
  EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  fs_->fail("");
  EXPECT_EQ(slurp(keptAs), request);
  EXPECT_EQ(start(), "");
}

TEST_F(ReadFaults, AStateFolderThatCantBeLookedAtChangesNothing) {
  put(p.userDir + "/settings.txt", "volume=3\n");
  stageAndRequest("volume=7\n");
  const auto userBefore = snapshot(p.userDir);
  fs_->fail("stat /State/import.txt EIO");
  EXPECT_EQ(start(),
            "Quillory couldn't tell whether a change waits (its state folder can't be read). "
            "Nothing was changed; it is tried again at the next start.");
  EXPECT_EQ(snapshot(p.userDir), userBefore);
  EXPECT_TRUE(exists(p.stagingDir + "/cards/a.gci"));
  EXPECT_TRUE(needsWork(p));
  fs_->fail("");
  start();
  EXPECT_EQ(carriedOut(), ReasonCode::importDone) << said.sentence();
}

TEST_F(ReadFaults, ADiscListThatCantBeReadStopsTheImportBeforeAnyChange) {
  put(p.userDir + "/library.txt", "/discs/mine.iso\n");
  stageAndRequest("volume=7\n");
  // (This app's own list is read by the backup that comes first, whose failure
  // stops the import before.) What it said for the moved list is below.
  for (const char* fault : {"read /Staging/library.txt EIO", "open /Staging/library.txt EACCES"}) {
    SCOPED_TRACE(fault);
    const auto userBefore = snapshot(p.userDir);
    fs_->fail(fault);
    const std::string message = start();
    // The staged list is read first where it is checked against staging's record.
    EXPECT_EQ(message.rfind("Nothing was moved: the staged library.txt can't be read (", 0), 0u)
        << message;
    EXPECT_NE(message.find("). It is tried again at the next start."), std::string::npos)
        << message;
    EXPECT_EQ(snapshot(p.userDir), userBefore);
    EXPECT_TRUE(exists(p.stateDir + "/import.txt"));
    EXPECT_TRUE(exists(p.stagingDir + "/cards/a.gci"));
  }
  fs_->fail("");
  start();
  EXPECT_EQ(carriedOut(), ReasonCode::importDone) << said.sentence();
  EXPECT_EQ(slurp(p.userDir + "/library.txt"), "/discs/mine.iso\n/discs/theirs.iso\n");
}

// A user folder, or a file of it, that can't be read or looked at is neither
// empty nor absent: the import changes nothing and waits, keeping its request
// and staged files, and comes in once the fault is gone.
TEST_F(ReadFaults, AUserFolderThatCantBeReadStopsTheImportUntilItCan) {
  put(p.userDir + "/cards/a.gci", card('u'));
  put(p.userDir + "/settings.txt", "volume=3\n");
  stageAndRequest("volume=7\n");
  struct Case {
    const char* fault;
    std::string message;  // how it begins
  };
  const Case cases[] = {
      {"list /Saves EIO",
       "Nothing was moved: the backup that comes first couldn't be made (couldn't read the whole "
       "folder " +
           p.userDir + " (input/output error)). It is tried again at the next start;"},
      {"stat /Saves/cards/a.gci EIO",
       "Nothing was moved: cards/a.gci can't go into the user folder, where cards/a.gci can't be "
       "read (input/output error). It is tried again at the next start."},
      {"stat /Saves/settings.txt EACCES",
       "Nothing was moved: settings.txt can't go into the user folder, where settings.txt can't "
       "be read (permission denied). It is tried again at the next start."},
  };
  const std::string backingUser = fs_->backing() + "/Saves";  // seen without the faults
  const auto userBefore = snapshot(backingUser);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    fs_->fail(c.fault);
    const std::string message = start();
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_TRUE(snapshot(backingUser) == userBefore);
    EXPECT_TRUE(backups().empty());
    EXPECT_TRUE(exists(p.stateDir + "/import.txt"));
    EXPECT_TRUE(exists(p.stagingDir + "/cards/a.gci"));
  }
  fs_->fail("");
  start();
  EXPECT_EQ(carriedOut(), ReasonCode::importDone) << said.sentence();
  EXPECT_EQ(slurp(p.userDir + "/settings.txt"), "volume=3\n");
  EXPECT_EQ(slurp(p.userDir + "/cards/a.gci"), card('u'));
}

// A folder of the user folder whose reading fails (its entries, or a file in
// it) says why, in the system's words, wherever it is read: a backup, an
// export, the first start's backup and the backups an import and a restore
// make first. Nothing is made, every request waits, and all of it works once
// the fault is gone.
TEST_F(ReadFaults, AUserFolderReadThatFailsSaysWhyWhereverItIsRead) {
  put(p.userDir + "/settings.txt", "volume=3\n");
  put(p.userDir + "/saves/a.gci", card('u'));
  std::string err;
  const std::string nightly = backup(p, "nightly", err);
  ASSERT_FALSE(nightly.empty()) << err;
  put(p.userDir + "/saves/a.gci", card('v'));
  const struct {
    const char* fault;
    std::string why;        // as a backup says it
    std::string exportWhy;  // as an export says it
    bool listing;           // the folder's entries: an import's and a restore's backup too
  } faults[] = {
      {"list /Saves/saves EIO", "couldn't read the whole folder saves (input/output error)",
       "couldn't read the whole folder saves (input/output error)", true},
      {"list /Saves/saves EACCES", "couldn't read the whole folder saves (permission denied)",
       "couldn't read the whole folder saves (permission denied)", true},
      // Only the files a change replaces are backed up first: this one isn't.
      {"open /Saves/saves/a.gci EIO", "couldn't read Saves/saves/a.gci (input/output error)",
       "couldn't read saves/a.gci (input/output error)", false},
  };
  const std::string move = tmp.path() + "/out.zip";
  for (const auto& f : faults) {
    SCOPED_TRACE(f.fault);
    std::vector<std::string> before = backups();
    fs_->fail(f.fault);
    EXPECT_TRUE(backup(p, "manual", err).empty());
    EXPECT_EQ(err, f.why);
    Outcome exported;
    EXPECT_FALSE(writeMoveArchive(p.userDir, "jp", move, nullptr, exported));
    EXPECT_NE(exported.sentence().find(f.exportWhy), std::string::npos) << exported.sentence();
    EXPECT_FALSE(exists(move));

    std::filesystem::remove(p.stateDir + "/backup-before-0.7.0.txt");
    EXPECT_NE(start().find(f.why), std::string::npos) << said.sentence();
    // A read fault is no full disk.
    EXPECT_EQ(said.sentence().find("Free some space"), std::string::npos) << said.sentence();
    EXPECT_FALSE(exists(p.stateDir + "/backup-before-0.7.0.txt"));
    put(p.stateDir + "/backup-before-0.7.0.txt", "made earlier");
    EXPECT_EQ(backups(), before);
    if (!f.listing) continue;

    stageAndRequest("volume=7\n");
    EXPECT_NE(start().find("the backup that comes first couldn't be made (" + f.why + ")"),
              std::string::npos)
        << said.sentence();
    EXPECT_TRUE(exists(p.stateDir + "/import.txt"));
    EXPECT_EQ(backups(), before);
    fs_->fail("");
    start();
    EXPECT_EQ(carriedOut(), ReasonCode::importDone) << said.sentence();

    before = backups();
    fs_->fail(f.fault);
    ASSERT_TRUE(requestRestore(p, nightly, err)) << err;
    EXPECT_NE(start().find(f.why), std::string::npos) << said.sentence();
    EXPECT_TRUE(exists(p.stateDir + "/restore.txt"));
    EXPECT_EQ(backups(), before);
    fs_->fail("");
    EXPECT_EQ(slurp(p.userDir + "/saves/a.gci"), card('v'));
    start();
    EXPECT_EQ(carriedOut(), ReasonCode::restoreDone) << said.sentence();
    EXPECT_EQ(slurp(p.userDir + "/saves/a.gci"), card('u'));
    put(p.userDir + "/saves/a.gci", card('v'));
  }
}

// A staging folder that can't be read (its top level) is no empty move: the
// import waits with its staged files, saying what couldn't be read, and comes
// in once it can be read.
TEST_F(ReadFaults, AStagingFolderThatCantBeReadKeepsTheImportWaiting) {
  put(p.userDir + "/settings.txt", "volume=3\n");
  stageAndRequest("volume=7\n");
  const std::string staging = p.stagingDir;
  const std::string later = ". It is tried again at the next start.";
  struct Case {
    const char* fault;
    std::string why;
  };
  const Case cases[] = {
      {"list /Staging EIO", "couldn't read the whole folder " + staging + " (input/output error)"},
      {"list /Staging EACCES",
       "couldn't read the whole folder " + staging + " (permission denied)"},
      {"stat /Staging EIO", "couldn't read the folder " + staging + " (input/output error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    fs_->fail(c.fault);
    EXPECT_EQ(start(),
              "Nothing was moved: the staged files couldn't all be read (" + c.why + ")" + later);
    EXPECT_TRUE(exists(p.stateDir + "/import.txt"));
    fs_->fail("");
    EXPECT_TRUE(exists(p.stagingDir + "/cards/a.gci"));
    EXPECT_FALSE(exists(p.userDir + "/cards/a.gci"));
    EXPECT_TRUE(backups().empty());
  }
  start();
  EXPECT_EQ(carriedOut(), ReasonCode::importDone) << said.sentence();
  EXPECT_TRUE(slurp(p.userDir + "/cards/a.gci") == card('m'));
  EXPECT_EQ(slurp(p.userDir + "/settings.txt"), "volume=3\n");  // this app's, as asked
}

// The journal that commit has just written must be read back whole before the
// import reports anything; a failure there is not "no journal".
TEST_F(ReadFaults, ACommitWhoseJournalCantBeReadBackSaysItFinishesLater) {
  stageAndRequest("volume=7\n");
  fs_->fail("open /State/journal.txt EIO");
  const std::string message = start();
  EXPECT_EQ(message.rfind("The move didn't finish: it finishes at the next start.", 0), 0u)
      << message;
  EXPECT_TRUE(exists(fs_->backing() + "/State/journal.txt"));
  EXPECT_TRUE(exists(p.stagingDir + "/cards/a.gci"));
  fs_->fail("");
  EXPECT_EQ(start(), "");
  EXPECT_EQ(slurp(p.userDir + "/cards/a.gci"), card('m'));
  EXPECT_EQ(slurp(p.userDir + "/settings.txt"), "volume=7\n");
  EXPECT_EQ(slurp(p.releaseFile), "jp");
}

TEST_F(ReadFaults, StagingRefusesWhenItCantTellWhetherAChangeWaits) {
  const std::string old = tmp.path() + "/old";
  put(old + "/cards/a.gci", card('m'));
  std::string err;
  ASSERT_TRUE(writeMoveArchive(old, "jp", tmp.path() + "/move.zip", nullptr, err)) << err;
  fs_->fail("stat /State/journal.txt EIO");
  Staged staged;
  EXPECT_FALSE(stageImport(p, tmp.path() + "/move.zip", staged, err));
  EXPECT_EQ(err, "the state folder can't be read, so it can't be told whether a change is waiting");
}

}  // namespace
}  // namespace appdata
