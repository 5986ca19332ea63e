// SPDX-License-Identifier: MIT
// Making backups: names, layout, readme, size limit, log line, and what a
// backup refuses or can't see.
#include "backups/make_backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "foundations/files.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;

namespace {

// The whole readme of a backup labelled "before-restore" that left nothing out. Tests that leave
// files out append one line for each to it, so a test with another label can't compare against it.
const char kReadmeStart[] =
    "Quillory backup (before-restore)\nSaves/: the user folder (saves, settings, library). No disc "
    "image: it is never changed.\n";

// A file of `size` bytes that takes no disk space; it reads as zeros.
void sparse(const std::string& path, std::uintmax_t size) {
  // resize_file works only on a file that is already there, so an empty one is made first and then
  // stretched.
  put(path, "");
  std::error_code ec;
  fs::resize_file(path, size, ec);
  // A failed ASSERT here leaves only this helper; the calling test is marked as failed but runs
  // on.
  ASSERT_FALSE(ec) << ec.message();
}

class Backups : public WithTempDir {};

TEST_F(Backups, FreeNameCountsPastTakenZipsAndPartFiles) {
  const std::string dir = tmp / "b";
  fs::create_directories(dir);
  EXPECT_EQ(appdata::freeName(dir, "x"), "x.zip");
  // A folder that isn't there holds no regular file, so the plain name is free and the call needs
  // no folder made beforehand.
  EXPECT_EQ(appdata::freeName(tmp / "missing", "x"), "x.zip");

  put(dir + "/x.zip", "");
  EXPECT_EQ(appdata::freeName(dir, "x"), "x-2.zip");
  put(dir + "/x-2.zip.part", "");  // a backup still being written takes its name
  EXPECT_EQ(appdata::freeName(dir, "x"), "x-3.zip");
  put(dir + "/x-3.zip", "");
  put(dir + "/x-4.zip", "");
  // Taken by now are x.zip, x-2 (by its ".part" alone), x-3 and x-4, so the count stops at 5.
  EXPECT_EQ(appdata::freeName(dir, "x"), "x-5.zip");

  // Only the ".part" file of the plain name is there.
  put(dir + "/y.zip.part", "");
  // y.zip itself doesn't exist; its ".part" is enough to move the count on to 2.
  EXPECT_EQ(appdata::freeName(dir, "y"), "y-2.zip");

  // Something other than a regular file doesn't take a name.
  fs::create_directories(dir + "/z.zip");
  EXPECT_EQ(appdata::freeName(dir, "z"), "z.zip");
}

TEST_F(Backups, PacksReadmeFirstThenUserFilesInListingOrder) {
  const auto p = places();
  put(p.userDir + "/settings.txt", "volume=3\n");
  // The length is given because a string built from the bare literal would end at its first zero
  // byte and be empty. The bytes show that content is carried as binary.
  put(p.userDir + "/saves/slot 1.dat", std::string("\x00\x01\xff", 3));
  put(p.userDir + "/A.txt", "upper");
  put(p.userDir + "/empty.dat", "");
  // This file and the next two must stay out: one in cache/, a disc image with its ending in
  // capitals, and a ".part" file. That leaves four of the seven.
  put(p.userDir + "/cache/x.bin", "skipped");
  put(p.userDir + "/games/Title.ISO", "skipped");
  put(p.userDir + "/notes.part", "skipped");
  // Taken before the backup and used twice: as the content each entry must have, and at the end as
  // proof that the user folder wasn't changed.
  const auto before = snapshot(p.userDir);

  // A value the call wouldn't write by itself, so the check below shows that a successful backup
  // leaves `err` alone.
  std::string err = "untouched";
  testing::internal::CaptureStdout();
  const std::string name = appdata::backup(p, "before-restore", err);
  // The capture is closed before the first ASSERT. An ASSERT that left the test with it open would
  // break the next test's capture, as only one may be open at a time.
  const std::string log = testing::internal::GetCapturedStdout();

  ASSERT_FALSE(name.empty()) << err;
  EXPECT_EQ(err, "untouched");
  EXPECT_TRUE(
      std::regex_match(name, std::regex("quillory-backup-[0-9]{8}-[0-9]{6}-before-restore\\.zip")))
      << name;
  // The count is of user files: the zip has five entries, but the readme isn't counted.
  EXPECT_EQ(log, "[appdata] backup " + name + " (4 files)\n");

  const std::string zip = p.backupDir + "/" + name;
  // The readme comes first, outside the order. The rest is sorted by byte value over the whole
  // relative name: "A" is before "e" and "s", and "saves/" before "settings.txt" because "a" is
  // less than "e".
  EXPECT_EQ(entryNames(zip),
            (std::vector<std::string>{"quillory-backup.txt", "Saves/A.txt", "Saves/empty.dat",
                                      "Saves/saves/slot 1.dat", "Saves/settings.txt"}));
  EXPECT_EQ(entryText(zip, "quillory-backup.txt"), kReadmeStart);
  // The files passed over here are the three that must stay out; the list of entries above has
  // already shown that they did.
  for (const auto& [relative, content] : before) {
    if (relative.rfind("cache/", 0) == 0 || relative == "games/Title.ISO" ||
        relative == "notes.part")
      continue;
    EXPECT_EQ(entryText(zip, "Saves/" + relative), content) << relative;
  }
  // The zip is written under its ".part" name, which must be gone once the backup stands under its
  // own name.
  EXPECT_FALSE(exists(zip + ".part"));
  EXPECT_EQ(snapshot(p.userDir), before);
}

TEST_F(Backups, EmptyOrMissingUserFolderGivesReadmeOnly) {
  auto p = places();
  // The order matters: the first round needs the user folder to be absent, and the second makes
  // it. The labels differ, so the two backups can't compete for a name.
  for (bool make : {false, true}) {
    SCOPED_TRACE(make ? "empty folder" : "missing folder");
    if (make) fs::create_directories(p.userDir);
    std::string err;
    testing::internal::CaptureStdout();
    const std::string name = appdata::backup(p, make ? "nightly" : "before-0.7.0", err);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(name.empty()) << err;
    // Nothing to save is still a success: a zip with just the readme, and a log line that counts 0
    // files.
    EXPECT_EQ(entryNames(p.backupDir + "/" + name),
              std::vector<std::string>{"quillory-backup.txt"});
    EXPECT_EQ(log, "[appdata] backup " + name + " (0 files)\n");
  }
}

TEST_F(Backups, TwoBackupsWithOneLabelGetTwoNames) {
  const auto p = places();
  put(p.userDir + "/a", "1");
  std::string err;
  testing::internal::CaptureStdout();
  const std::string first = appdata::backup(p, "before-restore", err);
  const std::string second = appdata::backup(p, "before-restore", err);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // The clock may or may not tick between the two calls. With the same second in both names it
  // takes a number to part them, with different seconds it doesn't, so only the difference is
  // checked and not a "-2".
  EXPECT_NE(first, second);
  EXPECT_TRUE(appdata::isFile(p.backupDir + "/" + first));
  EXPECT_TRUE(appdata::isFile(p.backupDir + "/" + second));
}

// The included file is read three times (CRC, copy, read-back) and written
// once, about a second of work; kept because the boundary is what matters.
TEST_F(Backups, FilesOver256MiBAreLeftOutAndNamedInTheReadme) {
  const auto p = places();
  // 256 * 1024 * 1024 = 268435456 bytes is the largest size still carried; the next file is one
  // byte longer and is left out.
  sparse(p.userDir + "/big/exactly.bin", 268435456);
  sparse(p.userDir + "/big/one-more.bin", 268435457);
  // 1 TiB. The shift is done in uintmax_t because 1 << 40 doesn't fit an int.
  sparse(p.userDir + "/huge.bin", std::uintmax_t{1} << 40);  // reading it would take far too long
  put(p.userDir + "/small.txt", "s");

  std::string err;
  testing::internal::CaptureStdout();
  const std::string name = appdata::backup(p, "before-restore", err);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(name.empty()) << err;
  // The 2 files are exactly.bin and small.txt; the 2 left out are one-more.bin and huge.bin.
  EXPECT_EQ(log, "[appdata] backup " + name +
                     " (2 files; 2 left out as too large, named in its readme)\n");

  const std::string zip = p.backupDir + "/" + name;
  std::vector<appdata::ZipItem> items;
  ASSERT_TRUE(appdata::listZip(zip, items, err)) << err;
  // The readme and two files. It has to be an ASSERT, since items[1] and items[2] are read next.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].name, "Saves/big/exactly.bin");
  EXPECT_EQ(items[1].size, 268435456u);
  EXPECT_EQ(items[2].name, "Saves/small.txt");
  // The readme gives names relative to the user folder, without the "Saves/" of the entries, one
  // line for each file in listing order.
  EXPECT_EQ(entryText(zip, "quillory-backup.txt"),
            std::string(kReadmeStart) + "not in this backup (very large): big/one-more.bin\n" +
                "not in this backup (very large): huge.bin\n");
  // A host reads the names back to say which files the backup doesn't hold.
  std::vector<std::string> leftOut;
  ASSERT_TRUE(appdata::backupLeftOut(zip, leftOut, err)) << err;
  EXPECT_EQ(leftOut, (std::vector<std::string>{"big/one-more.bin", "huge.bin"}));
  // Emptied first, so that the check after the failing call shows it added no names.
  leftOut.clear();
  EXPECT_FALSE(appdata::backupLeftOut(p.backupDir + "/quillory-backup-none.zip", leftOut, err));
  EXPECT_TRUE(leftOut.empty());
}

TEST_F(Backups, FailedBackupLeavesNothingBehind) {
  auto p = places();
  put(p.userDir + "/a", "1");
  put(tmp / "blocker", "a file where the backup folder should be");
  // The parent of the backup folder is a regular file, so the folder can't be made, whatever
  // rights the test runs with.
  p.backupDir = tmp / "blocker/Backups";
  // Covers the whole temporary folder and not just the user folder, so a stray ".part" file or a
  // half-made folder would show up too.
  const auto before = snapshot(tmp.path());

  std::string err;
  testing::internal::CaptureStdout();
  const std::string name = appdata::backup(p, "before-restore", err);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(name, "");
  EXPECT_EQ(err, "the file can't be made there");
  EXPECT_EQ(log, "");
  EXPECT_EQ(snapshot(tmp.path()), before);
  // The same failure through the form that answers with data. `err` still holds the sentence of
  // the first call, so the last check shows that both forms say the same.
  appdata::Outcome outcome;
  EXPECT_EQ(appdata::backup(p, "before-restore", outcome), "");
  EXPECT_EQ(outcome.kind, appdata::Kind::failed);
  EXPECT_EQ(outcome.reason.code, appdata::ReasonCode::writeCantBeMade);
  EXPECT_EQ(outcome.sentence(), err);
}

// A line feed or a tab in a name leaves that one file out, named in the
// readme; a carriage return (also at the end of a name) and every other
// control byte are carried as they are.
TEST_F(Backups, LeavesOutOnlyTheFilesWhoseNamesItCantCarry) {
  const auto p = places();
  put(p.userDir + "/a.txt", "1");
  put(p.userDir + "/saves/line\nfeed.dat", "2");
  put(p.userDir + "/tab\there.txt", "3");
  put(p.userDir + "/cr\rinside.txt", "4");
  put(p.userDir + "/ends in cr\r", "5");
  // The literal is split because a hex escape takes every hex digit that follows: in "\x01first"
  // the "f" would become part of the escape.
  put(p.userDir +
          "/\x01"
          "first.dat",
      "6");
  // Here the line feed is in the folder's name and the file's own name is plain. The whole
  // relative name counts, so the file is left out as well.
  put(p.userDir + "/dir\n/inside.dat", "7");
  const auto mine = snapshot(p.userDir);
  std::string err;
  testing::internal::CaptureStdout();
  const std::string name = appdata::backup(p, "before-restore", err);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(name.empty()) << err;
  EXPECT_EQ(log, "[appdata] backup " + name +
                     " (4 files; 3 left out for names it can't carry, named in its readme)\n");
  const std::string zip = p.backupDir + "/" + name;
  // Byte order again: 0x01 sorts before the letters, then "a", "c" and "e". The carriage returns
  // arrive unchanged, inside a name and at its end.
  EXPECT_EQ(entryNames(zip), (std::vector<std::string>{"quillory-backup.txt",
                                                       "Saves/\x01"
                                                       "first.dat",
                                                       "Saves/a.txt", "Saves/cr\rinside.txt",
                                                       "Saves/ends in cr\r"}));
  EXPECT_EQ(entryText(zip, "Saves/ends in cr\r"), "5");
  // The readme writes a line feed as the two characters \n and a tab as \t, so each name stays on
  // one line.
  EXPECT_EQ(
      entryText(zip, "quillory-backup.txt"),
      std::string(kReadmeStart) +
          "not in this backup (its name holds a line feed or a tab): dir\\n/inside.dat\n" +
          "not in this backup (its name holds a line feed or a tab): saves/line\\nfeed.dat\n" +
          "not in this backup (its name holds a line feed or a tab): tab\\there.txt\n");
  std::vector<std::string> large;
  std::vector<std::string> uncarried;
  // The optional last argument receives the files left out for their names; `large` gets only
  // those left out for their size, so it stays empty here.
  ASSERT_TRUE(appdata::backupLeftOut(zip, large, err, &uncarried)) << err;
  EXPECT_TRUE(large.empty());
  // The names come back as the readme spells them, with a backslash and a letter, so they can't be
  // used as paths as they stand.
  EXPECT_EQ(uncarried, (std::vector<std::string>{"dir\\n/inside.dat", "saves/line\\nfeed.dat",
                                                 "tab\\there.txt"}));
  EXPECT_EQ(snapshot(p.userDir), mine);  // only read
  // As data: made, but in part, naming what it left out.
  appdata::Outcome outcome;
  testing::internal::CaptureStdout();
  EXPECT_NE(appdata::backup(p, "manual", outcome), "");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(outcome.kind, appdata::Kind::changedInPart);
  EXPECT_EQ(outcome.reason.code, appdata::ReasonCode::backupNamesLeftOut);
}

// A name ending in a carriage return among the files too large: its readme
// line reads back whole, its line feed the only end.
TEST_F(Backups, ReadsBackALargeFileWhoseNameEndsInACarriageReturn) {
  const auto p = places();
  // One byte over the limit, so the file is left out and its name has to pass through the readme.
  sparse(p.userDir + "/huge\r", 268435457);
  put(p.userDir + "/small.txt", "x");
  std::string err;
  testing::internal::CaptureStdout();
  const std::string name = appdata::backup(p, "before-restore", err);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(name.empty()) << err;
  std::vector<std::string> large;
  ASSERT_TRUE(appdata::backupLeftOut(p.backupDir + "/" + name, large, err)) << err;
  EXPECT_EQ(large, std::vector<std::string>{"huge\r"});
}

// ---- What a backup can't see ---------------------------------------------------

TEST_F(Backups, FailsNamingWhatItCouldNotReadAndMakesNothing) {
  const auto p = places();
  put(p.userDir + "/saves/slot1.dat", "1");
  put(p.userDir + "/Saves/locked/a.dat", "a");
  put(p.userDir + "/Saves/locked/b.dat", "b");
  handOver(tmp.path());
  lockAway(p.userDir + "/Saves/locked");
  // Permissions don't stop a process running as root, so the backup is run unprivileged; otherwise
  // the locked folder could be read. Name and error are joined by "|" into one answer, and an
  // answer that starts with "|" means that no backup was made.
  const std::string said = asUnprivileged([&] {
    std::string err;
    const std::string name = appdata::backup(p, "before-restore", err);
    return name + "|" + err;
  });
  EXPECT_EQ(said, "|couldn't read the folder Saves/locked (permission denied)");
  // The user folder is found unreadable before the backup folder is made, so not even an empty
  // folder is left.
  EXPECT_FALSE(exists(p.backupDir));

  // The user folder itself: not an empty folder, and no backup of 0 files.
  lockAway(p.userDir);
  // Within the user folder a place is named by its relative name, as above; the user folder itself
  // has none, so it is named by its full path.
  EXPECT_EQ(asUnprivileged([&] {
              std::string err;
              const std::string name = appdata::backup(p, "manual", err);
              return name + "|" + err;
            }),
            "|couldn't read the folder " + p.userDir + " (permission denied)");
  EXPECT_FALSE(exists(p.backupDir));
}

// A link to a file is backed up under its own name, as a move file carries it.
TEST_F(Backups, HoldALinkedFileUnderTheLinksName) {
  const auto p = places();
  put(p.userDir + "/saves/slot1.dat", "1");
  put(tmp / "elsewhere/o.txt", "outside");
  fs::create_directories(p.userDir + "/saves");
  fs::create_symlink(tmp / "elsewhere/o.txt", p.userDir + "/saves/o.txt");
  // A link to a folder, unlike one to a file, isn't followed: otherwise the entries below would
  // include "Saves/card/o.txt".
  fs::create_symlink(tmp / "elsewhere", p.userDir + "/card");
  std::string err;
  testing::internal::CaptureStdout();
  const std::string name = appdata::backup(p, "before-restore", err);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(name.empty()) << err;
  const std::string zip = p.backupDir + "/" + name;
  EXPECT_EQ(entryNames(zip), (std::vector<std::string>{"quillory-backup.txt", "Saves/saves/o.txt",
                                                       "Saves/saves/slot1.dat"}));
  // The entry holds the content of the link's target, not the path the link points to.
  EXPECT_EQ(entryText(zip, "Saves/saves/o.txt"), "outside");
}

}  // namespace
