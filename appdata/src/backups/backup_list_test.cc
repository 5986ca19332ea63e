// SPDX-License-Identifier: MIT
// The list of backups and their labels.
#include "backups/backup_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;

namespace {

// Checks the backup list from the name upwards: first the label a bare name gives, then both forms
// of listBackups over folders filled with made-up names, and last a backup made by the real
// operation. The label test needs no disk; the others use this fixture and take their folders from
// places(). Files are mostly empty or filler, because the list goes by names, sizes and pins and
// doesn't open a zip. Expected texts are written out in full, so a change of wording or order
// shows up here.
class Backups : public WithTempDir {};

// The names are plain strings with no files behind them, as backupLabel works on the name alone.
TEST(BackupLabel, TurnsNamesIntoWords) {
  struct Case {
    const char* name;
    const char* label;
  };
  // Besides one row or more for most kinds, the rows probe the edges: counters "-2" and "-12"
  // vanish but "-2a" and a bare "-" stay, an empty label leaves the text ending in ", ", and
  // letters in place of a stamp are copied by position. A name of 34 characters is one short of
  // the least, so it comes back unchanged, as do a wrong prefix, a wrong suffix and the empty
  // name.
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
  // The streamed name tells which row failed; EXPECT lets the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(appdata::backupLabel(c.name), c.label) << c.name;
}

TEST_F(Backups, ListIsNewestFirstAndLeavesOutUnfinishedAndForeignNames) {
  const auto p = places();
  EXPECT_EQ(appdata::listBackups(p), "");  // no backup folder at all
  fs::create_directories(p.backupDir);
  EXPECT_EQ(appdata::listBackups(p), "");

  // Put in neither ascending nor descending order, so the expected order has to come from the
  // sort.
  put(p.backupDir + "/quillory-backup-20261219-090000-before-restore.zip", "");
  put(p.backupDir + "/quillory-backup-20261220-080000-before-restore-2.zip", "");
  put(p.backupDir + "/quillory-backup-20261220-080000-before-restore.zip", "");
  // The ".part" and ".txt" names carry the latest stamps of all, so either would head the list if
  // the suffix test let it in.
  put(p.backupDir + "/quillory-backup-20261221-000000-before-restore.zip.part", "");
  put(p.backupDir + "/notes.zip", "");
  put(p.backupDir + "/quillory-backup-20261222-000000-nightly.txt", "");
  // The kind of entry isn't looked at.
  fs::create_directories(p.backupDir + "/quillory-backup-20261218-070000-before-0.7.0.zip");

  // Two backups share the stamp 20261220-080000. Their names first differ at "." against "-", and
  // "." is the higher byte, so in descending order the one without a counter comes before "-2".
  EXPECT_EQ(
      appdata::listBackups(p),
      "quillory-backup-20261220-080000-before-restore.zip\t2026-12-20 08:00, before a restore\n"
      "quillory-backup-20261220-080000-before-restore-2.zip\t2026-12-20 08:00, before a restore\n"
      "quillory-backup-20261219-090000-before-restore.zip\t2026-12-19 09:00, before a restore\n"
      "quillory-backup-20261218-070000-before-0.7.0.zip\t2026-12-18 07:00, before the update to "
      "one app "
      "for every release\n");
}

// The data form: each backup's time, kind, release, size and label, the
// label also as a reason a translation can say.
TEST_F(Backups, DataFormGivesEachBackupsTimeKindCodeAndSize) {
  const auto p = places();
  std::vector<appdata::BackupInfo> backups;
  appdata::Outcome outcome;
  // A folder that doesn't exist is an empty list and a success, not a failure.
  EXPECT_TRUE(appdata::listBackups(p, backups, outcome));  // no backup folder at all
  EXPECT_TRUE(backups.empty());
  EXPECT_EQ(outcome.kind, appdata::Kind::nothingToDo);

  using appdata::BackupKind;
  struct Case {
    const char* name;
    std::size_t size;
    BackupKind kind;
    const char* code;
    const char* tag;
    const char* time;
  };
  // Rows stand in the order the list must return, since they are compared by index below. The
  // short name "2026122-1405" belongs between 20261220 and 20261219: "-" sorts below "0", and "22"
  // above "21". At 32 characters it is too short to be described, so time, tag and code stay empty
  // and the kind is the one a new BackupInfo starts with.
  const Case cases[] = {
      {"quillory-backup-20261224-080000-nightly-7.zip", 3, BackupKind::other, "", "nightly",
       "2026-12-24 08:00"},
      {"quillory-backup-20261223-101500-moved-from-eu.zip", 2, BackupKind::movedFrom, "eu",
       "moved-from-eu", "2026-12-23 10:15"},
      {"quillory-backup-20261222-101500-before-move-from-jp-2.zip", 0, BackupKind::beforeMove, "jp",
       "before-move-from-jp", "2026-12-22 10:15"},
      {"quillory-backup-20261221-090000-before-restore.zip", 5, BackupKind::beforeRestore, "",
       "before-restore", "2026-12-21 09:00"},
      {"quillory-backup-20261220-070000-before-0.7.0.zip", 1, BackupKind::firstStart, "",
       "before-0.7.0", "2026-12-20 07:00"},
      {"quillory-backup-2026122-1405.zip", 4, BackupKind::other, "", "", ""},
      {"quillory-backup-20261219-120000-replaced-at-start.zip", 6, BackupKind::replaced, "",
       "replaced-at-start", "2026-12-19 12:00"},
  };
  // The file's length is what info.size must report; the content is no zip.
  for (const Case& c : cases) put(p.backupDir + "/" + c.name, std::string(c.size, 'x'));
  ASSERT_TRUE(appdata::listBackups(p, backups, outcome));
  // ASSERT, because the loop and the lookups by index after it rely on equal counts.
  ASSERT_EQ(backups.size(), std::size(cases));
  for (std::size_t i = 0; i < backups.size(); ++i) {
    const Case& c = cases[i];
    const appdata::BackupInfo& info = backups[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.size, c.size);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.code, c.code);
    EXPECT_EQ(info.tag, c.tag);
    EXPECT_EQ(info.time, c.time);
    // The label comes by three ways, the list, backupLabel and the reason's text, and they must
    // agree.
    EXPECT_EQ(info.label, appdata::backupLabel(c.name));
    EXPECT_EQ(info.labelReason.text(), info.label);
  }
  // The label's parts, as a translation places them.
  const appdata::Reason& beforeMove = backups[2].labelReason;
  EXPECT_EQ(beforeMove.code, appdata::ReasonCode::backupLabelled);
  EXPECT_EQ(beforeMove.param("time")->text, "2026-12-22 10:15");
  const appdata::Reason& kind = beforeMove.param("kind")->reasons.at(0);
  EXPECT_EQ(kind.code, appdata::ReasonCode::backupKindBeforeMove);
  EXPECT_EQ(kind.param("code")->text, "jp");
  EXPECT_EQ(backups[5].labelReason.code, appdata::ReasonCode::backupUnlabelled);

