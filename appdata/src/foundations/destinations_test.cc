// SPDX-License-Identifier: MIT
// Places in the user folder that can't take a file: a folder where the file
// goes, a file or a link on the way, a staging folder on another device.
// Staging refuses them before the user is asked anything; the import and the
// restore look again just before they commit and change nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "internal.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;
using Files = std::vector<std::pair<std::string, std::string>>;

namespace {

// Sets up user folders with a blocked destination and checks that a move or restore is refused
// with the exact reason and leaves the user's files as they were. The first test asks
// destinationProblem directly. The fixture tests go through the whole path: writeMoveArchive
// builds a move file, stageImport unpacks it, requestImport or requestRestore records the wish,
// and atStart carries it out. The cases from unfitCases are shared by staging, import and restore,
// and what differs is whether the folder is spoiled before or after the step that accepts it.
// Snapshots taken after spoiling and compared after the call show that nothing moved.
std::uint64_t deviceAt(const std::string& path) {
  std::uint64_t device = 0;
  EXPECT_TRUE(appdata::deviceOf(path, device)) << path;
  return device;
}

TEST(DestinationProblem, WalksTheWayWithoutFollowingLinks) {
  TempDir dir;
  const std::string root = dir / "Saves";
  put(root + "/settings.txt", "volume=3\n");
  put(root + "/saves/slot1.dat", "1");
  fs::create_directories(root + "/saves/slot2.dat");
  // A real file waits behind the link, so a walk that followed links would find an ordinary file
  // to replace and report no problem.
  put(dir / "elsewhere/slot1.dat", "not the user's");
  fs::create_symlink(dir / "elsewhere", root + "/linked");
  // The target is relative, so it resolves inside the user folder. A link is refused as a way even
  // when it leads nowhere outside.
  fs::create_symlink("saves", root + "/inside");
  fs::create_symlink(dir / "gone", root + "/dangling");
  fs::create_symlink(root + "/settings.txt", root + "/saves/to-a-file.dat");
  const std::uint64_t device = deviceAt(root);
  const std::string cant = " can't go into the user folder";
  // An empty problem means the name can take a file; otherwise the whole sentence must match.
  struct Case {
    std::string name;
    std::string problem;
  };
  const Case cases[] = {
      {"settings.txt", ""},  // a file is replaced
      {"new.txt", ""},       // nothing there yet
      {"saves/slot1.dat", ""},
      {"saves/new/deeper/x.dat", ""},  // folders the move makes
      {"saves/to-a-file.dat", ""},     // the link itself is replaced, nothing written through it
      {"saves/slot2.dat", "saves/slot2.dat" + cant + ", where a folder has its name"},
      {"saves", "saves" + cant + ", where a folder has its name"},
      {"settings.txt/x", "settings.txt/x" + cant + ", where settings.txt is a file, not a folder"},
      {"saves/slot1.dat/a/b",
       "saves/slot1.dat/a/b" + cant + ", where saves/slot1.dat is a file, not a folder"},
      {"linked/slot1.dat", "linked/slot1.dat" + cant + ", where linked is a link, not a folder"},
      {"inside/slot1.dat", "inside/slot1.dat" + cant + ", where inside is a link, not a folder"},
      {"dangling/x", "dangling/x" + cant + ", where dangling is a link, not a folder"},
      {"saves/to-a-file.dat/x",
       "saves/to-a-file.dat/x" + cant + ", where saves/to-a-file.dat is a link, not a folder"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appdata::destinationProblem(root, c.name, device), c.problem) << c.name;
  }
  // The user folder itself may lie behind a link, as containers do on a phone.
  fs::create_symlink(root, dir / "Saves-link");
  EXPECT_EQ(appdata::destinationProblem(dir / "Saves-link", "saves/slot1.dat", device), "");
  // A user folder not made yet takes anything; the device is that of the folder above it.
  EXPECT_EQ(appdata::destinationProblem(dir / "missing/Saves", "a/b.txt", device), "");
  // The name itself is fine here, so only the device can be the cause. Adding one gives a number
  // that can't equal the device of the user folder.
  EXPECT_EQ(appdata::destinationProblem(root, "saves/slot1.dat", device + 1),
            "the staging folder is on another device than the user folder");
  EXPECT_EQ(appdata::destinationProblem(dir / "missing/Saves", "a", device + 1),
            "the staging folder is on another device than the user folder");
}

// A folder on another device than the temporary folder, or empty when there is none.
std::string otherDeviceFolder(const std::string& than) {
  // A candidate is passed over when either device can't be read, when both are the same, or when
  // it can't be written to.
  for (const char* candidate : {"/dev/shm", "/run", "/var/tmp"}) {
    std::uint64_t a = 0, b = 0;
    if (!appdata::deviceOf(candidate, a) || !appdata::deviceOf(than, b) || a == b) continue;
    if (::access(candidate, W_OK) != 0) continue;
    // mkdtemp writes the final name over the X's, so the pattern must be a writable array. The
    // longest result takes 8 + 20 characters and the closing null, 29 of the 64. Returning it
    // copies it into a string before the array goes.
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "%s/appdata-dest-XXXXXX", candidate);
    if (::mkdtemp(pattern) != nullptr) return pattern;
  }
  return std::string();
}

