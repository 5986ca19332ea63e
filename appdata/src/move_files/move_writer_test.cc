// SPDX-License-Identifier: MIT
// The move-file writer: what it lists and packs, what other zip tools make of
// it, what it refuses, and that it reads each file once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "internal.h"
#include "move_fixtures.h"
#include "self_trace.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;

namespace {

TEST_F(MoveFiles, WriterListsEveryFileThenPacksThemInManifestOrder) {
  const auto p = places();
  const Files carried = {
      {"A.txt", "upper first"},
      {"a/b/c/deep.bin", std::string("\x00\x01\x02\xfe\xff", 5)},
      {"empty.dat", ""},
      {"saves/slot 1.dat", "slot one"},
      {"settings.txt", "volume=3\n"},
  };
  for (const auto& [name, content] : carried) put(p.userDir + "/" + name, content);
  for (const char* name :
       {"cache/x.bin", "games/Title.ISO", "notes.part", ".quillory-old/f", "vnt_disc/d.bin"}) {
    put(p.userDir + "/" + name, "left behind");
  }
  const auto before = snapshot(p.userDir);

  std::int32_t count = -1;
  std::string err = "untouched";
  ASSERT_TRUE(appdata::writeMoveArchive(p.userDir, "jp", move, &count, err)) << err;
  EXPECT_EQ(err, "untouched");
  EXPECT_EQ(count, 5);

  std::string manifest = header("jp");
  std::vector<std::string> names{"quillory-move.txt"};
  for (const auto& [name, content] : carried) {
    manifest += fileLine(content, name);
    names.push_back("Saves/" + name);
  }
  EXPECT_EQ(entryText(move, "quillory-move.txt"), manifest);
  EXPECT_EQ(entryNames(move), names);
  for (const auto& [name, content] : carried)
    EXPECT_EQ(entryText(move, "Saves/" + name), content) << name;
  // The empty file is listed with the digest of nothing.
  EXPECT_NE(manifest.find(
                "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 0 empty.dat\n"),
            std::string::npos);
  EXPECT_FALSE(exists(move + ".part"));
  EXPECT_EQ(snapshot(p.userDir), before);
}

TEST_F(MoveFiles, WriterOutputPassesOtherZipTools) {
  const auto p = places();
  put(p.userDir + "/saves/slot 1.dat", "slot one");
  put(p.userDir + "/empty.dat", "");
  put(p.userDir + "/card.gci", memoryCard(1));
  std::string err;
  ASSERT_TRUE(appdata::writeMoveArchive(p.userDir, "eu", move, nullptr, err)) << err;

  const std::string q = shellQuote(move);
  int tried = 0;
  if (haveTool("unzip")) {
    ++tried;
    std::string out;
    EXPECT_EQ(run("unzip -t " + q, &out), 0) << out;
  }
  if (haveTool("7z")) {
    ++tried;
    std::string out;
    EXPECT_EQ(run("7z t " + q, &out), 0) << out;
  }
  if (haveTool("bsdtar")) {
    ++tried;
    std::string out;
    EXPECT_EQ(run("bsdtar -xOf " + q + " >/dev/null", &out), 0) << out;
    EXPECT_EQ(run("bsdtar -tf " + q, &out), 0);
    EXPECT_EQ(out, "quillory-move.txt\nSaves/card.gci\nSaves/empty.dat\nSaves/saves/slot 1.dat\n");
  }
  if (haveTool("python3")) {
    ++tried;
    std::string out;
    EXPECT_EQ(run("python3 -c 'import sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "assert z.testzip() is None\n"
                  "assert z.read(\"Saves/saves/slot 1.dat\") == b\"slot one\"\n"
                  "assert all(i.compress_type == zipfile.ZIP_STORED for i in z.infolist())' " +
                      q,
                  &out),
              0)
        << out;
  }
  if (tried == 0) GTEST_SKIP() << "no zip tool to check with";
}

TEST_F(MoveFiles, WriterOfEmptyOrMissingFolderGivesManifestOnly) {
  const auto p = places();
  for (bool make : {false, true}) {
    SCOPED_TRACE(make ? "empty folder" : "missing folder");
    if (make) fs::create_directories(p.userDir);
    std::int32_t count = -1;
    std::string err;
    ASSERT_TRUE(appdata::writeMoveArchive(p.userDir, "eu", move, &count, err)) << err;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(entryNames(move), std::vector<std::string>{"quillory-move.txt"});
    EXPECT_EQ(entryText(move, "quillory-move.txt"), "quillory-move 1\nfrom eu\n");
  }
}

// A name with a line feed or a tab, which would split its manifest line or
// upset the journal, leaves that one file out, said in a sentence; every other
// control byte, a carriage return at the end of a name too, is carried and
// stages back as it was.
TEST_F(MoveFiles, WriterLeavesOutOnlyNamesALineCantHold) {
  const auto p = places();
  const Files carried = {
      {"\x01"
       "first.dat",
       "soh"},
      {"\x1b[31mred", "escape"},
      {"a.txt", "fine"},
      {"bell\x07", "bell"},
      {"ends\r", "cr at the end"},
      {"x\ry.dat", "cr inside"},
  };
  for (const auto& [name, content] : carried) put(p.userDir + "/" + name, content);
  put(p.userDir + "/saves/a\nb", "line feed");
  put(p.userDir + "/tab\there", "tab");
  const auto before = snapshot(p.userDir);
  std::int32_t count = -1;
  std::string err;
  appdata::Reason leftOut;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(appdata::writeMoveArchive(p.userDir, "jp", move, &count, leftOut, err)) << err;
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count, 6);
  EXPECT_EQ(leftOut.code, appdata::ReasonCode::moveNamesLeftOut);
  EXPECT_EQ(leftOut.text(),
            "The move file doesn't hold saves/a\\nb, tab\\there: their names hold a line feed or a "
            "tab, which no move file can carry. Rename them and export again to bring them along.");
  EXPECT_EQ(log,
            "[appdata] export: saves/a\\nb left out (its name holds a line feed or a tab)\n"
            "[appdata] export: tab\\there left out (its name holds a line feed or a tab)\n");
  EXPECT_EQ(snapshot(p.userDir), before);  // only read

