// SPDX-License-Identifier: MIT
// The list of backups and their labels.
#include "backups/backup_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;

namespace {

class Backups : public WithTempDir {};

TEST(BackupLabel, TurnsNamesIntoWords) {
  struct Case {
    const char* name;
    const char* label;
  };
  const Case cases[] = {
      {"quillory-backup-20261220-140502-before-0.7.0.zip",
       "2026-12-20 14:05, before the update to one app for every release"},
      {"quillory-backup-20261220-140502-before-move-from-jp.zip",
       "2026-12-20 14:05, before the move from Quillory (JP)"},
      {"quillory-backup-20261220-140502-before-move-from-eu-3.zip",
       "2026-12-20 14:05, before the move from Quillory (EU)"},
      {"quillory-backup-20261220-140502-before-move-from-.zip",
       "2026-12-20 14:05, before the move from Quillory ()"},
      {"quillory-backup-20261220-140502-before-restore.zip", "2026-12-20 14:05, before a restore"},
      {"quillory-backup-20261220-140502-before-restore-2.zip",
       "2026-12-20 14:05, before a restore"},
      {"quillory-backup-20261220-140502-before-restore-12.zip",
       "2026-12-20 14:05, before a restore"},
      {"quillory-backup-20261220-140502-before-restore-2a.zip",
       "2026-12-20 14:05, before-restore-2a"},
      {"quillory-backup-20261220-140502-before-restore-.zip", "2026-12-20 14:05, before-restore-"},
      {"quillory-backup-20261220-140502-moved-from-jp.zip",
       "2026-12-20 14:05, what a move brought and wasn't used"},
      {"quillory-backup-20261220-140502-moved-from-us-2.zip",
       "2026-12-20 14:05, what a move brought and wasn't used"},
      {"quillory-backup-20261220-140502-before-0.7.0-2.zip", "2026-12-20 14:05, before-0.7.0-2"},
      {"quillory-backup-20261220-140502-nightly.zip", "2026-12-20 14:05, nightly"},
      {"quillory-backup-20261220-140502-nightly-7.zip", "2026-12-20 14:05, nightly"},
      {"quillory-backup-20261220-140502.zip", "2026-12-20 14:05, "},
      {"quillory-backup-20261220-140502-.zip", "2026-12-20 14:05, "},
      {"quillory-backup-abcdefghijklmno.zip", "abcd-ef-gh jk:lm, "},
      {"quillory-backup-2026122-140502.zip",
       "quillory-backup-2026122-140502.zip"},  // 34 characters
      {"quillory-backup-20261220-140502-before-restore.zip.part",
       "quillory-backup-20261220-140502-before-restore.zip.part"},
      {"Quillory-backup-20261220-140502-before-restore.zip",
       "Quillory-backup-20261220-140502-before-restore.zip"},
      {"notes.zip", "notes.zip"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(appdata::backupLabel(c.name), c.label) << c.name;
}

TEST_F(Backups, ListIsNewestFirstAndLeavesOutUnfinishedAndForeignNames) {
  const auto p = places();
  EXPECT_EQ(appdata::listBackups(p), "");  // no backup folder at all
  fs::create_directories(p.backupDir);
  EXPECT_EQ(appdata::listBackups(p), "");

  put(p.backupDir + "/quillory-backup-20261219-090000-before-restore.zip", "");
  put(p.backupDir + "/quillory-backup-20261220-080000-before-restore-2.zip", "");
  put(p.backupDir + "/quillory-backup-20261220-080000-before-restore.zip", "");
  put(p.backupDir + "/quillory-backup-20261221-000000-before-restore.zip.part", "");
  put(p.backupDir + "/notes.zip", "");
  put(p.backupDir + "/quillory-backup-20261222-000000-nightly.txt", "");
  // The kind of entry isn't looked at.
  fs::create_directories(p.backupDir + "/quillory-backup-20261218-070000-before-0.7.0.zip");

  EXPECT_EQ(
      appdata::listBackups(p),
      "quillory-backup-20261220-080000-before-restore.zip\t2026-12-20 08:00, before a restore\n"
      "quillory-backup-20261220-080000-before-restore-2.zip\t2026-12-20 08:00, before a restore\n"
      "quillory-backup-20261219-090000-before-restore.zip\t2026-12-19 09:00, before a restore\n"
      "quillory-backup-20261218-070000-before-0.7.0.zip\t2026-12-18 07:00, before the update to "
      "one app "
      "for every release\n");
}

TEST_F(Backups, ListShowsWhatBackupMade) {
  const auto p = places();
  put(p.userDir + "/a", "1");
  std::string err;
  testing::internal::CaptureStdout();
  const std::string name = appdata::backup(p, "before-move-from-eu", err);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(name.empty()) << err;
  EXPECT_EQ(appdata::listBackups(p), name + "\t" + appdata::backupLabel(name) + "\n");
  EXPECT_TRUE(std::regex_match(
      appdata::backupLabel(name),
      std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}, before the move from "
                 "Quillory \\(EU\\)")));
}

}  // namespace