// One way the user folder can be unfit for the move of `old`, the old app's
// saves: `spoil` makes it so, `reason` is what is said.
struct Unfit {
  const char* what;
  std::function<void(const appdata::Places&, const std::string& outside)> spoil;
  std::string reason;
};

const std::string kCant = " can't go into the user folder";

// The move holds settings.txt, saves/slot1.dat and saves/slot2.dat. The first case blocks
// slot2.dat alone, so the reason names it; the others block saves itself, and slot1.dat is the one
// reported, ahead of slot2.dat.
std::vector<Unfit> unfitCases() {
  return {
      {"a folder where a file goes",
       [](const appdata::Places& p, const std::string&) {
         put(p.userDir + "/saves/slot2.dat/keep", "mine");
       },
       "saves/slot2.dat" + kCant + ", where a folder has its name"},
      {"a file on the way",
       [](const appdata::Places& p, const std::string&) {
         // The folder with slot1.dat in it has to go first, or no file could take its name.
         fs::remove_all(p.userDir + "/saves");
         put(p.userDir + "/saves", "a file named like the folder");
       },
       "saves/slot1.dat" + kCant + ", where saves is a file, not a folder"},
      {"a link to a folder outside on the way",
       [](const appdata::Places& p, const std::string& outside) {
         fs::remove_all(p.userDir + "/saves");
         // The outside folder has its own slot1.dat, so a write or a comparison through this link
         // would touch a file that isn't the user's.
         fs::create_symlink(outside, p.userDir + "/saves");
       },
       "saves/slot1.dat" + kCant + ", where saves is a link, not a folder"},
      {"a link to a folder inside on the way",
       [](const appdata::Places& p, const std::string&) {
         // The user's slot1.dat stays reachable through the link, so the refusal comes from the
         // link and not from a missing file.
         fs::rename(p.userDir + "/saves", p.userDir + "/real");
         fs::create_symlink("real", p.userDir + "/saves");
       },
       "saves/slot1.dat" + kCant + ", where saves is a link, not a folder"},
  };
}

class Destinations : public WithTempDir {
 protected:
  void SetUp() override {
    p = places();
    old = tmp / "old";
    outside = tmp / "outside";
    put(old + "/settings.txt", "volume=7\n");
    put(old + "/saves/slot1.dat", "old one");
    put(old + "/saves/slot2.dat", "old two");
    put(outside + "/slot1.dat", "outside, not the user's");
    put(p.userDir + "/saves/slot1.dat", "mine");
    put(p.stateDir + "/backup-before-0.7.0.txt", "made earlier");
    std::string err;
    ASSERT_TRUE(appdata::writeMoveArchive(old, "jp", tmp / "move.zip", nullptr, err)) << err;
  }
  // Runs one start and returns its message. What it prints is captured and dropped, to keep it out
  // of the test's own output.
  std::string start() {
    testing::internal::CaptureStdout();
    const std::string said = appdata::atStart(p);
    testing::internal::GetCapturedStdout();
    return said;
  }
  // Stages the move and asks for the import. The request is made only if staging succeeded, and
  // err comes from whichever step failed. The Staged value ends here, so start() has just the
  // folders in p to work from.
  bool stage(std::string& err) {
    appdata::Staged staged;
    return appdata::stageImport(p, tmp / "move.zip", staged, err) &&
           appdata::requestImport(p, staged, true, err);
  }
  appdata::Places p;
  std::string old, outside;
};

TEST_F(Destinations, StagingRefusesAPlaceThatCantTakeItsFile) {
  for (const Unfit& c : unfitCases()) {
    SCOPED_TRACE(c.what);
    // The case before left its own obstacle behind, so each one begins with a fresh user folder
    // holding only slot1.dat.
    fs::remove_all(p.userDir);
    put(p.userDir + "/saves/slot1.dat", "mine");
    c.spoil(p, outside);
    const auto user = snapshot(p.userDir);
    const auto elsewhere = snapshot(outside);
    std::string err;
    appdata::Staged staged;
    EXPECT_FALSE(appdata::stageImport(p, tmp / "move.zip", staged, err));
    EXPECT_EQ(err, c.reason);
    // The message is evaluated only when the check fails, so conflicts[0] isn't read from an empty
    // list.
    EXPECT_TRUE(staged.conflicts.empty()) << "compared through the way: " << staged.conflicts[0];
    EXPECT_FALSE(exists(p.stagingDir));
    EXPECT_EQ(snapshot(p.userDir), user);
    EXPECT_EQ(snapshot(outside), elsewhere);
  }
}