  // Places that overlap are refused, as every operation refuses them.
  auto overlapping = p;
  // Staging inside the user folder is the overlap; only this copy is changed.
  overlapping.stagingDir = p.userDir + "/Staging";
  EXPECT_FALSE(appdata::listBackups(overlapping, backups, outcome));
  // `backups` still held the seven entries from above, so this also shows that a refusal clears
  // the list.
  EXPECT_TRUE(backups.empty());
  EXPECT_EQ(outcome.kind, appdata::Kind::refused);
  EXPECT_EQ(outcome.reason.code, appdata::ReasonCode::placeInside);
  EXPECT_EQ(outcome.sentence(), appdata::overlappingPlaces(overlapping));
}

// A name is any bytes: the data form keeps one that the lines can't.
TEST_F(Backups, NamesComeWholeWhateverTheyHold) {
  const auto p = places();
  // The line feed and tab are the very characters the text form uses to end a line and to part
  // name from label.
  const std::string awkward = "quillory-backup-20261220-080000-two\nlines\tand a tab.zip";
  put(p.backupDir + "/" + awkward, "");
  put(p.backupDir + "/quillory-backup-20261219-090000-nightly.zip", "");
  std::vector<appdata::BackupInfo> backups;
  appdata::Outcome outcome;
  ASSERT_TRUE(appdata::listBackups(p, backups, outcome));
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_EQ(backups[0].name, awkward);
  EXPECT_EQ(backups[1].name, "quillory-backup-20261219-090000-nightly.zip");
}

TEST_F(Backups, ListShowsWhatBackupMade) {
  const auto p = places();
  put(p.userDir + "/a", "1");
  std::string err;
  // backup prints a progress line to stdout; capturing it keeps it out of the test's own output.
  testing::internal::CaptureStdout();
  const std::string name = appdata::backup(p, "before-move-from-eu", err);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(name.empty()) << err;
  EXPECT_EQ(appdata::listBackups(p), name + "\t" + appdata::backupLabel(name) + "\n");
  // The stamp is the time of the run, so the label is matched by pattern instead of by an exact
  // string.
  EXPECT_TRUE(std::regex_match(
      appdata::backupLabel(name),
      std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}, before the move from "
                 "Quillory \\(EU\\)")));
}

TEST_F(Backups, TheDataFormSaysWhichArePinned) {
  const auto p = places();
  put(p.backupDir + "/quillory-backup-20261219-090000-before-move-from-jp.zip", "12345");
  put(p.backupDir + "/quillory-backup-20261220-080000-nightly.zip", "1");
  // A pin is a file beside the zip, named like it with ".pinned" added; its content is empty here.
  put(p.backupDir + "/quillory-backup-20261220-080000-nightly.zip.pinned", "");
  // A pin without its zip is no backup.
  put(p.backupDir + "/quillory-backup-20261217-070000-other.zip.pinned", "");

  std::vector<appdata::BackupInfo> list;
  appdata::Outcome outcome;
  ASSERT_TRUE(appdata::listBackups(p, list, outcome));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "quillory-backup-20261220-080000-nightly.zip");
  EXPECT_TRUE(list[0].pinned);
  EXPECT_EQ(list[1].name, "quillory-backup-20261219-090000-before-move-from-jp.zip");
  EXPECT_FALSE(list[1].pinned);
  // The text form gives the same order but says nothing of pins.
  EXPECT_EQ(appdata::listBackups(p),
            "quillory-backup-20261220-080000-nightly.zip\t" +
                appdata::backupLabel("quillory-backup-20261220-080000-nightly.zip") + "\n" +
                "quillory-backup-20261219-090000-before-move-from-jp.zip\t" +
                appdata::backupLabel("quillory-backup-20261219-090000-before-move-from-jp.zip") +
                "\n");
}

}  // namespace