  const auto to = placesBelow(tmp / "to");
  appdata::Staged staged;
  ASSERT_TRUE(appdata::stageImport(to, move, staged, err)) << err;
  EXPECT_EQ(staged.fileCount, 6);
  EXPECT_EQ(snapshot(to.stagingDir), carried);

  // The older form says nothing of it, and makes the same move file.
  std::int32_t again = -1;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(appdata::writeMoveArchive(p.userDir, "jp", tmp / "again.zip", &again, err)) << err;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(again, 6);
  EXPECT_EQ(entryNames(tmp / "again.zip"), entryNames(move));
  // As data: made, but in part, for the files it names.
  appdata::Outcome outcome;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(appdata::writeMoveArchive(p.userDir, "jp", tmp / "data.zip", &again, outcome));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(outcome.kind, appdata::Kind::changedInPart);
  EXPECT_EQ(outcome.changed, appdata::Changed::some);
  EXPECT_EQ(outcome.sentence(), leftOut.text());

  // One name alone.
  fs::remove(p.userDir + "/tab\there");
  ASSERT_TRUE(appdata::writeMoveArchive(p.userDir, "jp", tmp / "one.zip", &count, leftOut, err))
      << err;
  EXPECT_EQ(leftOut.text(),
            "The move file doesn't hold saves/a\\nb: its name holds a line feed or a tab, which no "
            "move file can carry. Rename it and export again to bring it along.");
}

// The count is the files a move file carries: none was made, so none is told.
TEST_F(MoveFiles, WriterPassesOnZipWritersReasonAndLeavesTheCount) {
  const auto p = places();
  put(p.userDir + "/a", "1");
  put(p.userDir + "/b", "2");
  std::int32_t count = -1;
  std::string err;
  EXPECT_FALSE(
      appdata::writeMoveArchive(p.userDir, "jp", tmp / "no-such-folder/move.zip", &count, err));
  EXPECT_EQ(err, "the file can't be made there");
  EXPECT_EQ(count, -1);
  EXPECT_FALSE(exists(tmp / "no-such-folder"));
  appdata::Outcome outcome;
  EXPECT_FALSE(
      appdata::writeMoveArchive(p.userDir, "jp", tmp / "no-such-folder/move.zip", &count, outcome));
  EXPECT_EQ(outcome.kind, appdata::Kind::failed);
  EXPECT_EQ(outcome.reason.code, appdata::ReasonCode::writeCantBeMade);
  ASSERT_TRUE(appdata::writeMoveArchive(p.userDir, "jp", move, &count, outcome));
  EXPECT_EQ(outcome.kind, appdata::Kind::changed);
  EXPECT_EQ(outcome.changed, appdata::Changed::all);
  EXPECT_TRUE(outcome.reason.empty());
}

