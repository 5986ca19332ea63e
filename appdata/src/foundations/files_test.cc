// SPDX-License-Identifier: MIT
// File primitives on real files in temporary folders: all-or-nothing
// writes and what they sync, folders, whole-file reads, scratch names, the
// time stamp.
#include "foundations/files.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "self_trace.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

using appdata_test::exists;
using appdata_test::put;
using appdata_test::slurp;
using appdata_test::TempDir;

// Runs the file primitives on real files and checks both what they return and what is left on
// disk. The writeText tests make each stage fail in turn (opening the part, writing it, renaming
// it) and expect the old content to stay. The order of syncs can't be seen from the result, so two
// disabled tests do the bare work and are run again under strace, where their partner tests read
// the calls. The rest covers reading, folder making, path splitting, the time stamp and links
// planted at scratch names.
void symlinkOrFail(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// ---- writeText ----------------------------------------------------------------

TEST(WriteText, WritesNewAndEmptyFilesAndLeavesNoPart) {
  TempDir dir;
  // The length is given because the text holds a null byte; without it the string would end after
  // 9 of its 15 bytes.
  const std::string binary = std::string("line\r\nnul\0byte\xff", 15);
  EXPECT_TRUE(appdata::writeText(dir / "new.txt", binary));
  EXPECT_EQ(slurp(dir / "new.txt"), binary);
  EXPECT_FALSE(exists(dir / "new.txt.part"));

  // Writing no bytes counts as success, since fwrite returns 0 and that equals the size of the
  // text.
  EXPECT_TRUE(appdata::writeText(dir / "empty.txt", ""));
  EXPECT_TRUE(appdata::isFile(dir / "empty.txt"));
  EXPECT_EQ(slurp(dir / "empty.txt"), "");
  EXPECT_FALSE(exists(dir / "empty.txt.part"));
}

TEST(WriteText, ReplacesTheWholeFile) {
  TempDir dir;
  // The old file is far longer than the new text, so a write in place without truncation would
  // leave a tail of it.
  put(dir / "t.txt", std::string(10000, 'o'));
  EXPECT_TRUE(appdata::writeText(dir / "t.txt", "short"));
  EXPECT_EQ(slurp(dir / "t.txt"), "short");
  EXPECT_FALSE(exists(dir / "t.txt.part"));
}

TEST(WriteText, MissingFolderFailsAndMakesNothing) {
  TempDir dir;
  // The part file would lie in the same missing folder, so opening it fails and nothing has been
  // made by then.
  EXPECT_FALSE(appdata::writeText(dir / "no/such/t.txt", "x"));
  EXPECT_FALSE(exists(dir / "no"));
}

TEST(WriteText, StalePartFileIsTruncatedAndReused) {
  TempDir dir;
  put(dir / "t.txt", "old");
  // The exclusive create meets this leftover, createScratch unlinks it and its second attempt
  // makes an empty file. None of the 5000 bytes can end up behind the new text.
  put(dir / "t.txt.part", std::string(5000, 'z'));
  EXPECT_TRUE(appdata::writeText(dir / "t.txt", "new"));
  EXPECT_EQ(slurp(dir / "t.txt"), "new");
  EXPECT_FALSE(exists(dir / "t.txt.part"));
}

TEST(WriteText, PartThatCannotBeOpenedKeepsTheOldContent) {
  TempDir dir;
  put(dir / "t.txt", "old");
  // A folder is neither unlinked nor writable, so createScratch fails and writeText returns before
  // the rename.
  fs::create_directory(dir / "t.txt.part");
  EXPECT_FALSE(appdata::writeText(dir / "t.txt", "new"));
  EXPECT_EQ(slurp(dir / "t.txt"), "old");
}

TEST(WriteText, FailedRenameRemovesThePart) {
  TempDir dir;
  // A folder with something in it can't be replaced by a file.
  put(dir / "t.txt/inside", "keep");
  // The part is written and synced in full here; only the rename fails, and the part must be
  // cleaned up after it.
  EXPECT_FALSE(appdata::writeText(dir / "t.txt", "new"));
  EXPECT_EQ(slurp(dir / "t.txt/inside"), "keep");
  EXPECT_FALSE(exists(dir / "t.txt.part"));
}

TEST(WriteText, FailedWriteKeepsTheOldContentAndRemovesThePart) {
  TempDir dir;
  put(dir / "t.txt", "old");
  // A file-size limit makes the write itself fail (EFBIG) even for root.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit tight = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards. The text of 1
  // MiB goes well past 4096 bytes.
  tight.rlim_cur = 4096;
  // By default this signal ends the process. Ignored, it lets the write return an error that
  // writeText can handle.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  // The result is kept and checked later, so that the test's own output isn't written under the
  // tight limit.
  const bool written = appdata::writeText(dir / "t.txt", std::string(1 << 20, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The handler comes back after the limit is lifted; the other way round, a write in between
  // could end the process.
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(slurp(dir / "t.txt"), "old");
  EXPECT_FALSE(exists(dir / "t.txt.part"));
}

// Run under strace by the test below.
TEST(WriteText, DISABLED_WriteForTrace) {
  // The DISABLED_ prefix keeps this out of a normal run. The path comes from traceTarget, so the
  // traced process works on the file its parent will inspect.
  EXPECT_TRUE(appdata::writeText(appdata_test::traceTarget(), "traced"));
}

// Either call makes the file's data durable, so the tests accept both.
bool isSync(const appdata_test::TracedCall& call) {
  return call.name == "fsync" || call.name == "fdatasync";
}

TEST(WriteText, SyncsTheFileBeforeTheRenameAndTheFolderAfterIt) {
  TempDir dir;
  const std::string target = dir / "t.txt";
  const appdata_test::Trace trace =
      appdata_test::traceSelf("WriteText.DISABLED_WriteForTrace", target,
                              "-e trace=open,openat,fsync,fdatasync,rename,renameat,renameat2");
  if (!trace.ran) GTEST_SKIP() << trace.whyNot;
  ASSERT_EQ(trace.status, 0) << trace.output;
  ASSERT_EQ(slurp(target), "traced");

  // These flags follow the order of the calls: a sync of the part counts only before the rename, a
  // sync of the folder only after it. Without the first, a power cut could leave the new name on a
  // file with missing content; without the second, the rename itself could be lost.
  bool partSynced = false, renamed = false, partSyncedBeforeRename = false,
       folderSyncedAfter = false;
  for (const appdata_test::TracedCall& call : trace.calls) {
    if (isSync(call)) {
      if (call.names(target + ".part") && !renamed) partSynced = true;
      if (call.names(dir.path()) && renamed) folderSyncedAfter = true;
    } else if (call.name.rfind("rename", 0) == 0 && call.names(target + ".part")) {
      renamed = true;
      // The state is copied at the moment of the rename, so later syncs can't change the verdict.
      partSyncedBeforeRename = partSynced;
    }
  }
  EXPECT_TRUE(renamed) << trace.log;
  EXPECT_TRUE(partSyncedBeforeRename) << trace.log;
  EXPECT_TRUE(folderSyncedAfter) << trace.log;
}

// Run under strace by the test below.
TEST(MakeDirs, DISABLED_MakeForTrace) { appdata::makeDirs(appdata_test::traceTarget()); }

// Every folder makeDirs creates must be recorded in the folder that holds it.
TEST(MakeDirs, SyncsTheFolderHoldingEachFolderItMakes) {
  TempDir dir;
  const std::string target = dir / "a/b/c";
  appdata_test::Trace trace = appdata_test::traceSelf("MakeDirs.DISABLED_MakeForTrace", target,
                                                      "-e trace=open,openat,fsync,fdatasync");
  if (!trace.ran) GTEST_SKIP() << trace.whyNot;
  ASSERT_EQ(trace.status, 0) << trace.output;
  ASSERT_TRUE(std::filesystem::is_directory(target));

  std::vector<std::string> synced;
  for (const appdata_test::TracedCall& call : trace.calls) {
    if (isSync(call)) synced.push_back(call.path(0));
  }
  // These are the parents of a, b and c. The deepest folder isn't in the list, because its entry
  // is recorded in a/b and it holds nothing yet.
  for (const std::string& folder : {dir.path(), dir / "a", dir / "a/b"}) {
    EXPECT_NE(std::find(synced.begin(), synced.end(), folder), synced.end()) << folder << "\n"
                                                                             << trace.log;
  }

  // A folder that is already there costs no sync at all.
  trace =
      appdata_test::traceSelf("MakeDirs.DISABLED_MakeForTrace", target, "-e trace=fsync,fdatasync");
  ASSERT_EQ(trace.status, 0) << trace.output;
  // The first run made the whole path, so makeDirs finds nothing missing and returns before it
  // creates or syncs.
  EXPECT_EQ(trace.count("fsync") + trace.count("fdatasync"), 0u) << trace.log;
}

// ---- readText, isFile, makeDirs ---------------------------------------------

TEST(ReadText, ReadsEveryByteAsStored) {
  TempDir dir;
  // The explicit length of 8 keeps the null and the byte after it. Line ends must come back as
  // stored, with no translation.
  const std::string crlf = std::string("a\r\nb\r\n\0\x80", 8);
  put(dir / "crlf.txt", crlf);
  std::string out = "previous";
  EXPECT_TRUE(appdata::readText(dir / "crlf.txt", out));
  EXPECT_EQ(out, crlf);

  // Larger than any single read.
  std::string big(300001, '\0');
  // With a buffer of 65536 bytes, 300001 bytes take at least five reads: four full ones make
  // 262144, and 37857 remain. The changing bytes would show a piece put together wrongly.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  put(dir / "big.bin", big);
  EXPECT_TRUE(appdata::readText(dir / "big.bin", out));
  EXPECT_EQ(out, big);

  put(dir / "empty.txt", "");
  // The string still holds the big file here, so this also shows that an empty file replaces the
  // old output.
  EXPECT_TRUE(appdata::readText(dir / "empty.txt", out));
  EXPECT_EQ(out, "");
}

TEST(ReadText, WhatCannotBeOpenedLeavesTheOutputAlone) {
  TempDir dir;
  std::string out = "previous";
  EXPECT_FALSE(appdata::readText(dir / "missing.txt", out));
  EXPECT_EQ(out, "previous");
  // On Linux a folder can be opened for reading; readWhole turns it away when fstat says it isn't
  // a regular file.
  EXPECT_FALSE(appdata::readText(dir.path(), out)) << "a folder is not a file";
  EXPECT_EQ(out, "previous");
}

TEST(IsFile, OnlyRegularFilesFollowingLinks) {
  TempDir dir;
  put(dir / "file", "x");
  fs::create_directory(dir / "folder");
  symlinkOrFail(dir / "file", dir / "to-file");
  symlinkOrFail(dir / "folder", dir / "to-folder");
  symlinkOrFail(dir / "nowhere", dir / "dangling");
  // isFile asks for the status and doesn't open the path, so a pipe with no writer can't make it
  // wait.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    bool file;
  } cases[] = {{"file", true},      {"to-file", true}, {"folder", false},  {"to-folder", false},
               {"dangling", false}, {"fifo", false},   {"missing", false}, {"file/below", false}};
  for (const auto& c : cases) EXPECT_EQ(appdata::isFile(dir / c.name), c.file) << c.name;
  EXPECT_FALSE(appdata::isFile(""));
}

TEST(MakeDirs, MakesMissingParentsAndAcceptsExistingFolders) {
  TempDir dir;
  appdata::makeDirs(dir / "a/b/c");
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  put(dir / "a/b/c/keep", "k");
  appdata::makeDirs(dir / "a/b/c");
  EXPECT_EQ(slurp(dir / "a/b/c/keep"), "k");
  // Under a file nothing can be made; nothing is reported either.
  put(dir / "plain", "p");
  // Creating the folder fails and makeDirs returns before any sync; what matters here is that the
  // file in the way stays whole.
  appdata::makeDirs(dir / "plain/sub");
  EXPECT_EQ(slurp(dir / "plain"), "p");
}

// ---- folderOf, stamp ---------------------------------------------------------

TEST(FolderOf, PartBeforeTheLastSlash) {
  // A bare name and a name at the root both give an empty string, unlike entryFolder, which gives
  // "." and "/" for them.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/c.txt", "/a/b"}, {"a/b", "a"}, {"name", ""}, {"/top", ""}, {"a/", "a"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(appdata::folderOf(c.first), c.second) << c.first;
}

// Minutes since midnight of a stamp's time part.
int minutesOf(const std::string& stamp) {
  // The hour starts at position 9, after eight digits and the dash, and the minutes at 11. A time
  // part of 142530 gives 14 * 60 + 25 = 865.
  return std::stoi(stamp.substr(9, 2)) * 60 + std::stoi(stamp.substr(11, 2));
}

TEST(Stamp, LocalTimeAsDateDashTime) {
  const std::string s = appdata::stamp();
  ASSERT_EQ(s.size(), 15u) << s;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8) {
      EXPECT_EQ(s[i], '-') << s;
    } else {
      EXPECT_TRUE(s[i] >= '0' && s[i] <= '9') << s;
    }
  }
  const int month = std::stoi(s.substr(4, 2)), day = std::stoi(s.substr(6, 2));
  EXPECT_TRUE(month >= 1 && month <= 12) << s;
  EXPECT_TRUE(day >= 1 && day <= 31) << s;
  EXPECT_LT(std::stoi(s.substr(9, 2)), 24) << s;

  // The zone matters: nine hours east of UTC reads nine hours later.
  const char* savedZone = std::getenv("TZ");
  // The value is copied because setenv may overwrite what getenv pointed to. The pointer is used
  // afterwards only to tell whether TZ was set at all.
  const std::string saved = savedZone ? savedZone : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  const std::string utc = appdata::stamp();
  ::setenv("TZ", "XST-9", 1);
  ::tzset();
  // In this notation the sign is reversed: -9 means nine hours east of UTC.
  const std::string east = appdata::stamp();
  if (savedZone) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  // The east may already be in the next day: 05:00 against 20:00 is 300 - 1200 = -900. The
  // remainder keeps the minus sign in C++, so a day is added, which gives 540.
  const int difference = ((minutesOf(east) - minutesOf(utc)) % 1440 + 1440) % 1440;
  // Nine hours are 540 minutes; one minute of slack allows for the clock turning over between the
  // two stamps.
  EXPECT_TRUE(difference >= 539 && difference <= 541) << utc << " vs " << east;
}