TEST_F(Destinations, AnImportWhoseFolderChangedSinceStagingMovesNothing) {
  for (const Unfit& c : unfitCases()) {
    SCOPED_TRACE(c.what);
    fs::remove_all(p.userDir);
    fs::remove_all(p.backupDir);
    // The round before ended with an import that worked, so its marker, release file and backups
    // must go or the checks below would find them.
    fs::remove(appdata::importedMarker(p, "jp"));
    fs::remove(p.releaseFile);
    put(p.userDir + "/saves/slot1.dat", "mine");
    std::string err;
    ASSERT_TRUE(stage(err)) << err;
    // Spoiling comes after staging has passed; only the second look at the start can notice it.
    c.spoil(p, outside);
    const auto user = snapshot(p.userDir);
    const auto elsewhere = snapshot(outside);
    EXPECT_EQ(start(), "Nothing was moved: " + c.reason + ".");
    EXPECT_EQ(snapshot(p.userDir), user);
    EXPECT_EQ(snapshot(outside), elsewhere);
    EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
    // The request is gone along with the journal, so a refused import isn't tried again at each
    // start.
    EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
    EXPECT_FALSE(exists(appdata::importedMarker(p, "jp")));
    EXPECT_FALSE(exists(p.releaseFile));
    EXPECT_FALSE(exists(p.stagingDir));
    EXPECT_FALSE(exists(p.backupDir)) << "a backup was made for an import that can't happen";
    // Nothing is stuck: the next start has nothing to do, and once the way is
    // clear the same move file stages and comes in.
    EXPECT_FALSE(appdata::needsWork(p));
    fs::remove_all(p.userDir);
    ASSERT_TRUE(stage(err)) << err;
    // Finding the text at position 0 is a prefix check; the message after the count is left open.
    // The three files are settings.txt and the two slots.
    EXPECT_EQ(start().rfind("Moved your Quillory (JP) saves and settings here (3 files", 0), 0u);
    EXPECT_EQ(slurp(p.userDir + "/saves/slot2.dat"), "old two");
  }
}

TEST_F(Destinations, ARestoreWhoseFolderChangedSinceTheBackupRestoresNothing) {
  // The backup needs a slot2.dat too, or the case with a folder of that name would have nothing to
  // clash with.
  put(p.userDir + "/saves/slot2.dat", "mine too");
  std::string err;
  const std::string name = appdata::backup(p, "manual", err);
  ASSERT_FALSE(name.empty()) << err;
  for (const Unfit& c : unfitCases()) {
    SCOPED_TRACE(c.what);
    fs::remove_all(p.userDir);
    // This differs from the "mine" in the backup, so even a restore of this single file would show
    // in the snapshot.
    put(p.userDir + "/saves/slot1.dat", "changed");
    c.spoil(p, outside);
    const auto user = snapshot(p.userDir);
    const auto elsewhere = snapshot(outside);
    // The request is accepted although the folder is already unfit; the refusal comes from the
    // start that follows.
    ASSERT_TRUE(appdata::requestRestore(p, name, err)) << err;
    const std::string said = start();
    // Only the beginning is compared, because the message goes on to name where the present files
    // were kept.
    EXPECT_EQ(said.rfind("Nothing was restored: " + c.reason + " (what was there is also in ", 0),
              0u)
        << said;
    EXPECT_EQ(snapshot(p.userDir), user);
    EXPECT_EQ(snapshot(outside), elsewhere);
    EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
    EXPECT_FALSE(exists(p.stagingDir));
    EXPECT_FALSE(appdata::needsWork(p));
  }
}

TEST_F(Destinations, AStagingFolderOnAnotherDeviceIsRefused) {
  const std::string other = otherDeviceFolder(tmp.path());
  if (other.empty()) GTEST_SKIP() << "no writable folder on another device than " << tmp.path();
  const std::string device = "the staging folder is on another device than the user folder";
  // Only the staging folder moves to the other device; the user folder and the state folder stay
  // in the temporary folder.
  p.stagingDir = other + "/Staging";
  std::string err;
  appdata::Staged staged;
  EXPECT_FALSE(appdata::stageImport(p, tmp / "move.zip", staged, err));
  EXPECT_EQ(err, device);
  EXPECT_FALSE(exists(p.stagingDir));

  // Staged while the folders were together; the staging folder moved since.
  appdata_test::stageByHand(p.stagingDir, "saves/slot2.dat", "old two");
  // The staging above was refused, so the request is written by hand as well; its count matches
  // the one file staged.
  put(p.stateDir + "/import.txt", "from jp\nuse moved\nfiles 1\n");
  const auto user = snapshot(p.userDir);
  EXPECT_EQ(start(), "Nothing was moved: " + device + ".");
  EXPECT_EQ(snapshot(p.userDir), user);
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));

  // The restore meets the same device check, with the staging folder still on the other device.
  const std::string name = appdata::backup(p, "manual", err);
  ASSERT_FALSE(name.empty()) << err;
  ASSERT_TRUE(appdata::requestRestore(p, name, err)) << err;
  const std::string said = start();
  EXPECT_EQ(said.rfind("Nothing was restored: " + device + " (what was there is also in ", 0), 0u)
      << said;
  EXPECT_EQ(snapshot(p.userDir), user);
  EXPECT_FALSE(exists(p.stateDir + "/journal.txt"));
  // This folder lies outside the fixture's temporary folder, so it is removed here.
  fs::remove_all(other);
}

}  // namespace