TEST_F(MoveFiles, WriterStopsAtAnUnreadableFile) {
  const auto p = places();
  put(p.userDir + "/a", "1");
  put(p.userDir + "/locked", "2");
  fs::permissions(p.userDir + "/locked", fs::perms::none);
  if (access((p.userDir + "/locked").c_str(), R_OK) == 0)
    GTEST_SKIP() << "permissions don't bind this user";
  std::int32_t count = -1;
  std::string err;
  EXPECT_FALSE(appdata::writeMoveArchive(p.userDir, "jp", move, &count, err));
  EXPECT_EQ(err, "couldn't read locked (permission denied)");
  EXPECT_EQ(count, 2);  // as listed: the file fails when it is copied
  EXPECT_FALSE(exists(move));
  EXPECT_FALSE(exists(move + ".part"));
}

// The list is written into its place after the files: the archive must be
// byte for byte the one written from a list made beforehand.
TEST_F(MoveFiles, WriterGivesTheArchiveOfAListMadeBeforehand) {
  const auto p = places();
  const Files carried = {
      {"a.txt", "a"},
      {"big/one read.bin", std::string(appdata::kReadSize - 1, 'r')},
      {"big/two reads.bin", std::string(2 * appdata::kReadSize + 77, 'b')},
      {"big/exactly.bin", std::string(appdata::kReadSize, 'e')},
      {"empty.dat", ""},
      {"settings.txt", "volume=3\n"},
  };
  for (const auto& [name, content] : carried) put(p.userDir + "/" + name, content);
  std::string err;
  ASSERT_TRUE(appdata::writeMoveArchive(p.userDir, "eu", move, nullptr, err)) << err;

  std::string manifest = header("eu");
  Files sources;
  for (const std::string& name : appdata::listUserFiles(p.userDir)) {
    const std::string path = p.userDir + "/" + name;
    manifest +=
        appdata::sha256File(path) + " " + std::to_string(fs::file_size(path)) + " " + name + "\n";
    sources.emplace_back("Saves/" + name, path);
  }
  const std::string reference = tmp / "reference.zip";
  ASSERT_TRUE(appdata::writeZip(reference, sources, {{"quillory-move.txt", manifest}}, err)) << err;
  EXPECT_TRUE(slurp(move) == slurp(reference)) << "the archives differ";
  EXPECT_EQ(entryText(move, "quillory-move.txt"), manifest);
}

// Run under strace by the tests below: exports the target's Saves into its
// out/move.zip and writes the outcome to its outcome.txt.
TEST_F(MoveFiles, DISABLED_ExportForTrace) {
  const std::string dir = traceTarget();
  std::string err;
  const bool ok =
      appdata::writeMoveArchive(dir + "/Saves", "jp", dir + "/out/move.zip", nullptr, err);
  // Whole or not at all, for the test that waits for it.
  put(dir + "/outcome.part", ok ? std::string("ok") : err);
  fs::rename(dir + "/outcome.part", dir + "/outcome.txt");
}

// Each file is opened once: its digest, its CRC-32 and its copy come from one
// read (the read-back check reads the archive, not the files).
TEST_F(MoveFiles, WriterOpensEachFileOnce) {
  const std::vector<std::string> names = {"a.txt", "cards/slot a.gci", "big.bin"};
  put(tmp / "Saves/a.txt", "a");
  put(tmp / "Saves/cards/slot a.gci", memoryCard(2));
  put(tmp / "Saves/big.bin", std::string(3 * appdata::kReadSize, 'x'));
  fs::create_directories(tmp / "out");
  const Trace trace =
      traceSelf("MoveFiles.DISABLED_ExportForTrace", tmp.path(), "-e trace=open,openat");
  if (!trace.ran) GTEST_SKIP() << trace.whyNot;
  ASSERT_EQ(trace.status, 0) << trace.output;
  ASSERT_EQ(slurp(tmp / "outcome.txt"), "ok");
  for (const std::string& name : names) {
    std::size_t times = 0;
    for (const TracedCall& call : trace.calls) times += call.names(tmp / ("Saves/" + name)) ? 1 : 0;
    EXPECT_EQ(times, 1u) << name << "\n" << trace.log;
  }
}