// ---- Scratch names ---------------------------------------------------------------

// A link at a scratch name is replaced, never followed, whether it dangles
// or names a file.
TEST(WriteText, ALinkAtThePartNameIsReplacedNotFollowed) {
  TempDir dir;
  put(dir / "elsewhere/kept.txt", "untouched");
  symlinkOrFail(dir / "elsewhere/new.txt", dir / "a.txt.part");   // dangling
  symlinkOrFail(dir / "elsewhere/kept.txt", dir / "b.txt.part");  // to a file
  EXPECT_TRUE(appdata::writeText(dir / "a.txt", "a"));
  EXPECT_TRUE(appdata::writeText(dir / "b.txt", "b"));
  EXPECT_EQ(slurp(dir / "a.txt"), "a");
  EXPECT_EQ(slurp(dir / "b.txt"), "b");
  // Opening through the dangling link would have created this file.
  EXPECT_FALSE(exists(dir / "elsewhere/new.txt"));
  EXPECT_EQ(slurp(dir / "elsewhere/kept.txt"), "untouched");
  struct stat info;
  // lstat looks at the name itself. Had the link stayed, the rename would have carried it to
  // b.txt, and stat would still have reported a regular file.
  ASSERT_EQ(::lstat((dir / "b.txt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

}  // namespace
