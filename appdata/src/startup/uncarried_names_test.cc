// SPDX-License-Identifier: MIT
// Names with control bytes at the start: a carriage return and every other
// control byte travel through backups, move files, staging, the journal and
// restores as they are; a name with a line feed or a tab, which no line of
// ours can hold, leaves only its own file out of a backup or a move file,
// said so, and no import or restore replaces it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "startup_fixtures.h"
#include "test_util.h"

namespace appdata {
namespace {

using appdata_test::Files;
using appdata_test::put;
using appdata_test::slurp;
using appdata_test::snapshot;
using appdata_test::Startup;
using appdata_test::stdoutOf;
using appdata_test::zipFiles;

const std::string kCrInside = "cr\rinside.txt";
const std::string kCrAtEnd = "saves/ends in cr\r";
const std::string kSoh = std::string("\x01") + "first.dat";
const std::string kLineFeed = "line\nfeed.dat";
const std::string kTab = "saves/tab\there.dat";

class UncarriedNames : public Startup {
 protected:
  // The user folder with a file of every kind of name, and a plain one.
  void everyKindOfName(const std::string& folder, const std::string& content) {
    for (const std::string& name : {std::string("plain.txt"), kCrInside, kCrAtEnd, kSoh}) {
      put(folder + "/" + name, content + " " + name);
    }
    put(folder + "/" + kLineFeed, "mine alone: a line feed");
    put(folder + "/" + kTab, "mine alone: a tab");
  }
  // The files of `folder` whose names can be carried.
  static Files carried(const Files& files) {
    Files kept;
    for (const auto& file : files) {
      if (file.first != kLineFeed && file.first != kTab) kept.push_back(file);
    }
    return kept;
  }
  static Files asEntries(const std::string& readme, const Files& files) {
    Files entries{{"quillory-backup.txt", readme}};
    for (const auto& [name, content] : files) entries.emplace_back("Saves/" + name, content);
    return entries;
  }
  // What a change's sentence adds about the two files no backup can carry.
  static std::string notHeld() {
    return " That backup doesn't hold line\\nfeed.dat, saves/tab\\there.dat: their names hold a "
           "line feed or a tab, which no backup can carry, so they were left as they were.";
  }
  static std::string readme(const std::string& label) {
    return "Quillory backup (" + label +
           ")\nSaves/: the user folder (saves, settings, library). No disc image: it is never "
           "changed.\nnot in this backup (its name holds a line feed or a tab): line\\nfeed.dat\n"
           "not in this backup (its name holds a line feed or a tab): saves/tab\\there.dat\n";
  }
  // A zip written by Python's zipfile with exactly these entries, in this
  // order; false when there is no python3.
  bool pythonZip(const std::string& zip, const Files& entries) {
    if (!appdata_test::haveTool("python3")) return false;
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    auto bytes = [](const std::string& text) {
      std::string quoted = "b'";
      for (unsigned char c : text) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        quoted += hex;
      }
      return quoted + "'";
    };
    for (const auto& [name, content] : entries) {
      script += "z.writestr(zipfile.ZipInfo(" + bytes(name) + ".decode('latin-1'))," +
                bytes(content) + ")\n";
    }
    script += "z.close()\n";
    put(tmp / "make.py", script);
    std::string output;
    EXPECT_EQ(appdata_test::run("python3 " + appdata_test::shellQuote(tmp / "make.py") + " " +
                                    appdata_test::shellQuote(zip),
                                &output),
              0)
        << output;
    return true;
  }
};

TEST_F(UncarriedNames, FirstStartBacksUpAllButTheNamesALineCantHold) {
  everyKindOfName(p.userDir, "mine");
  const Files mineBefore = snapshot(p.userDir);
  const std::string message = start();
  const std::string name = backupNamed("before-0.7.0");
  EXPECT_EQ(message, "Quillory backed up your saves before the update in " + name +
                         ", but for line\\nfeed.dat, saves/tab\\there.dat: their names hold a line "
                         "feed or a tab, which no backup can carry. They stay as they are; rename "
                         "them to have them in later backups.");
  EXPECT_EQ(slurp(p.stateDir + "/backup-before-0.7.0.txt"), name);
  EXPECT_EQ(zipFiles(p.backupDir + "/" + name),
            asEntries(readme("before-0.7.0"), carried(mineBefore)));
  EXPECT_EQ(snapshot(p.userDir), mineBefore);
  // Made once: the next start says nothing.
  EXPECT_EQ(start(), "");
}

TEST_F(UncarriedNames, ImportAtStartBringsInControlByteNamesAndLeavesTheRest) {
  firstStartDone();
  const std::string old = tmp / "old";
  everyKindOfName(old, "moved");
  everyKindOfName(p.userDir, "mine");
  const Files mineBefore = snapshot(p.userDir);
  std::int32_t count = -1;
  std::string err;
  Reason leftOut;
  stdoutOf([&] {
    ASSERT_TRUE(writeMoveArchive(old, "jp", tmp / "move.zip", &count, leftOut, err)) << err;
  });
  EXPECT_EQ(count, 4);
  EXPECT_FALSE(leftOut.empty());
  Staged staged;
  ASSERT_TRUE(stageImport(p, tmp / "move.zip", staged, err)) << err;
  EXPECT_EQ(staged.conflicts, (std::vector<std::string>{std::string("\x01") + "first.dat",
                                                        kCrInside, "plain.txt", kCrAtEnd}));
  ASSERT_TRUE(requestImport(p, staged, true, err)) << err;

  const std::string message = start();
  const std::string before = backupNamed("before-move-from-jp");
  EXPECT_EQ(message, moved("JP", 4, before) + notHeld());
  // Every carried name came in through the journal; the other two stayed.
  Files expected = carried(snapshot(old));
  expected.emplace_back(kLineFeed, "mine alone: a line feed");
  expected.emplace_back(kTab, "mine alone: a tab");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(snapshot(p.userDir), expected);
  EXPECT_EQ(zipFiles(p.backupDir + "/" + before),
            asEntries(readme("before-move-from-jp"), carried(mineBefore)));
}

// A backup made before names with control bytes were left out of backups
// holds them as any zip tool writes them: they are restored as they were.
TEST_F(UncarriedNames, RestoreAtStartOfAnOldBackupHoldingControlByteNames) {
  firstStartDone();
  const std::string name = "quillory-backup-20250101-120000-before-0.7.0.zip";
  makeDirs(p.backupDir);
  const Files old = {{std::string("\x01") + "first.dat", "old soh"},
                     {kCrInside, "old cr inside"},
                     {kCrAtEnd, "old cr at the end"}};
  if (!pythonZip(p.backupDir + "/" + name, asEntries("a readme", old))) {
    GTEST_SKIP() << "python3 is not installed";
  }
  everyKindOfName(p.userDir, "mine");
  const Files mineBefore = snapshot(p.userDir);
  put(p.stateDir + "/restore.txt", name);

  const std::string message = start();
  const std::string safety = backupNamed("before-restore");
  EXPECT_EQ(message, "Restored the backup from " + backupLabel(name) +
                         ". What was there before is in " + safety + "." + notHeld());
  Files expected = old;
  expected.emplace_back(kLineFeed, "mine alone: a line feed");
  expected.emplace_back("plain.txt", "mine plain.txt");
  expected.emplace_back(kTab, "mine alone: a tab");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(snapshot(p.userDir), expected);
  EXPECT_EQ(zipFiles(p.backupDir + "/" + safety),
            asEntries(readme("before-restore"), carried(mineBefore)));
}

// A move file written elsewhere (by Python's zipfile) whose list names files
// with carriage returns, one at the end of a name: staged and imported as
// the names are.
TEST_F(UncarriedNames, OldMoveFileHoldingCarriageReturnNamesStagesAndComesIn) {
  firstStartDone();
  const Files files = {{std::string("\x01") + "first.dat", "soh"},
                       {kCrInside, "cr inside"},
                       {kCrAtEnd, "cr at the end"}};
  std::string manifest = "quillory-move 1\nfrom eu\n";
  Files entries{{"quillory-move.txt", ""}};
  for (const auto& [name, content] : files) {
    manifest += sha256Bytes(content.data(), content.size()) + " " + std::to_string(content.size()) +
                " " + name + "\n";
    entries.emplace_back("Saves/" + name, content);
  }
  entries[0].second = manifest;
  if (!pythonZip(tmp / "move.zip", entries)) GTEST_SKIP() << "python3 is not installed";
  put(p.userDir + "/" + kLineFeed, "mine alone: a line feed");
  Staged staged;
  std::string err;
  ASSERT_TRUE(stageImport(p, tmp / "move.zip", staged, err)) << err;
  EXPECT_EQ(staged.fileCount, 3);
  EXPECT_EQ(snapshot(p.stagingDir), files);
  ASSERT_TRUE(requestImport(p, staged, true, err)) << err;
  const std::string message = start();
  EXPECT_EQ(message.rfind(moved("EU", 3, backupNamed("before-move-from-eu")), 0), 0u) << message;
  Files expected = files;
  expected.emplace_back(kLineFeed, "mine alone: a line feed");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(snapshot(p.userDir), expected);
}

}  // namespace
}  // namespace appdata
