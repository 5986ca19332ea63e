// SPDX-License-Identifier: MIT
// The listings the command prints as data, `files` and `backups`: whole or
// refused, and every name on one line of text, escaped as `ls` escapes it.

#include <algorithm>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

// A list that leaves out a folder it couldn't read would pass for the whole
// folder: `files` refuses, as a backup and an export do.
TEST_F(Cli, FilesRefusesAFolderItCantReadWhole) {
  SKIP_UNLESS_UNPRIVILEGED_CAN_RUN_PROGRAM();
  put(tmp / "Saves/saves/slot1.dat", "1");
  put(tmp / "Saves/saves/locked/slot2.dat", "2");
  put(tmp / "Saves/settings.txt", "s");
  put(tmp / "Shut/a.txt", "a");
  appdata_test::handOver(tmp.path());
  appdata_test::lockAway(tmp / "Saves/saves/locked");
  appdata_test::lockAway(tmp / "Shut");
  const struct {
    std::string folder, err;
  } cases[] = {
      {"Saves",
       "appdata: the files of Saves can't all be listed: couldn't read the folder "
       "saves/locked (permission denied).\n"},
      {"Shut",
       "appdata: the files of Shut can't all be listed: couldn't read the folder Shut "
       "(permission denied).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Outcome listed = appdataUnprivileged({"files", c.folder});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.out, "");
    EXPECT_EQ(listed.err, c.err);
  }
  // Once it can be read, the whole list.
  appdata_test::handOver(tmp / "Saves");
  Outcome whole = appdataUnprivileged({"files", "Saves"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out, "saves/locked/slot2.dat\nsaves/slot1.dat\nsettings.txt\n");
}

// Nor may `backups` take a backup folder it can't read for one that holds
// none: it fails with the system's reason, and lists them once it can.
TEST_F(Cli, BackupsRefusesABackupFolderItCantRead) {
  SKIP_UNLESS_UNPRIVILEGED_CAN_RUN_PROGRAM();
  put(tmp / "root/Saves/settings.txt", "s");
  ASSERT_EQ(appdata({"--root", "root", "backup", "nightly"}).status, 0);
  appdata_test::handOver(tmp.path());
  appdata_test::lockAway(tmp / "root/Backups");
  const Outcome listed = appdataUnprivileged({"--root", "root", "backups"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err, "appdata: The backups can't be listed: couldn't read the folder " +
                            tmp / "root/Backups" + " (permission denied).\n");
  appdata_test::handOver(tmp / "root/Backups");
  const Outcome whole = appdataUnprivileged({"--root", "root", "backups"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_NE(whole.out.find("-nightly.zip"), std::string::npos) << whole.out;
}

// A root whose status can't be read may well be there: the command says
// what it couldn't look at, with the system's reason, and goes ahead once it
// can.
TEST_F(Cli, APlaceItCantLookAtIsNoMissingOne) {
  SKIP_UNLESS_UNPRIVILEGED_CAN_RUN_PROGRAM();
  put(tmp / "locked/root/Saves/settings.txt", "s");
  appdata_test::handOver(tmp.path());
  appdata_test::lockAway(tmp / "locked");
  const std::string root = tmp / "locked/root";
  const Outcome said = appdataUnprivileged({"--root", root, "start"});
  EXPECT_EQ(said.status, 1);
  EXPECT_EQ(said.err,
            "Couldn't read the folder " + root + " (permission denied). Nothing was changed.\n");
  const Outcome json = appdataUnprivileged({"--json", "--root", root, "start"});
  EXPECT_NE(json.out.find("\"kind\":\"failed\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"reason\":\"folderUnreadable\""), std::string::npos) << json.out;
  appdata_test::handOver(tmp / "locked");
  const Outcome started = appdataUnprivileged({"--root", root, "start"});
  EXPECT_EQ(started.status, 0) << started.err;
}

// Names that are bytes the terminal acts on, or that hold a line feed.
const struct {
  std::string name, shown;
} kAwkwardNames[] = {
    {"plain.txt", "plain.txt"},          {"title\x1b]0;owned\x07", "\\title\\x1b]0;owned\\x07"},
    {"clear\x1b[2J", "\\clear\\x1b[2J"}, {"line\nfeed", "\\line\\nfeed"},
    {"back\\slash", "\\back\\\\slash"},  {"caf\xc3\xa9", "caf\xc3\xa9"},
};

TEST_F(Cli, FilesShowsEveryNameOnOneLineOfText) {
  std::string expected;
  for (const auto& c : kAwkwardNames) {
    put(tmp / ("Saves/" + c.name), "x");
  }
  // In byte order, as the library lists them.
  for (const std::string& name : appdata::listUserFiles(tmp / "Saves")) {
    for (const auto& c : kAwkwardNames) {
      if (c.name == name) expected += c.shown + "\n";
    }
  }
  Outcome files = appdata({"files", "Saves"});
  EXPECT_EQ(files.status, 0) << files.err;
  EXPECT_EQ(files.out, expected);
}

TEST_F(Cli, BackupsShowsEveryNameOnOneLineOfText) {
  fs::create_directories(tmp / "Saves");
  std::string expected;
  for (const auto& c : kAwkwardNames) {
    const std::string name = "quillory-backup-20260101-000000-" + c.name + ".zip";
    put(tmp / ("Backups/" + name), "a backup");
  }
  Outcome list = withRoot({"backups"});
  EXPECT_EQ(list.status, 0) << list.err;
  for (const std::string& line : std::vector<std::string>{
           "quillory-backup-20260101-000000-plain.txt.zip\t2026-01-01 00:00, plain.txt\t8\t-",
           "\\quillory-backup-20260101-000000-line\\nfeed.zip\t2026-01-01 00:00, "
           "line\\nfeed\t8\t-",
           "\\quillory-backup-20260101-000000-title\\x1b]0;owned\\x07.zip\t2026-01-01 00:00, "
           "title\\x1b]0;owned\\x07\t8\t-",
       }) {
    EXPECT_NE(list.out.find(line + "\n"), std::string::npos) << line << "\n" << list.out;
  }
  // One line a backup, and no byte the terminal acts on.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'),
            static_cast<long>(std::size(kAwkwardNames)))
      << list.out;
  EXPECT_EQ(list.out.find('\x1b'), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find('\x07'), std::string::npos) << list.out;
}

// On a terminal, the table of backups escapes the names just the same.
TEST_F(Cli, TheBackupsTableShowsNoRawControlBytes) {
  if (!haveTool("python3")) GTEST_SKIP() << "python3 not installed";
  fs::create_directories(tmp / "Saves");
  for (const auto& c : kAwkwardNames) {
    put(tmp / ("Backups/quillory-backup-20260101-000000-" + c.name + ".zip"), "a backup");
  }
  const std::string screen = screenAfter({"--root", tmp.path(), "backups"});
  EXPECT_NE(screen.find("title\\x1b]0;owned\\x07"), std::string::npos) << screen;
  EXPECT_NE(screen.find("line\\nfeed"), std::string::npos) << screen;
  EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
  EXPECT_EQ(screen.find('\x07'), std::string::npos) << screen;
}

}  // namespace