// A file that changes while it is exported fails the export, naming it, and
// no move file is left: stopped at its second read, the file is cut shorter,
// grows, or is written over in place, then the export goes on.
TEST_F(MoveFiles, WriterFailsNamingAFileThatChangesWhileItIsRead) {
  if (!haveTool("strace")) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* label;
    void (*change)(const std::string& path);
  };
  const Case cases[] = {
      {"cut shorter",
       [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 1000), 0); }},
      {"grown",
       [](const std::string& path) {
         ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(5 * appdata::kReadSize)), 0);
       }},
      {"written over in place",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "changed", 7, 0), 7);
         ::close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string big = dir / "Saves/saves/big.dat";
    put(dir / "Saves/a.txt", "a");
    put(big, std::string(3 * appdata::kReadSize, 'x'));
    put(dir / "Saves/z.txt", "z");
    fs::create_directories(dir / "out");
    const std::string trace = dir / "trace.txt";
    // -P limits the trace, and the stop, to calls on the big file.
    ASSERT_EQ(run(traceSelfCommand("MoveFiles.DISABLED_ExportForTrace", dir.path(),
                                   "-P " + shellQuote(big) +
                                       " -e trace=read -e inject=read:signal=SIGSTOP:when=2",
                                   trace, "/dev/null") +
                  " &"),
              0);
    // The export stops at the file's second read; a generous bound keeps a
    // broken run from hanging the suite.
    int stopped = 0;
    for (int tries = 0; tries < 3000 && stopped == 0; ++tries) {
      const std::string log = slurp(trace);
      const std::size_t at = log.find(" --- stopped by SIGSTOP");
      if (at != std::string::npos) {
        const std::size_t lineStart = log.rfind('\n', at);
        stopped = std::atoi(log.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1));
      } else {
        ::usleep(10000);
      }
    }
    ASSERT_GT(stopped, 0) << slurp(trace);
    c.change(big);
    ASSERT_EQ(::kill(stopped, SIGCONT), 0);
    for (int tries = 0; tries < 3000 && !exists(dir / "outcome.txt"); ++tries) ::usleep(10000);
    EXPECT_EQ(slurp(dir / "outcome.txt"), "saves/big.dat changed while it was being read");
    EXPECT_FALSE(exists(dir / "out/move.zip"));
    EXPECT_FALSE(exists(dir / "out/move.zip.part"));
  }
}

// ---- Folders that can't be read whole, and links -----------------------------

TEST_F(MoveFiles, ExportFailsNamingAFolderItCouldNotRead) {
  const std::string old = tmp / "old";
  put(old + "/saves/slot1.dat", "1");
  put(old + "/saves/locked/slot2.dat", "2");
  handOver(tmp.path());
  lockAway(old + "/saves/locked");
  const std::string said = asUnprivileged([&] {
    std::string err;
    std::int32_t count = -1;
    const bool made = appdata::writeMoveArchive(old, "jp", move, &count, err);
    return std::to_string(made) + " " + std::to_string(count) + " " + err;
  });
  EXPECT_EQ(said, "0 -1 couldn't read the folder saves/locked (permission denied)");
  EXPECT_FALSE(exists(move));
  EXPECT_FALSE(exists(move + ".part"));

  // A folder that can't be read at all is not one with nothing to move.
  lockAway(old);
  EXPECT_EQ(asUnprivileged([&] {
              std::string err;
              std::int32_t count = -1;
              const bool made = appdata::writeMoveArchive(old, "jp", move, &count, err);
              return std::to_string(made) + " " + std::to_string(count) + " " + err;
            }),
            "0 -1 couldn't read the folder " + old + " (permission denied)");
  EXPECT_FALSE(exists(move));
}

// A link to a file outside the folder travels under its own name, so the
// move file stages; a link to a folder and a dangling link carry nothing.
TEST_F(MoveFiles, LinksTravelUnderTheirOwnNames) {
  const std::string old = tmp / "old";
  put(old + "/saves/slot1.dat", "1");
  put(tmp / "elsewhere/o.txt", "outside");
  fs::create_symlink(tmp / "elsewhere/o.txt", old + "/saves/o.txt");
  fs::create_symlink("slot1.dat", old + "/saves/again.dat");
  fs::create_symlink(tmp / "elsewhere", old + "/card");
  fs::create_symlink(tmp / "nowhere", old + "/dangling");
  std::string err;
  std::int32_t count = 0;
  ASSERT_TRUE(appdata::writeMoveArchive(old, "jp", move, &count, err)) << err;
  EXPECT_EQ(count, 3);
  EXPECT_EQ(entryNames(move),
            (std::vector<std::string>{"quillory-move.txt", "Saves/saves/again.dat",
                                      "Saves/saves/o.txt", "Saves/saves/slot1.dat"}));

  const auto p = places();
  appdata::Staged staged;
  ASSERT_TRUE(appdata::stageImport(p, move, staged, err)) << err;
  EXPECT_EQ(staged.fileCount, 3);
  EXPECT_EQ(slurp(p.stagingDir + "/saves/o.txt"), "outside");
  EXPECT_EQ(slurp(p.stagingDir + "/saves/again.dat"), "1");
}

}  // namespace
