// File primitives, the skip rules and the listing of the user folder, on real
// files in temporary folders.
#include "internal.h"
#include "test_util.h"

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

namespace fs = std::filesystem;

namespace {

using appdata_test::exists;
using appdata_test::put;
using appdata_test::slurp;
using appdata_test::TempDir;

// ASSERT_EQ ends only this helper, not the test that called it; a failed link is recorded and the
// test runs on. The target is stored as given and needn't exist, which the dangling links below
// rely on.
void symlinkOrFail(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// ---- writeText ----------------------------------------------------------------

TEST(WriteText, WritesNewAndEmptyFilesAndLeavesNoPart) {
  TempDir dir;
  // The length is given because a plain literal would end at the NUL: 4 letters, CR LF, "nul", the
  // NUL, "byte" and ff make 15 bytes.
  const std::string binary = std::string("line\r\nnul\0byte\xff", 15);
  EXPECT_TRUE(appdata::writeText(dir / "new.txt", binary));
  EXPECT_EQ(slurp(dir / "new.txt"), binary);
  EXPECT_FALSE(exists(dir / "new.txt.part"));

  // Empty content must still make a file. isFile checks that it exists, apart from what reads back
  // as empty.
  EXPECT_TRUE(appdata::writeText(dir / "empty.txt", ""));
  EXPECT_TRUE(appdata::isFile(dir / "empty.txt"));
  EXPECT_EQ(slurp(dir / "empty.txt"), "");
  EXPECT_FALSE(exists(dir / "empty.txt.part"));
}

TEST(WriteText, ReplacesTheWholeFile) {
  TempDir dir;
  // Far longer than the new text: writing over it in place without truncating would leave 9995 old
  // bytes behind "short".
  put(dir / "t.txt", std::string(10000, 'o'));
  EXPECT_TRUE(appdata::writeText(dir / "t.txt", "short"));
  EXPECT_EQ(slurp(dir / "t.txt"), "short");
  EXPECT_FALSE(exists(dir / "t.txt.part"));
}

TEST(WriteText, MissingFolderFailsAndMakesNothing) {
  TempDir dir;
  // writeText makes no parent folders, so a caller needs makeDirs first. Not even the topmost
  // missing folder may appear.
  EXPECT_FALSE(appdata::writeText(dir / "no/such/t.txt", "x"));
  EXPECT_FALSE(exists(dir / "no"));
}

TEST(WriteText, StalePartFileIsTruncatedAndReused) {
  TempDir dir;
  put(dir / "t.txt", "old");
  // The leftover is longer than the new text, so any of its bytes that survived would follow "new"
  // once the part is renamed into place.
  put(dir / "t.txt.part", std::string(5000, 'z'));
  EXPECT_TRUE(appdata::writeText(dir / "t.txt", "new"));
  EXPECT_EQ(slurp(dir / "t.txt"), "new");
  EXPECT_FALSE(exists(dir / "t.txt.part"));
}

TEST(WriteText, PartThatCannotBeOpenedKeepsTheOldContent) {
  TempDir dir;
  put(dir / "t.txt", "old");
  // A folder at the part's name can't be opened for writing even by root, whom permission bits
  // wouldn't stop. The old file must stay untouched until a complete part exists.
  fs::create_directory(dir / "t.txt.part");
  EXPECT_FALSE(appdata::writeText(dir / "t.txt", "new"));
  EXPECT_EQ(slurp(dir / "t.txt"), "old");
}

TEST(WriteText, FailedRenameRemovesThePart) {
  TempDir dir;
  // A folder with something in it can't be replaced by a file.
  put(dir / "t.txt/inside", "keep");
  // Here the part is written in full and only the rename fails, so this covers the cleanup after
  // the last step rather than after an earlier one.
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
  // Starts from the saved limits so that only the soft one changes. An unprivileged process may
  // raise its soft limit again up to the hard one, but can't raise a lowered hard limit.
  struct rlimit tight = saved;
  tight.rlim_cur = 4096;
  // By default SIGXFSZ ends the process. Ignored, it lets the write return EFBIG, which writeText
  // can then handle.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  // The text is 1048576 bytes against a limit of 4096, so it can't be written whole. The result is
  // kept and checked later, so that the limit no longer holds when the test framework writes its
  // own output.
  const bool written = appdata::writeText(dir / "t.txt", std::string(1 << 20, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Put back after the limit, so no write can meet the tight limit with the default action in
  // force.
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(slurp(dir / "t.txt"), "old");
  EXPECT_FALSE(exists(dir / "t.txt.part"));
}

// Run under strace by the test below.
TEST(WriteText, DISABLED_WriteForTrace) {
  // The path arrives through the environment, set by traceSelf. Run by hand without it, the test
  // stops here instead of passing a null pointer on.
  const char* target = std::getenv("APPDATA_TRACE_TARGET");
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(appdata::writeText(target, "traced"));
}

// Pulls the descriptor out of `... = 3` and the first quoted path of a line.
std::string resultOf(const std::string& line) {
  // Searches from the end, since the result stands last and an earlier "= " could belong to an
  // argument. A line ending in `= 3` gives "3"; one ending in `= -1 ENOENT` gives "", as the minus
  // sign is no digit.
  const std::size_t eq = line.rfind("= ");
  if (eq == std::string::npos) return "";
  // When digits run to the end of the line, the search returns npos and the length becomes huge;
  // substr cuts it to what is left.
  return line.substr(eq + 2, line.find_first_not_of("0123456789", eq + 2) - eq - 2);
}
std::string firstQuoted(const std::string& line) {
  const std::size_t q1 = line.find('"');
  // Without a first quote, q1 + 1 wraps to 0 and this search also finds nothing, so the check
  // below covers both cases.
  const std::size_t q2 = line.find('"', q1 + 1);
  if (q1 == std::string::npos || q2 == std::string::npos) return "";
  return line.substr(q1 + 1, q2 - q1 - 1);
}

// Runs the disabled test `test` of this program again under strace, tracing
// `calls` into the file `trace`, with APPDATA_TRACE_TARGET set to `target`.
// Returns its exit status.
int traceSelf(const std::string& test, const std::string& target, const std::string& calls,
              const std::string& trace, std::string& output) {
  char self[4096];
  // readlink adds no terminating NUL, so one byte of the buffer is held back for it. The link
  // leads to the running program, wherever it was started from.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  self[length] = '\0';
  return appdata_test::run(
      // The leak checker of a sanitizer build can't work under ptrace.
      "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 APPDATA_TRACE_TARGET=" +
          appdata_test::shellQuote(target) + " strace -f -qq -e trace=" + calls + " -o " +
          appdata_test::shellQuote(trace) + " " + appdata_test::shellQuote(self) +
          " --gtest_also_run_disabled_tests --gtest_filter=" + test + " 2>&1",
      &output);
}

// The fsync and rename calls of a trace, in order, each with the path it
// concerns: for fsync the path its descriptor was opened with, for a rename
// its source.
struct TracedCall {
  std::string call;  // "fsync" or "rename"
  std::string path;
};
// Replays the log line by line: opens are remembered, and each fsync is matched to the path behind
// its descriptor. An fsync whose descriptor has no open in the log is dropped.
std::vector<TracedCall> tracedCalls(const std::string& log) {
  std::vector<std::pair<std::string, std::string>> open;  // descriptor, path
  std::vector<TracedCall> calls;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    // A last line without a line feed still counts; start then passes the end of the log and the
    // loop stops.
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    // "open" must come before the parenthesis, so that it is part of the call's name and not of a
    // path among the arguments.
    if (line.find("open") != std::string::npos && line.find("open") < line.find('(')) {
      // A failed open is stored with an empty descriptor, which no fsync line with a number can
      // match.
      open.emplace_back(resultOf(line), firstQuoted(line));
    } else if (line.find("fsync(") != std::string::npos) {
      const std::size_t at = line.find("fsync(") + 6;
      const std::string fd = line.substr(at, line.find(')', at) - at);
      // Descriptors are reused after a close, so the newest open wins. If 3 was first the part
      // file and later the folder, a following fsync(3) belongs to the folder.
      for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (it->first == fd) {
          calls.push_back({"fsync", it->second});
          break;
        }
      }
    } else if (line.find("rename") != std::string::npos) {
      // The source is the first quoted path of a rename and the destination the second, so
      // firstQuoted gives the source.
      calls.push_back({"rename", firstQuoted(line)});
    }
  }
  return calls;
}

TEST(WriteText, SyncsTheFileBeforeTheRenameAndTheFolderAfterIt) {
  if (!appdata_test::haveTool("strace")) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  const std::string target = dir / "t.txt";
  const std::string trace = dir / "trace.txt";
  std::string output;
  const int status =
      traceSelf("WriteText.DISABLED_WriteForTrace", target,
                "open,openat,fsync,fdatasync,fcntl,rename,renameat,renameat2", trace, output);
  // Some environments forbid ptrace, and strace can't work there. That says nothing about
  // writeText, so the test is skipped; other failures still count.
  if (status != 0 && output.find("ptrace") != std::string::npos) GTEST_SKIP() << output;
  ASSERT_EQ(status, 0) << output;
  // Shows that the traced run did its work: by default a filter that matches no test also exits
  // with 0.
  ASSERT_EQ(slurp(target), "traced");

  const std::string log = slurp(trace);
  bool partSynced = false, renamed = false, partSyncedBeforeRename = false, folderSyncedAfter = false;
  // The flags depend on order. Fsync of the part, its rename, then fsync of the folder sets them
  // all. Without the first sync a crash could leave the new name on missing data; without the
  // last, the rename itself could be lost.
  for (const TracedCall& traced : tracedCalls(log)) {
    if (traced.call == "fsync") {
      // A sync after the rename comes too late to protect the old content, so it isn't counted.
      if (traced.path == target + ".part" && !renamed) partSynced = true;
      if (traced.path == dir.path() && renamed) folderSyncedAfter = true;
    } else if (traced.path == target + ".part") {
      renamed = true;
      // Copies what was known at the moment of the rename, keeping the verdict apart from the
      // running flag.
      partSyncedBeforeRename = partSynced;
    }
  }
  EXPECT_TRUE(renamed) << log;
  EXPECT_TRUE(partSyncedBeforeRename) << log;
  EXPECT_TRUE(folderSyncedAfter) << log;
}

// Run under strace by the test below.
TEST(MakeDirs, DISABLED_MakeForTrace) {
  const char* target = std::getenv("APPDATA_TRACE_TARGET");
  ASSERT_NE(target, nullptr);
  appdata::makeDirs(target);
}

// Every folder makeDirs creates must be recorded in the folder that holds it.
TEST(MakeDirs, SyncsTheFolderHoldingEachFolderItMakes) {
  if (!appdata_test::haveTool("strace")) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  // Three folders are missing, and their entries are written in the temporary folder, in a and in
  // a/b. Those are the paths looked for below; c holds no new entry.
  const std::string target = dir / "a/b/c";
  const std::string trace = dir / "trace.txt";
  std::string output;
  const int status =
      traceSelf("MakeDirs.DISABLED_MakeForTrace", target, "open,openat,fsync", trace, output);
  if (status != 0 && output.find("ptrace") != std::string::npos) GTEST_SKIP() << output;
  ASSERT_EQ(status, 0) << output;
  ASSERT_TRUE(std::filesystem::is_directory(target));

  const std::string log = slurp(trace);
  std::vector<std::string> synced;
  for (const TracedCall& traced : tracedCalls(log)) {
    if (traced.call == "fsync") synced.push_back(traced.path);
  }
  for (const std::string& folder : {dir.path(), dir / "a", dir / "a/b"}) {
    // Only presence is checked, not the order of the syncs or how often each happens.
    EXPECT_NE(std::find(synced.begin(), synced.end(), folder), synced.end()) << folder << "\n" << log;
  }

  // A folder that is already there costs no sync at all.
  ASSERT_EQ(traceSelf("MakeDirs.DISABLED_MakeForTrace", target, "fsync", trace, output), 0)
      << output;
  // strace overwrites its output file, so this log holds the second run alone, in which a/b/c
  // already exists.
  EXPECT_EQ(slurp(trace).find("fsync("), std::string::npos) << slurp(trace);
}

// ---- readText, isFile, makeDirs ---------------------------------------------

TEST(ReadText, ReadsEveryByteAsStored) {
  TempDir dir;
  // Eight bytes with the length given: two CR LF lines, a NUL and a byte above 7f. Newline
  // translation, stopping at the NUL or decoding as text would each change them.
  const std::string crlf = std::string("a\r\nb\r\n\0\x80", 8);
  put(dir / "crlf.txt", crlf);
  std::string out = "previous";
  EXPECT_TRUE(appdata::readText(dir / "crlf.txt", out));
  EXPECT_EQ(out, crlf);

  // Larger than any single read.
  std::string big(300001, '\0');
  // Multiplying by 7 runs through all 256 byte values before repeating, so a lost or shifted
  // stretch shows up unless its length is a multiple of 256.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  put(dir / "big.bin", big);
  EXPECT_TRUE(appdata::readText(dir / "big.bin", out));
  EXPECT_EQ(out, big);

  put(dir / "empty.txt", "");
  // The output still holds the 300001 bytes of the last read, so success on an empty file has to
  // clear it.
  EXPECT_TRUE(appdata::readText(dir / "empty.txt", out));
  EXPECT_EQ(out, "");
}

TEST(ReadText, WhatCannotBeOpenedLeavesTheOutputAlone) {
  TempDir dir;
  std::string out = "previous";
  EXPECT_FALSE(appdata::readText(dir / "missing.txt", out));
  EXPECT_EQ(out, "previous");
  // On Linux a folder can be opened for reading and only the read fails, so a successful open
  // isn't enough reason to touch the output.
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
  // Opening a fifo for reading can block until a writer comes, so isFile has to answer from the
  // file's type.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    bool file;
  } cases[] = {{"file", true},      {"to-file", true}, {"folder", false}, {"to-folder", false},
               {"dangling", false}, {"fifo", false},   {"missing", false}, {"file/below", false}};
  // "file/below" asks for something beneath a plain file. The lookup fails differently from a
  // missing name, but the answer must be the same.
  for (const auto& c : cases) EXPECT_EQ(appdata::isFile(dir / c.name), c.file) << c.name;
  EXPECT_FALSE(appdata::isFile(""));
}

TEST(MakeDirs, MakesMissingParentsAndAcceptsExistingFolders) {
  TempDir dir;
  appdata::makeDirs(dir / "a/b/c");
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  put(dir / "a/b/c/keep", "k");
  // The second call meets the complete path, and must neither fail nor empty the innermost folder.
  appdata::makeDirs(dir / "a/b/c");
  EXPECT_EQ(slurp(dir / "a/b/c/keep"), "k");
  // Under a file nothing can be made; nothing is reported either.
  put(dir / "plain", "p");
  appdata::makeDirs(dir / "plain/sub");
  EXPECT_EQ(slurp(dir / "plain"), "p");
}

// ---- Small text helpers -------------------------------------------------------

TEST(EndsWith, ComparesBytesExactly) {
  // "art" with ".part" is the case where the suffix is longer than the text: subtracting the
  // lengths unchecked would wrap around. An empty suffix matches everything, even an empty text.
  const struct {
    const char* text;
    const char* suffix;
    bool expected;
  } cases[] = {
      {"name.part", ".part", true}, {"name.part", "", true},    {"", "", true},
      {"art", ".part", false},      {"NAME.ISO", ".iso", false}, {"x.iso", "x.iso", true},
      {"x.isox", ".iso", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appdata::endsWith(c.text, c.suffix), c.expected) << c.text << " / " << c.suffix;
  }
}

TEST(FolderOf, PartBeforeTheLastSlash) {
  // "name" and "/top" both give an empty folder, so the result can't tell a bare name from an
  // entry directly under the root.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/c.txt", "/a/b"}, {"a/b", "a"}, {"name", ""}, {"/top", ""}, {"a/", "a"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(appdata::folderOf(c.first), c.second) << c.first;
}

// Minutes since midnight of a stamp's time part.
int minutesOf(const std::string& stamp) {
  // The hour starts at index 9, behind eight date digits and the dash. In 20240131-093005 it reads
  // 09 and 30, giving 570.
  return std::stoi(stamp.substr(9, 2)) * 60 + std::stoi(stamp.substr(11, 2));
}

TEST(Stamp, LocalTimeAsDateDashTime) {
  const std::string s = appdata::stamp();
  // Eight digits, a dash and six digits. A wrong length ends the test here, as the fixed positions
  // used below would be meaningless.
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
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved = savedZone ? savedZone : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  const std::string utc = appdata::stamp();
  ::setenv("TZ", "XST-9", 1);
  ::tzset();
  // POSIX zones count westward, so "XST-9" lies nine hours ahead of UTC.
  const std::string east = appdata::stamp();
  // An unset TZ isn't the same as an empty one, so it is unset again rather than set to "".
  if (savedZone) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  // Handles the east clock having passed midnight: 20:00 against 05:00 gives 300 - 1200 = -900,
  // and adding 1440 gives 540. The second % is needed for differences that were already positive.
  const int difference = ((minutesOf(east) - minutesOf(utc)) % 1440 + 1440) % 1440;
  // Nine hours are 540 minutes; the slack allows for the minute turning between the two stamps.
  EXPECT_TRUE(difference >= 539 && difference <= 541) << utc << " vs " << east;
}

TEST(Sync, ReportsWhetherTheDataReachedStorage) {
  TempDir dir;
  std::FILE* file = std::fopen((dir / "f").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("data", file);
  // A sync on the descriptor reaches only what the kernel has, so the text must leave the stdio
  // buffer first.
  std::fflush(file);
  EXPECT_TRUE(appdata::syncFile(file));
  EXPECT_TRUE(appdata::syncFd(fileno(file)));
  std::fclose(file);
  // Invalid handles are reported as false and must not crash.
  EXPECT_FALSE(appdata::syncFd(-1));
  EXPECT_FALSE(appdata::syncFile(nullptr));
  appdata::syncDir(dir / "missing");  // ignored, by contract
}

// ---- Carried names ------------------------------------------------------------

TEST(CarriedNames, OneSpellingPerPlaceAndNothingThatClimbs) {
  using appdata::NameFault;
  struct Case {
    std::string name;
    NameFault fault;
  };
  // Leaving the folder outranks a bad spelling: "./../x" has both faults and gives leavesFolder. A
  // backslash is an ordinary byte, so "a\\..\\b" passes, and so does 7f, while the bytes below 20
  // hex tried here are refused.
  const Case cases[] = {
      // Ordinary names, also those that merely hold dots.
      {"settings.txt", NameFault::none},
      {"saves/slot1.dat", NameFault::none},
      {"save..bak", NameFault::none},
      {"Save 1..2.dat", NameFault::none},
      {"...", NameFault::none},
      {"..x/y..", NameFault::none},
      {".hidden/.x", NameFault::none},
      {"a\\..\\b", NameFault::none},
      {"\xc3\xa9t\xc3\xa9/Caf\x65\xcc\x81.txt", NameFault::none},
      {"del\x7f", NameFault::none},
      // Names that climb or start at the top.
      {"..", NameFault::leavesFolder},
      {"../x", NameFault::leavesFolder},
      {"a/../b", NameFault::leavesFolder},
      {"a/..", NameFault::leavesFolder},
      {"/abs", NameFault::leavesFolder},
      {"/", NameFault::leavesFolder},
      {"", NameFault::leavesFolder},
      {"./../x", NameFault::leavesFolder},
      // Other spellings of a place, which would slip past every rule that compares names.
      {"./settings.txt", NameFault::notUsable},
      {"saves//slot1.dat", NameFault::notUsable},
      {"a/./b", NameFault::notUsable},
      {".", NameFault::notUsable},
      {"saves/", NameFault::notUsable},
      {"saves/.", NameFault::notUsable},
      // Control bytes.
      {"a\nb", NameFault::notUsable},
      {"a\tb", NameFault::notUsable},
      {"a\rb", NameFault::notUsable},
      {std::string("a\0b", 3), NameFault::notUsable},
      {"\x1b[31m", NameFault::notUsable},
      {"dir\x1f/f", NameFault::notUsable},
  };
  for (const Case& c : cases) {
    // Failure messages go through readableName, since several of these names hold control bytes.
    EXPECT_EQ(appdata::nameFault(c.name), c.fault) << appdata::readableName(c.name);
    // The two functions must agree: a reason is given exactly when there is a fault.
    EXPECT_EQ(appdata::uncarriedNameReason(c.name).empty(), c.fault == NameFault::none)
        << appdata::readableName(c.name);
  }
  EXPECT_EQ(appdata::uncarriedNameReason("../x"), "the name of ../x leads outside the folder and can't be carried");
  EXPECT_EQ(appdata::uncarriedNameReason("a/./b"), "the name of a/./b has an empty or \".\" part and can't be carried");
  EXPECT_EQ(appdata::uncarriedNameReason("a\nb"), "the name of a\\nb holds a control character and can't be carried");
}

// ---- Skip rules ---------------------------------------------------------------

TEST(SkipRules, WhatStaysBehind) {
  const char* const left[] = {
      "cache", "cache/x.bin", "art_cache/p.png", "pack_cache/q", "remake_music/t.ogg", "remake/m.bin",
      "vnt_disc/game.bin", "vnt_disc", ".quillory-old/f", ".quillory-x", "dawn_cache.db",
      "dawn_cache.db-wal", "pipeline_cache.db", "pipeline_cache.db-shm", "games/Title.ISO", "x.rvz",
      "y.NKIT", "game.V64", "a.iso", "a.gcm", "a.ciso", "a.gcz", "a.wbfs", "a.wia", "a.tgc", "a.z64",
      "a.n64", "d/\xc3\xa9.IsO", "settings.ini.part", "saves/first.part", ".part"};
  // Near misses. Folder and database rules look at the start of the whole name, so
  // "sub/remake/m.bin" stays. A bare "remake" could be a file and is kept, unlike "remake/m.bin".
  // The ".part" suffix is matched with its case, disc suffixes without.
  const char* const kept[] = {
      "saves/cache/x", "cachex", "remake", "remakes/m.bin", "notes.iso.txt", "settings.ini",
      "saves/first.dat", "x.Part", "art_cache2/p", "vnt_discs/a", ".quillory", "pipeline_cache.d",
      "sub/dawn_cache.db", "sub/remake/m.bin", "iso", "a.iso.bak", "\xc3\xa9t\xc3\xa9.txt"};
  for (const char* name : left) EXPECT_TRUE(appdata::skipped(name)) << name;
  for (const char* name : kept) EXPECT_FALSE(appdata::skipped(name)) << name;
}

TEST(SkipRules, DiscImagesBySuffixIgnoringAsciiCase) {
  for (const char* name : {"a.iso", "a.ISO", "b/c.Gcm", "x.RVZ", "x.cIsO", "x.GCZ", "x.wbfs", "x.WIA",
                           "x.tgc", "x.NKIT", "x.Z64", "x.n64", "x.v64"}) {
    EXPECT_TRUE(appdata::isDiscImage(name)) << name;
  }
  // The last name has the bytes c4 b0 where an ASCII i would stand. Lowering by locale could turn
  // them into an i; folding ASCII alone doesn't.
  for (const char* name : {"iso", "a.iso.txt", "a_iso", "a.is", "", "a.\xc4\xb0SO"}) {
    EXPECT_FALSE(appdata::isDiscImage(name)) << name;
  }
}

// ---- listUserFiles ------------------------------------------------------------

TEST(ListUserFiles, KeepsUserFilesAndLeavesTheRestBehind) {
  TempDir dir;
  const std::string root = dir / "Saves";
  // Written in byte order already, because the listing is compared as a sequence and not as a set.
  const std::vector<std::string> kept = {
      "cachex", "notes.iso.txt", "remakes/m.bin", "saves/cache/x", "saves/first.dat", "settings.ini"};
  for (const std::string& name : kept) put(root + "/" + name, name);
  for (const char* name : {"cache", "art_cache/p.png", "pack_cache/q", "remake_music/t.ogg",
                           "remake/m.bin", "vnt_disc/game.bin", ".quillory-old/f", "dawn_cache.db-wal",
                           "games/Title.ISO", "x.rvz", "y.NKIT", "game.V64", "settings.ini.part",
                           "saves/first.part"}) {
    put(root + "/" + name, name);
  }
  fs::create_directories(root + "/empty/folder");
  EXPECT_EQ(appdata::listUserFiles(root), kept);

  // A top-level file named "remake" travels; a folder of that name does not.
  const std::string other = dir / "Other";
  put(other + "/remake", "r");
  // Unlike "remake", this name is skipped even without anything below it, so the plain file stays
  // behind as well.
  put(other + "/vnt_disc", "v");
  EXPECT_EQ(appdata::listUserFiles(other), std::vector<std::string>{"remake"});
}

TEST(ListUserFiles, SortsByUnsignedByteValue) {
  TempDir dir;
  const std::string root = dir.path();
  for (const char* name : {"b", "\xc3\xa9t\xc3\xa9", "a/z", "z", "a.txt", "A", "a-b"}) put(root + "/" + name, "x");
  // The slash sorts as a byte of the full name: "-" is 2d, "." is 2e and "/" is 2f, hence a-b,
  // a.txt, a/z. Compared as signed chars, the name starting with c3 would come first.
  const std::vector<std::string> expected = {"A", "a-b", "a.txt", "a/z", "b", "z", "\xc3\xa9t\xc3\xa9"};
  EXPECT_EQ(appdata::listUserFiles(root), expected);
}

TEST(ListUserFiles, MissingEmptyOrNonFolderRootGivesNothing) {
  TempDir dir;
  EXPECT_TRUE(appdata::listUserFiles(dir / "missing").empty());
  fs::create_directory(dir / "empty");
  EXPECT_TRUE(appdata::listUserFiles(dir / "empty").empty());
  put(dir / "file", "x");
  EXPECT_TRUE(appdata::listUserFiles(dir / "file").empty());
  // An empty root must not stand for the working folder.
  EXPECT_TRUE(appdata::listUserFiles("").empty());
}

TEST(ListUserFiles, SymbolicLinks) {
  TempDir dir;
  const std::string root = dir / "Saves";
  put(root + "/saves/first.dat", "1");
  put(dir / "outside/o.txt", "o");
  // A relative target is resolved from the folder that holds the link, so this one leads to
  // saves/first.dat under the root.
  symlinkOrFail("saves/first.dat", root + "/alias.dat");     // to a file inside
  symlinkOrFail(root + "/saves", root + "/folder-link");      // to a folder: not entered
  symlinkOrFail(root + "/nowhere", root + "/dangling");       // to nothing
  symlinkOrFail(dir / "outside/o.txt", root + "/out.txt");    // to a file outside
  // A link to a file is listed under its own name, wherever the file lies;
  // links to folders and dangling links carry nothing.
  const std::vector<std::string> expected = {"alias.dat", "out.txt", "saves/first.dat"};
  EXPECT_EQ(appdata::listUserFiles(root), expected);

  // A root reached through a link lists the same names.
  symlinkOrFail(root, dir / "root-link");
  EXPECT_EQ(appdata::listUserFiles(dir / "root-link"), expected);
}

}  // namespace

namespace {

// ---- A listing that can't see everything -------------------------------------

struct Seen {
  bool whole = false;
  std::vector<std::string> names;
  std::string err;
};

// Puts the flag, the reason and the names into one text, so that a single comparison checks them
// together, as in "whole: saves/slot1.dat".
std::string describe(const Seen& seen) {
  std::string text = seen.whole ? "whole:" : "cut short (" + seen.err + "):";
  for (const auto& name : seen.names) text += " " + name;
  return text;
}

// Permission bits don't stop root, so the listing has to run without privileges for a locked
// folder to be unreadable.
std::string listAsUnprivileged(const std::string& root) {
  return appdata_test::asUnprivileged([&] {
    Seen seen;
    seen.whole = appdata::listAllUserFiles(root, seen.names, seen.err);
    return describe(seen);
  });
}

TEST(ListAllUserFiles, NamesTheFolderOrFileItCouldNotRead) {
  TempDir dir;
  const std::string root = dir / "Saves";
  put(root + "/saves/slot1.dat", "1");
  put(root + "/saves/locked/slot2.dat", "2");
  put(root + "/settings.txt", "s");
  put(dir / "private/o.txt", "o");
  appdata_test::handOver(dir.path());
  appdata_test::lockAway(root + "/saves/locked");
  // The walk goes on past the locked folder: settings.txt is still listed, and the result is
  // marked as incomplete.
  EXPECT_EQ(listAsUnprivileged(root),
            "cut short (couldn't read the folder saves/locked): saves/slot1.dat settings.txt");
  // The public listing keeps its shape: what could be seen.
  EXPECT_EQ(appdata_test::asUnprivileged([&] {
              std::string names;
              for (const auto& name : appdata::listUserFiles(root)) names += name + " ";
              return names;
            }),
            "saves/slot1.dat settings.txt ");

  // A link whose file lies in a folder that can't be entered: its type is unknown.
  fs::remove_all(root + "/saves/locked");
  // The locked folder is gone by now, so the link is the only thing left that can cut the listing
  // short.
  symlinkOrFail(dir / "private/o.txt", root + "/saves/o.txt");
  appdata_test::lockAway(dir / "private");
  EXPECT_EQ(listAsUnprivileged(root),
            "cut short (couldn't read saves/o.txt): saves/slot1.dat settings.txt");
}

TEST(ListAllUserFiles, UnreadableRootsAndFoldersLeftBehindAreNoFailure) {
  TempDir dir;
  const std::string root = dir / "Saves";
  put(root + "/saves/slot1.dat", "1");
  put(root + "/cache/locked/x", "x");       // a cache is never walked
  put(root + "/vnt_disc/locked/game.bin", "g");
  put(dir / "Closed/a", "a");
  appdata_test::handOver(dir.path());
  appdata_test::lockAway(root + "/cache/locked");
  appdata_test::lockAway(root + "/vnt_disc/locked");
  appdata_test::lockAway(dir / "Closed");
  // The locked folders lie inside skipped ones, which aren't entered, so nothing the listing
  // wanted was missed.
  EXPECT_EQ(listAsUnprivileged(root), "whole: saves/slot1.dat");
  // A closed root counts like a missing one: complete and without names. Only a folder met below
  // the root cuts a listing short.
  EXPECT_EQ(listAsUnprivileged(dir / "Closed"), "whole:");
  EXPECT_EQ(listAsUnprivileged(dir / "missing"), "whole:");
}

}  // namespace

namespace {

// ---- Scratch names ---------------------------------------------------------------

// A link at a scratch name is replaced, never followed, whether it dangles
// or names a file.
TEST(WriteText, ALinkAtThePartNameIsReplacedNotFollowed) {
  TempDir dir;
  put(dir / "elsewhere/kept.txt", "untouched");
  symlinkOrFail(dir / "elsewhere/new.txt", dir / "a.txt.part");   // dangling
  symlinkOrFail(dir / "elsewhere/kept.txt", dir / "b.txt.part");  // to a file
  // Following the first link would create elsewhere/new.txt, and following the second would
  // overwrite kept.txt. Both are checked below.
  EXPECT_TRUE(appdata::writeText(dir / "a.txt", "a"));
  EXPECT_TRUE(appdata::writeText(dir / "b.txt", "b"));
  EXPECT_EQ(slurp(dir / "a.txt"), "a");
  EXPECT_EQ(slurp(dir / "b.txt"), "b");
  EXPECT_FALSE(exists(dir / "elsewhere/new.txt"));
  EXPECT_EQ(slurp(dir / "elsewhere/kept.txt"), "untouched");
  struct stat info;
  // lstat looks at the entry itself. stat would follow a link that had been renamed to b.txt and
  // report a regular file all the same.
  ASSERT_EQ(::lstat((dir / "b.txt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

}  // namespace
