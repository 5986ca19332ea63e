// Move files: the writer, the content checks, staging and its refusals.
#include "internal.h"
#include "test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace appdata_test;
using Files = std::vector<std::pair<std::string, std::string>>;

namespace {

// Hashes the bytes in memory rather than through a file, which gives the tests a digest of their
// own to hold against the list. The length is passed along with the pointer, so content with zero
// bytes in it, such as the five bytes of deep.bin, is hashed whole.
std::string digestOf(const std::string& content) { return appdata::sha256Bytes(content.data(), content.size()); }

// Builds one line of the list: digest, blank, size in decimal, blank, name, line feed.
// fileLine("alpha", "a") ends in " 5 a\n". The name goes last and isn't escaped or checked, so
// tests can pass names with blanks, control bytes or climbing parts and get the line just as
// written.
std::string fileLine(const std::string& content, const std::string& name) {
  return digestOf(content) + " " + std::to_string(content.size()) + " " + name + "\n";
}

// Works on its own copy and shifts only the letters a to f, so digits stay as they are: "3c"
// becomes "3C". It yields a digest of equal value but different spelling, which staging is
// expected to refuse as a differing checksum.
std::string upperHex(std::string hex) {
  for (char& c : hex) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return hex;
}

// Gives the two lines a list has to start with; file lines are appended straight after. The code
// isn't checked here. Cases that need a broken header write their text out by hand instead.
std::string header(const std::string& code) { return "quillory-move 1\nfrom " + code + "\n"; }

// Makes a file of 64 + blocks * 8192 bytes, so memoryCard(1) is 8256 bytes long. The text in
// `head` stays at the front and resize fills the rest. The default begins with "Q7V", the three
// bytes the content check looks for; the fourth byte may be anything.
std::string memoryCard(std::size_t blocks, const std::string& head = "Q7VE") {
  std::string card = head;
  card.resize(64 + blocks * 8192, '\x5a');
  return card;
}

// Every file below `root` except those under `leaveOut` + "/".
Files snapshotWithout(const std::string& root, const std::string& leaveOut) {
  Files kept;
  for (auto& file : snapshot(root)) {
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix. The added slash matters: with `leaveOut` "Staging", "Staging/leftover" is dropped
    // while a file such as "Staging2/x" would be kept.
    if (file.first.rfind(leaveOut + "/", 0) != 0) kept.push_back(file);
  }
  return kept;
}

// Fixture shared by the tests of this suite. It builds archives whose list and entries are given
// separately, so a test can make the two disagree, and it holds the check that a refusal leaves
// nothing behind. GoogleTest makes a new object for each test, so the members start afresh.
class MoveFiles : public WithTempDir {
 protected:
  // Only a path: nothing exists there until makeZip or an export writes it. It is computed from
  // `tmp`, which the base class supplies and which is therefore already constructed when this
  // initialiser runs.
  std::string move = tmp / "move.zip";

  // A move file made of content entries, in the order given; no manifest is
  // added for the caller.
  void makeZip(const std::string& path, const Files& entries) {
    std::string err;
    // A fatal assertion leaves only the function it stands in. When this one fails, the helper
    // returns and the calling test goes on, so the message streamed here is the one to look at
    // first.
    ASSERT_TRUE(appdata::writeZip(path, {}, entries, err)) << err;
  }

  // Puts the list first and prefixes the names with "Saves/", as an export does. The list isn't
  // derived from `saves`: a test may list a file it doesn't pack, pack one it doesn't list, or
  // give a digest that doesn't fit.
  void makeMove(const std::string& manifest, const Files& saves) {
    Files entries{{"quillory-move.txt", manifest}};
    for (const auto& [name, content] : saves) entries.emplace_back("Saves/" + name, content);
    makeZip(move, entries);
  }

  // Leaves the staging folder as a staging that filled `staged` leaves it, so
  // that a request may be made for a record built by hand.
  void stagedAs(const appdata::Places& p, const appdata::Staged& staged) {
    // This text has to match what requestImport compares with the `staged` it is given. For code
    // "eu", 12 files and one conflict it reads "from eu", "files 12", "C settings.txt", one per
    // line. The request file has a "use" line as well, which the record lacks because the choice
    // isn't made yet.
    std::string record = "from " + staged.code + "\nfiles " + std::to_string(staged.fileCount) + "\n";
    for (const auto& name : staged.conflicts) record += "C " + name + "\n";
    put(p.stagingDir + "/.quillory-staged.txt", record);
  }

  // Stages `zip` expecting a refusal with `reason`; also proves that the
  // staging folder is gone and nothing else under the test folder changed.
  void expectRefused(const std::string& zip, const std::string& reason) {
    const auto p = places();
    // Plants something to clean up. Without it the staging folder might never have existed in a
    // case that is refused early, and the check for its absence would prove nothing.
    put(p.stagingDir + "/leftover", "from an earlier staging");
    // "a" and "settings.txt" are also names used by many refused moves. A staging that wrote to
    // the user folder instead of the staging folder would change these bytes, and the two
    // snapshots would differ.
    put(p.userDir + "/a", "mine");
    put(p.userDir + "/settings.txt", "volume=1\n");
    // Taken after all the files are in place and over the whole test folder, the move file
    // included. The staging folder is left out because its leftover is meant to disappear.
    const auto before = snapshotWithout(tmp.path(), "Staging");
    appdata::Staged staged;
    std::string err;
    EXPECT_FALSE(appdata::stageImport(p, zip, staged, err));
    // The whole text is compared, not a part of it, since the reason is what tells the cases
    // apart: a refusal for some other cause must fail the test.
    EXPECT_EQ(err, reason);
    EXPECT_FALSE(exists(p.stagingDir));
    EXPECT_EQ(snapshotWithout(tmp.path(), "Staging"), before);
  }
};

// ---- writeMoveArchive --------------------------------------------------------

TEST_F(MoveFiles, WriterListsEveryFileThenPacksThemInManifestOrder) {
  const auto p = places();
  // Kept in byte order, upper case before lower case, because the expected list and entry names
  // are built by walking it. A file added in the wrong place makes the test fail even when the
  // export is right. The length given for deep.bin keeps its leading zero byte.
  const Files carried = {
      {"A.txt", "upper first"},
      {"a/b/c/deep.bin", std::string("\x00\x01\x02\xfe\xff", 5)},
      {"empty.dat", ""},
      {"saves/slot 1.dat", "slot one"},
      {"settings.txt", "volume=3\n"},
  };
  for (const auto& [name, content] : carried) put(p.userDir + "/" + name, content);
  // One example for each rule about what stays behind: a cache folder, a disc image whose suffix
  // is in capitals, a ".part" file, a name starting with ".quillory-", and the vnt_disc folder.
  // The count of 5 further down covers the carried files alone.
  for (const char* name : {"cache/x.bin", "games/Title.ISO", "notes.part", ".quillory-old/f", "vnt_disc/d.bin"}) {
    put(p.userDir + "/" + name, "left behind");
  }
  const auto before = snapshot(p.userDir);

  // Start values that a proper result would replace or must leave alone. Success stores the count
  // but doesn't touch `err`, and -1 can't be mistaken for a count.
  std::int32_t count = -1;
  std::string err = "untouched";
  ASSERT_TRUE(appdata::writeMoveArchive(p.userDir, "jp", move, &count, err)) << err;
  EXPECT_EQ(err, "untouched");
  EXPECT_EQ(count, 5);

  // The expected list is put together from the contents held in memory, not read back from the
  // disc, so an error in the writer's own reading can't slip into both sides of the comparison.
  std::string manifest = header("jp");
  std::vector<std::string> names{"quillory-move.txt"};
  for (const auto& [name, content] : carried) {
    manifest += fileLine(content, name);
    names.push_back("Saves/" + name);
  }
  EXPECT_EQ(entryText(move, "quillory-move.txt"), manifest);
  EXPECT_EQ(entryNames(move), names);
  for (const auto& [name, content] : carried) EXPECT_EQ(entryText(move, "Saves/" + name), content) << name;
  // The empty file is listed with the digest of nothing.
  EXPECT_NE(manifest.find("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 0 empty.dat\n"),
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

  // The commands below go through a shell, so the path is quoted once here and reused.
  const std::string q = shellQuote(move);
  // Counts the tools found on this machine. With none of them the test is skipped at the end, so a
  // run that checked nothing doesn't show up as a pass.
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
    // Extracting to standard output makes bsdtar read the data of the entries, and the output
    // itself is thrown away. The second call only lists names; they come in byte order although
    // the files were created in another order.
    EXPECT_EQ(run("bsdtar -xOf " + q + " >/dev/null", &out), 0) << out;
    EXPECT_EQ(run("bsdtar -tf " + q, &out), 0);
    EXPECT_EQ(out, "quillory-move.txt\nSaves/card.gci\nSaves/empty.dat\nSaves/saves/slot 1.dat\n");
  }
  if (haveTool("python3")) {
    ++tried;
    std::string out;
    // With -c, the path that follows the program is sys.argv[1]. testzip reads the entries and
    // returns None when their CRCs fit. A failed assert ends Python with a non-zero status, so the
    // comparison with 0 covers all three assertions, the last being that entries are stored
    // uncompressed.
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
  // The missing folder has to come first, since the second pass creates it and it stays. The
  // second pass also writes over the move file left by the first one.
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

// A name that would split its manifest line or upset the journal is refused
// before anything is read or written, and shown with its control bytes spelled out.
TEST_F(MoveFiles, WriterRefusesNamesHoldingControlBytes) {
  struct Case {
    std::string name;
    std::string shown;
  };
  // Line feed, carriage return and tab are shown by their letters, other control bytes by two hex
  // digits: byte 7 becomes "\x07" in the message. The last case has the byte in the folder part,
  // so the whole relative path is judged and not just the last name.
  const Case cases[] = {
      {"saves/a\nb", "saves/a\\nb"}, {"x\ry.dat", "x\\ry.dat"},       {"tab\there", "tab\\there"},
      {"bell\x07", "bell\\x07"},     {"\x1b[31mred", "\\x1b[31mred"}, {"dir\x01/f", "dir\\x01/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // A folder of its own for each case; otherwise the bad name of one case would still be there
    // in the next and be reported in place of the expected one.
    TempDir dir;
    const std::string user = dir / "Saves";
    // Ordinary files stand beside the bad name. One bad name refuses the whole export rather than
    // being left out of it.
    put(user + "/a.txt", "fine");
    put(user + "/" + c.name, "fine too");
    put(user + "/z.txt", "fine");
    const auto before = snapshot(dir.path());
    std::int32_t count = -1;
    std::string err;
    EXPECT_FALSE(appdata::writeMoveArchive(user, "jp", dir / "move.zip", &count, err));
    EXPECT_EQ(err, "the name of " + c.shown + " holds a control character and can't be carried");
    // The count is still -1 because this refusal comes before the count is stored. Failures in the
    // writing stage come later and leave the real count behind, as the next tests show.
    EXPECT_EQ(count, -1);
    EXPECT_EQ(snapshot(dir.path()), before);  // no move file, no ".part", user folder as it was
  }
}

TEST_F(MoveFiles, WriterPassesOnZipWritersReasonAfterStoringTheCount) {
  const auto p = places();
  put(p.userDir + "/a", "1");
  put(p.userDir + "/b", "2");
  std::int32_t count = -1;
  std::string err;
  // The target's parent folder doesn't exist. The listing succeeds first, so the count of 2 is
  // stored before the archive can't be opened, and the missing folder isn't created on the way.
  EXPECT_FALSE(appdata::writeMoveArchive(p.userDir, "jp", tmp / "no-such-folder/move.zip", &count, err));
  EXPECT_EQ(err, "the file can't be made there");
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(exists(tmp / "no-such-folder"));
}

TEST_F(MoveFiles, WriterStopsAtAnUnreadableFile) {
  const auto p = places();
  put(p.userDir + "/a", "1");
  put(p.userDir + "/locked", "2");
  fs::permissions(p.userDir + "/locked", fs::perms::none);
  // Permission bits don't stop a privileged user such as root. There the file would be read after
  // all and the expected failure wouldn't come, so the test asks the system first and skips.
  if (access((p.userDir + "/locked").c_str(), R_OK) == 0) GTEST_SKIP() << "permissions don't bind this user";
  std::int32_t count = -1;
  std::string err;
  EXPECT_FALSE(appdata::writeMoveArchive(p.userDir, "jp", move, &count, err));
  EXPECT_EQ(err, "couldn't read locked");
  EXPECT_EQ(count, 2);  // as listed: the file fails when it is copied
  EXPECT_FALSE(exists(move));
  EXPECT_FALSE(exists(move + ".part"));
}

// The list is written into its place after the files: the archive must be
// byte for byte the one written from a list made beforehand.
TEST_F(MoveFiles, WriterGivesTheArchiveOfAListMadeBeforehand) {
  const auto p = places();
  // Sizes are chosen around the read buffer: one byte less than a read, exactly one read, two
  // reads and 77 bytes, and nothing at all. Their order here doesn't matter, since the reference
  // below takes its order from listUserFiles.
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
  // Builds the reference the slow way: each file is hashed on its own first, and writeZip then
  // reads it again for the copy. The size comes from the file system, so the list is complete
  // before any archive exists.
  for (const std::string& name : appdata::listUserFiles(p.userDir)) {
    const std::string path = p.userDir + "/" + name;
    manifest += appdata::sha256File(path) + " " + std::to_string(fs::file_size(path)) + " " + name + "\n";
    sources.emplace_back("Saves/" + name, path);
  }
  const std::string reference = tmp / "reference.zip";
  // The file entries are given by path and the list as content. For the bytes to match an export,
  // which has its list first, content entries have to be placed ahead of the files.
  ASSERT_TRUE(appdata::writeZip(reference, sources, {{"quillory-move.txt", manifest}}, err)) << err;
  // Compared inside EXPECT_TRUE so that a failure prints the short message; EXPECT_EQ would print
  // both archives, several read buffers of data each.
  EXPECT_TRUE(slurp(move) == slurp(reference)) << "the archives differ";
  EXPECT_EQ(entryText(move, "quillory-move.txt"), manifest);
}

// Run under strace by the tests below: exports APPDATA_TRACE_TARGET/Saves
// and writes the outcome to APPDATA_TRACE_TARGET/outcome.txt.
TEST_F(MoveFiles, DISABLED_ExportForTrace) {
  // The DISABLED_ prefix keeps this test out of ordinary runs. It is started with
  // --gtest_also_run_disabled_tests in a second process, and the folder to work in arrives through
  // the environment because a test takes no arguments.
  const char* target = std::getenv("APPDATA_TRACE_TARGET");
  ASSERT_NE(target, nullptr);
  const std::string dir = target;
  std::string err;
  // The result isn't asserted: one caller expects an export that works, another one that fails.
  // Both read the outcome from the file, which holds "ok" or the reason.
  const bool ok = appdata::writeMoveArchive(dir + "/Saves", "jp", dir + "/out/move.zip", nullptr, err);
  // Whole or not at all, for the test that waits for it.
  put(dir + "/outcome.part", ok ? std::string("ok") : err);
  fs::rename(dir + "/outcome.part", dir + "/outcome.txt");
}

// The command line that runs DISABLED_ExportForTrace under strace with
// `options`, tracing into `trace`.
std::string tracedExport(const std::string& dir, const std::string& options, const std::string& trace) {
  char self[4096];
  // readlink doesn't end the text with a zero byte. One byte of the buffer is held back here so
  // that there is room to add it below.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // "false" is a command that exits with a failure, so a caller checking the status sees it. Where
  // the command is put in the background, the wait for the stopped process runs out instead.
  if (length <= 0) return "false";
  self[length] = '\0';
  // The ${...:+...} part keeps sanitizer options that are already set and adds a colon after them,
  // or gives nothing when there are none. Leak detection is turned off because it can't work while
  // strace is tracing the process. The filter names the disabled test, so renaming that test means
  // changing this text too.
  return "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 APPDATA_TRACE_TARGET=" + shellQuote(dir) +
         " strace -f -qq -o " + shellQuote(trace) + " " + options + " " + shellQuote(self) +
         " --gtest_also_run_disabled_tests --gtest_filter=MoveFiles.DISABLED_ExportForTrace >/dev/null 2>&1";
}

// Each file is opened once: its digest, its CRC-32 and its copy come from one
// read (the read-back check reads the archive, not the files).
TEST_F(MoveFiles, WriterOpensEachFileOnce) {
  if (!haveTool("strace")) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::string> names = {"a.txt", "cards/slot a.gci", "big.bin"};
  put(tmp / "Saves/a.txt", "a");
  put(tmp / "Saves/cards/slot a.gci", memoryCard(2));
  // Three read buffers long, so the file needs several reads. Those must all go through the one
  // open.
  put(tmp / "Saves/big.bin", std::string(3 * appdata::kReadSize, 'x'));
  fs::create_directories(tmp / "out");
  const std::string trace = tmp / "trace.txt";
  ASSERT_EQ(run(tracedExport(tmp.path(), "-e trace=open,openat", trace)), 0) << slurp(trace);
  ASSERT_EQ(slurp(tmp / "outcome.txt"), "ok");
  const std::string log = slurp(trace);
  for (const std::string& name : names) {
    // The slash operator binds tighter than the plus, so the full path is formed first and then
    // put in quotes, the way strace prints it. The closing quote keeps a longer path that starts
    // the same from being counted.
    const std::string opened = "\"" + tmp / ("Saves/" + name) + "\"";
    std::size_t times = 0;
    for (std::size_t at = log.find(opened); at != std::string::npos; at = log.find(opened, at + 1)) ++times;
    EXPECT_EQ(times, 1u) << name << "\n" << log;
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
  // The file is three read buffers long before the change. The first case leaves it at 1000 bytes
  // and the second makes it five buffers long with zeros at the end. The third changes seven bytes
  // and keeps the length, so comparing sizes alone wouldn't reveal it.
  const Case cases[] = {
      {"cut shorter", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 1000), 0); }},
      {"grown", [](const std::string& path) {
         ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(5 * appdata::kReadSize)), 0);
       }},
      {"written over in place", [](const std::string& path) {
         // Opened without O_TRUNC: the file has to keep its length, or this case would turn into
         // another one of being cut shorter.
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
    // Must be longer than one read buffer. The stop is set for the second read of this file, when
    // the export has already taken in part of it but not all.
    put(big, std::string(3 * appdata::kReadSize, 'x'));
    put(dir / "Saves/z.txt", "z");
    fs::create_directories(dir / "out");
    const std::string trace = dir / "trace.txt";
    // -P limits the trace, and the stop, to calls on the big file.
    ASSERT_EQ(run(tracedExport(dir.path(),
                               "-P " + shellQuote(big) +
                                   " -e trace=read -e inject=read:signal=SIGSTOP:when=2",
                               trace) +
                  " &"),
              0);
    // The export stops at the file's second read; a generous bound keeps a
    // broken run from hanging the suite.
    int stopped = 0;
    // At 10 ms a turn, 3000 turns make about 30 seconds. The loop ends sooner once a process
    // number has been found.
    for (int tries = 0; tries < 3000 && stopped == 0; ++tries) {
      const std::string log = slurp(trace);
      const std::size_t at = log.find(" --- stopped by SIGSTOP");
      if (at != std::string::npos) {
        // With -f and -o, strace starts each line with the number of the process, so the start of
        // the line holding the stop message gives the one to wake. When no line feed comes before
        // it, the message is on the first line and the offset is 0.
        const std::size_t lineStart = log.rfind('\n', at);
        stopped = std::atoi(log.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1));
      } else {
        ::usleep(10000);
      }
    }
    // This has to be fatal. kill with process number 0 would signal the whole process group of the
    // test, and without a stop the file would be changed at some unknown point of the export.
    ASSERT_GT(stopped, 0) << slurp(trace);
    // The change is made while the exporter stands still, so it falls between two reads on each
    // run. A failed assertion inside the function leaves only that function, so the stopped
    // process is still woken afterwards.
    c.change(big);
    ASSERT_EQ(::kill(stopped, SIGCONT), 0);
    // The export runs in the background and its exit status can't be collected here. The outcome
    // file is the sign that it has finished, and only then does it make sense to look for a
    // leftover move file.
    for (int tries = 0; tries < 3000 && !exists(dir / "outcome.txt"); ++tries) ::usleep(10000);
    EXPECT_EQ(slurp(dir / "outcome.txt"), "saves/big.dat changed while it was being read");
    EXPECT_FALSE(exists(dir / "out/move.zip"));
    EXPECT_FALSE(exists(dir / "out/move.zip.part"));
  }
}

// ---- staging: what it costs ---------------------------------------------------

// Run under strace by the tests below: stages APPDATA_TRACE_TARGET/in/move.zip
// into the places below APPDATA_TRACE_TARGET.
TEST_F(MoveFiles, DISABLED_StageForTrace) {
  const char* target = std::getenv("APPDATA_TRACE_TARGET");
  ASSERT_NE(target, nullptr);
  const std::string dir = target;
  // The strings are matched to the fields by position, so a change to the order of fields in
  // Places has to be followed here. The tests look for the results under the name "Staging" below
  // the same folder.
  const appdata::Places p{dir + "/Saves", dir + "/Backups", dir + "/State", dir + "/Staging", ""};
  appdata::Staged staged;
  std::string err;
  // When this fails, the second process ends with a non-zero status, which traceStagingOf checks.
  // That is how a failed staging reaches the test that asked for the trace.
  EXPECT_TRUE(appdata::stageImport(p, dir + "/in/move.zip", staged, err)) << err;
}

// Stages a move file of small files of these names under strace with
// `options`; gives the trace.
std::string traceStagingOf(const TempDir& dir, const std::vector<std::string>& names, const std::string& options) {
  // The content is derived from the name, so a caller can work out the expected staged files from
  // its list of names alone.
  for (const std::string& name : names) put(dir / ("old/" + name), "save " + name);
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "Saves");
  std::string err;
  // The export runs in this process, outside strace. The trace therefore holds the calls of the
  // staging run and none from making the move file.
  EXPECT_TRUE(appdata::writeMoveArchive(dir / "old", "jp", dir / "in/move.zip", nullptr, err)) << err;
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // No trace could be made. The callers assert that the log has something in it, or that it holds
  // the injected failure, before they judge it.
  if (length <= 0) return "";
  self[length] = '\0';
  const std::string trace = dir / "trace.txt";
  const int status = run("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 APPDATA_TRACE_TARGET=" +
                         shellQuote(dir.path()) + " strace -f -qq -o " + shellQuote(trace) + " " + options + " " +
                         shellQuote(self) +
                         " --gtest_also_run_disabled_tests --gtest_filter=MoveFiles.DISABLED_StageForTrace >/dev/null 2>&1");
  EXPECT_EQ(status, 0) << slurp(trace);
  return slurp(trace);
}

// The same for `files` small files in folders of ten.
std::string traceStaging(const TempDir& dir, int files, const std::string& options) {
  std::vector<std::string> names;
  // The number divided by ten picks the folder: file 59 becomes "d5/f59.sav", and 25 files fill d0
  // and d1 and put five in d2.
  for (int i = 0; i < files; ++i) names.push_back("d" + std::to_string(i / 10) + "/f" + std::to_string(i) + ".sav");
  return traceStagingOf(dir, names, options);
}

// Counts the places where `what` occurs. The search goes on one byte after each hit, so
// overlapping matches would count as well; the call names and quoted paths searched for here don't
// overlap.
std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t times = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++times;
  return times;
}

// Staging opens the move file a fixed number of times, not once per file,
// and makes its files durable with one sync of the file system rather than
// one per file.
TEST_F(MoveFiles, StagingOpensTheMoveFileOnceForAllFilesAndSyncsOnce) {
  if (!haveTool("strace")) GTEST_SKIP() << "strace is not installed";
  // Sixty files make any cost per file stand out: one open or one sync for each would be far above
  // the limits of 3 and 10 checked below.
  const std::string log = traceStaging(tmp, 60, "-e trace=open,openat,fsync,fdatasync,syncfs");
  ASSERT_FALSE(log.empty());
  EXPECT_LE(countOf(log, "in/move.zip\""), 3u) << log;
  EXPECT_EQ(countOf(log, "syncfs("), 1u) << log;
  // A few for the small state files (the record of the staged move and its
  // folder), none per staged file.
  EXPECT_LT(countOf(log, "fsync("), 10u) << log;
  EXPECT_TRUE(exists(tmp / "Staging/d5/f59.sav"));
}

// Where the file system can't be synced whole, every staged file and every
// folder on the way to it is synced one by one ("fsync(FD<PATH>) = 0").
TEST_F(MoveFiles, StagingSyncsFileByFileWhenTheFileSystemCantBeSynced) {
  if (!haveTool("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string log =
      traceStaging(tmp, 25, "-y -e trace=openat,fsync,syncfs -e inject=syncfs:error=EIO");
  // Proves that the sync of the file system was really made to fail. It also has to be fatal,
  // because substr throws when it is given the "not found" position.
  ASSERT_NE(log.find("(INJECTED)"), std::string::npos) << log;
  // Looks only at what follows the failure, so a sync made before it can't pass for part of the
  // fallback.
  const std::string afterFailure = log.substr(log.find("(INJECTED)"));
  for (int i = 0; i < 25; ++i) {
    const std::string file = tmp / ("Staging/d" + std::to_string(i / 10) + "/f" + std::to_string(i) + ".sav");
    // With -y, strace adds the path to a descriptor, so a sync that worked ends in "<path>) = 0".
    // An openat line shows the path after the closing bracket and doesn't match, and neither does
    // the failed syncfs, which returns -1.
    EXPECT_NE(afterFailure.find("<" + file + ">) = 0"), std::string::npos) << file << "\n" << afterFailure;
  }
  // The folder that holds the staging folder is included: the entry naming "Staging" lives there,
  // and syncing the staging folder itself doesn't make that entry durable.
  for (const std::string& folder : {tmp / "Staging/d0", tmp / "Staging/d2", tmp / "Staging", tmp.path()}) {
    EXPECT_NE(afterFailure.find("<" + folder + ">) = 0"), std::string::npos) << folder << "\n" << afterFailure;
  }
}

// In byte order a folder's files come with those of the folders below it,
// and names that only begin like a folder ("d-e", "d0", "d/a b") sort among
// them: each folder is made once all the same, every file lands, and where
// the file system can't be synced whole every folder on the way is synced.
TEST_F(MoveFiles, StagingMakesAndSyncsEveryFolderOfNamesInByteOrder) {
  if (!haveTool("strace")) GTEST_SKIP() << "strace is not installed";
  // In byte order blank, "-", "." and "/" come before "0". So "d/a b/5", "d/a-b/3" and "d/a.txt"
  // sort before "d/a/1", and "d/a0/9" sorts after all of "d/a/". Code that notices a new folder by
  // comparing names with the one before must compare whole path parts to get these right.
  const std::vector<std::string> names = {"d/a.txt", "d/a/1",   "d/a/b/2", "d/a/b/c/4", "d/a-b/3", "d/a b/5",
                                          "d/a/6",   "d/z",     "d-e/y",   "d0/x",      "d/b",     "e",
                                          "d/a/b/7", "d-e/f/8", "d/a0/9"};
  const std::string log = traceStagingOf(tmp, names, "-y -e trace=openat,fsync,syncfs -e inject=syncfs:error=EIO");
  ASSERT_NE(log.find("(INJECTED)"), std::string::npos) << log;
  Files expected;
  for (const std::string& name : names) expected.emplace_back(name, "save " + name);
  // The names above are deliberately out of order, while a snapshot is compared entry by entry in
  // byte order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(snapshot(tmp / "Staging"), expected);
  const std::string afterFailure = log.substr(log.find("(INJECTED)"));
  for (const std::string folder : {"d", "d/a", "d/a/b", "d/a/b/c", "d/a-b", "d/a b", "d-e", "d-e/f", "d0", "d/a0"}) {
    const std::string path = tmp / ("Staging/" + folder);
    EXPECT_NE(afterFailure.find("<" + path + ">) = 0"), std::string::npos) << path << "\n" << afterFailure;
  }
}

// ---- checkContent -------------------------------------------------------------

TEST_F(MoveFiles, ContentChecksJudgeMemoryCardsAndSettings) {
  struct Case {
    const char* what;
    std::string name;
    std::string content;
    std::string problem;
  };
  // 3 + 60 bytes, one short of the 64 of a bare header. The start is correct, so only the length
  // can be the reason for the refusal.
  const std::string header63 = std::string("Q7V") + std::string(60, '\0');
  // An empty `problem` means the file is accepted. The ".gci" suffix counts in any case, while
  // "settings.txt" must be spelled exactly so and stand at the top. In settings, trailing blanks
  // and carriage returns don't count, and a line left empty by that is fine. Otherwise "#" must be
  // the first byte, or a "=" must follow at least one byte; a tab isn't a blank.
  const Case cases[] = {
      {"card of header only", "card.gci", memoryCard(0), ""},
      {"card of one block", "card.gci", memoryCard(1), ""},
      {"card of two blocks", "saves/card.gci", memoryCard(2), ""},
      {"card with any fourth byte", "card.gci", memoryCard(1, std::string("Q7V\xff", 4)), ""},
      {"63 bytes", "card.gci", header63, "card.gci isn't a whole memory card file"},
      {"65 bytes", "card.gci", memoryCard(0) + "x", "card.gci isn't a whole memory card file"},
      {"block short by one", "card.gci", memoryCard(1).substr(1), "card.gci isn't a whole memory card file"},
      {"block long by one", "card.gci", memoryCard(1) + "x", "card.gci isn't a whole memory card file"},
      {"empty card", "card.gci", "", "card.gci isn't a whole memory card file"},
      {"other game", "card.gci", memoryCard(1, "GALE"), "card.gci isn't a Vantrel save"},
      {"third byte differs", "card.gci", memoryCard(1, "Q7W"), "card.gci isn't a Vantrel save"},
      {"upper-case suffix keeps its case", "Saves/CARD.GCI", memoryCard(1, "XXXX"), "Saves/CARD.GCI isn't a Vantrel save"},
      {"mixed-case suffix", "Card.Gci", memoryCard(0) + "x", "Card.Gci isn't a whole memory card file"},
      {"suffix alone", ".gci", memoryCard(0, "nope"), ".gci isn't a Vantrel save"},
      {"not quite the suffix", "card.gcix", "anything", ""},
      {"settings: key and value", "settings.txt", "volume=3\nname=Ann Lee\n", ""},
      {"settings: empty value", "settings.txt", "volume=\n", ""},
      {"settings: comment", "settings.txt", "# comment\n", ""},
      {"settings: blanks before key", "settings.txt", "   volume=3\n", ""},
      {"settings: trailing blanks and CRs", "settings.txt", "volume=3 \r\r \n", ""},
      {"settings: only blanks and CRs", "settings.txt", " \r \r\n\n", ""},
      {"settings: empty file", "settings.txt", "", ""},
      {"settings: blank line between", "settings.txt", "a=1\n\nb=2", ""},
      {"settings: starts with =", "settings.txt", "a=1\n=3\n", "settings.txt has a line that isn't a setting"},
      {"settings: blanks before #", "settings.txt", "  # note\n", "settings.txt has a line that isn't a setting"},
      {"settings: a single tab", "settings.txt", "\t\n", "settings.txt has a line that isn't a setting"},
      {"settings: last line without =", "settings.txt", "a=1\nlast", "settings.txt has a line that isn't a setting"},
      {"settings: word only", "settings.txt", "volume\n", "settings.txt has a line that isn't a setting"},
      {"settings in a sub-folder", "saves/settings.txt", "not a setting\n", ""},
      {"settings in capitals", "Settings.txt", "not a setting\n", ""},
      {"other file", "library.txt", "=\n\t\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same path serves for all cases, so the kind of file can be told only from `c.name`. In
    // staging, too, the name from the list and the place of the file are two separate things.
    const std::string path = tmp / "file";
    put(path, c.content);
    EXPECT_EQ(appdata::checkContent(c.name, path), c.problem);
    EXPECT_EQ(slurp(path), c.content);  // judged, never changed
  }
  // Without a file to look at, a card gets the same answer as one of the wrong length, while
  // settings have a message of their own. A folder with a card's name counts as a card that isn't
  // whole.
  EXPECT_EQ(appdata::checkContent("card.gci", tmp / "missing"), "card.gci isn't a whole memory card file");
  EXPECT_EQ(appdata::checkContent("settings.txt", tmp / "missing"), "settings.txt can't be read");
  fs::create_directories(tmp / "folder.gci");
  EXPECT_EQ(appdata::checkContent("folder.gci", tmp / "folder.gci"), "folder.gci isn't a whole memory card file");
}

// ---- stageImport ----------------------------------------------------------------

TEST_F(MoveFiles, RoundTripStagesEveryByteOfTheSource) {
  const auto from = places();
  // In byte order, since it is compared directly with a snapshot of the staging folder. The names
  // with two dots inside a part must pass: only a part that is exactly ".." climbs.
  const Files carried = {
      {"A.txt", "upper first"},
      {"a/b/c/deep.bin", std::string("\x00\x01\x02\xfe\xff", 5)},
      {"card.gci", memoryCard(2)},
      {"empty.dat", ""},
      {"library.txt", "/old/app/disc.iso\n"},
      {"save..bak", "two dots are an ordinary name"},
      {"saves/Save 1..2.dat", "so are these"},
      {"saves/slot 1.dat", "slot one"},
      {"settings.txt", "volume=3\r\n# note\n"},
  };
  for (const auto& [name, content] : carried) put(from.userDir + "/" + name, content);
  // The writer carries these, but the receiving side keeps its own.
  for (const char* name : {"imgui.ini", "flight_record_2.bin", "memory_record"}) put(from.userDir + "/" + name, "own");
  // Never carried at all.
  for (const char* name : {"cache/x.bin", "game.rvz", "slot.part"}) put(from.userDir + "/" + name, "skipped");
  const auto source = snapshot(from.userDir);

  std::int32_t count = -1;
  std::string err;
  ASSERT_TRUE(appdata::writeMoveArchive(from.userDir, "eu", move, &count, err)) << err;
  // Nine carried files and the three that the receiving side will leave out. The staged count
  // below is therefore 9, not 12.
  EXPECT_EQ(count, 12);

  // A second test folder plays the receiving side, so its user folder can hold files that differ
  // from those being sent.
  TempDir other;
  const appdata::Places to = placesBelow(other.path());
  put(to.userDir + "/A.txt", "upper first");       // the same: no conflict
  put(to.userDir + "/saves/slot 1.dat", "mine");   // differs: a conflict
  put(to.userDir + "/settings.txt", "volume=9\n");  // differs: a conflict
  put(to.userDir + "/library.txt", "mine\n");      // differs, but is merged later, never a conflict
  put(to.userDir + "/imgui.ini", "mine");
  put(to.userDir + "/empty.dat", "");                // the same, though empty: no conflict
  const auto mine = snapshot(to.userDir);

  appdata::Staged staged;
  // Filled with stale values on purpose. stageImport has to replace all three fields; if it added
  // to the conflicts, "old" would still be in the list.
  staged.code = "old";
  staged.fileCount = 99;
  staged.conflicts = {"old"};
  ASSERT_TRUE(appdata::stageImport(to, move, staged, err)) << err;
  EXPECT_EQ(staged.code, "eu");
  EXPECT_EQ(staged.fileCount, 9);
  EXPECT_EQ(staged.conflicts, (std::vector<std::string>{"saves/slot 1.dat", "settings.txt"}));
  EXPECT_EQ(snapshot(to.stagingDir), carried);
  // Staging only compares with the user folder. Conflicts are reported, but neither side's files
  // are touched.
  EXPECT_EQ(snapshot(to.userDir), mine);
  EXPECT_EQ(snapshot(from.userDir), source);
}

TEST_F(MoveFiles, StagingRefusesWithTheReasonAndLeavesNoStagingFolder) {
  struct Case {
    const char* what;
    std::string manifest;  // none at all when null-like ("<none>")
    Files saves;           // entries under "Saves/"
    std::string reason;
  };
  const std::string a = "alpha";
  // A valid list of one file. Cases built on it add a single fault, so the refusal must come from
  // the added part.
  const std::string good = header("jp") + fileLine(a, "a");
  // Expected for names that leave the folder or name nothing in it: a ".." part at any depth, a
  // leading slash, or an empty name. "saves/.." counts too, although it climbs no further than the
  // top.
  const std::string outside = "the move file names a file outside Quillory's folder";
  // Expected for names that stay inside but aren't in plain form: "." parts, doubled or trailing
  // slashes, and control bytes. "./settings.txt" would reach the settings under another spelling
  // and so get past checks that go by the exact name.
  const std::string cantTake = "the move file names a file Quillory can't take";
  // Expected when the size isn't a plain decimal number that fits in 64 bits. Signs, hex,
  // fractions and an empty size all end here, even on a line whose name would be left out anyway.
  const std::string damaged = "the move file's list of files is damaged";
  // Expected for a first line that isn't exactly "quillory-move 1". Other versions, other letter
  // case, a carriage return and an empty list all give this answer, before the code is looked at.
  const std::string newer = "this move file is from a newer Quillory";
  // Expected when the second line isn't "from", one blank and a known code in small letters. "jp"
  // passes, while "JP", "jp " and "kr" don't.
  const std::string noCode = "this move file doesn't say which app it came from";
  // Keeps the digest and name valid and varies only the text of the size, so a refusal can come
  // from nothing else.
  auto sized = [&](const std::string& size, const std::string& name) {
    return header("jp") + digestOf(a) + " " + size + " " + name + "\n";
  };
  // Several cases list a bad name without packing an entry for it and still expect the reason
  // about the name, so names are judged before entries are looked up. The name with a zero byte is
  // given with its length of 10; a plain literal would end at the zero and become the harmless
  // "a.gci".
  const Case cases[] = {
      {"manifest of a later version", "quillory-move 2\nfrom jp\n", {}, newer},
      {"first line with a carriage return", "quillory-move 1\r\nfrom jp\r\n", {}, newer},
      {"empty manifest", "", {}, newer},
      {"first line in other case", "Quillory-move 1\nfrom jp\n", {}, newer},
      {"code in capitals", "quillory-move 1\nfrom JP\n", {}, noCode},
      {"code and a blank", "quillory-move 1\nfrom jp \n", {}, noCode},
      {"two blanks after from", "quillory-move 1\nfrom  jp\n", {}, noCode},
      {"one-letter code", "quillory-move 1\nfrom j\n", {}, noCode},
      {"unknown code", "quillory-move 1\nfrom kr\n", {}, noCode},
      {"code with a carriage return", "quillory-move 1\nfrom jp\r\n", {}, noCode},
      {"no from", "quillory-move 1\njp\n", {}, noCode},
      {"only one line", "quillory-move 1\n", {}, noCode},
      {"only one line, no line feed", "quillory-move 1", {}, noCode},
      {"climbs out", header("jp") + fileLine(a, "../x"), {{"../x", a}}, outside},
      {"climbs out from a folder", header("jp") + fileLine(a, "a/../../x"), {}, outside},
      {"absolute", header("jp") + fileLine(a, "/abs"), {}, outside},
      {"dot folder before the settings", header("jp") + fileLine(a, "./settings.txt"), {}, cantTake},
      {"doubled slash", header("jp") + fileLine(a, "saves//slot1.dat"), {}, cantTake},
      {"dot folder inside", header("jp") + fileLine(a, "a/./b"), {}, cantTake},
      {"trailing slash", header("jp") + fileLine(a, "saves/"), {}, cantTake},
      {"only a dot", header("jp") + fileLine(a, "."), {}, cantTake},
      {"alias of a name left out", header("jp") + fileLine(a, "./imgui.ini"), {}, cantTake},
      {"empty name", header("jp") + digestOf(a) + " 5 \n", {}, outside},
      {"long climb", header("jp") + fileLine(a, "../../../../../../../../tmp/evil.txt"), {}, outside},
      {"climb after a good line", good + fileLine(a, "saves/.."), {{"a", a}}, outside},
      {"NUL before a harmless suffix", header("jp") + fileLine(a, std::string("a.gci\0.txt", 10)), {}, cantTake},
      {"tab", header("jp") + fileLine(a, "a\tb"), {{"a\tb", a}}, cantTake},
      {"carriage return inside", header("jp") + fileLine(a, "a\rb"), {}, cantTake},
      {"line ends in carriage return", header("jp") + digestOf(a) + " 5 a\r\n", {{"a", a}}, cantTake},
      {"escape byte", header("jp") + fileLine(a, "\x1b"), {}, cantTake},
      {"unit separator in a folder", header("jp") + fileLine(a, "dir\x1f/f"), {}, cantTake},
      {"negative size", sized("-1", "a"), {{"a", a}}, damaged},
      {"size with a plus", sized("+5", "a"), {{"a", a}}, damaged},
      {"size with a letter", sized("5x", "a"), {{"a", a}}, damaged},
      {"hex size", sized("0x5", "a"), {{"a", a}}, damaged},
      {"fractional size", sized("5.0", "a"), {{"a", a}}, damaged},
      {"empty size", sized("", "a"), {{"a", a}}, damaged},
      {"size of 2^64", sized("18446744073709551616", "a"), {{"a", a}}, damaged},
      {"size far over 64 bits", sized("99999999999999999999999999999", "a"), {{"a", a}}, damaged},
      {"bad size on a name left out", sized("many", "cache/x"), {}, damaged},
      {"unlisted entry", good, {{"a", a}, {"extra", "x"}}, "the move file has Saves/extra, which its list doesn't"},
      {"unlisted climbing entry", good, {{"a", a}, {"../x", "x"}}, "the move file has Saves/../x, which its list doesn't"},
      {"folder entry", good, {{"a", a}, {"", ""}}, "the move file has Saves/, which its list doesn't"},
      {"listed file missing", good + fileLine("b", "b"), {{"a", a}}, "Saves/b isn't in it"},
      {"digest differs", good + fileLine("beta", "b"), {{"a", a}, {"b", "BETA"}},
       "b didn't arrive whole (its checksum differs)"},
      {"upper-case digest", header("jp") + upperHex(digestOf(a)) + " 5 a\n", {{"a", a}},
       "a didn't arrive whole (its checksum differs)"},
      {"later line wins", good + fileLine("other", "a"), {{"a", a}}, "a didn't arrive whole (its checksum differs)"},
      {"card of wrong size", good + fileLine("Q7VE", "card.gci"), {{"a", a}, {"card.gci", "Q7VE"}},
       "a file to move doesn't look right: card.gci isn't a whole memory card file"},
      {"card of another game", good + fileLine(memoryCard(1, "GALE"), "s/Card.GCI"),
       {{"a", a}, {"s/Card.GCI", memoryCard(1, "GALE")}},
       "a file to move doesn't look right: s/Card.GCI isn't a Vantrel save"},
      {"bad settings line", good + fileLine("volume=3\n=oops\n", "settings.txt"),
       {{"a", a}, {"settings.txt", "volume=3\n=oops\n"}},
       "a file to move doesn't look right: settings.txt has a line that isn't a setting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files entries{{"quillory-move.txt", c.manifest}};
    for (const auto& [name, content] : c.saves) entries.emplace_back("Saves/" + name, content);
    makeZip(move, entries);
    expectRefused(move, c.reason);
  }
}

TEST_F(MoveFiles, StagingRefusesWhatIsNoMoveFile) {
  makeZip(move, {{"Saves/a", "alpha"}});
  expectRefused(move, "this isn't a Quillory move file (quillory-move.txt isn't in it)");
  // The list stands last in this archive and is still found, so its place among the entries
  // doesn't matter for reading. An entry outside "Saves/" is refused just like an unlisted one
  // inside it.
  makeZip(move, {{"Saves/a", "alpha"}, {"other.txt", "x"}, {"quillory-move.txt", header("jp") + fileLine("alpha", "a")}});
  expectRefused(move, "the move file has other.txt, which its list doesn't");

  // Reasons from the zip reader are passed on inside the sentence.
  for (const std::string& path : {tmp / "missing.zip", tmp / "not-a-zip.zip"}) {
    // Begins like a zip entry but has nothing that a zip reader could find the entries by, so it
    // gets past a glance at the first bytes and fails later.
    if (path == tmp / "not-a-zip.zip") put(path, "PK\x03\x04 but nothing else");
    const auto p = places();
    appdata::Staged staged;
    std::string err;
    EXPECT_FALSE(appdata::stageImport(p, path, staged, err));
    // Only the start and the closing bracket are fixed. The words between them are the zip
    // reader's and may differ from one fault to another.
    EXPECT_EQ(err.rfind("this isn't a Quillory move file (", 0), 0u) << err;
    EXPECT_EQ(err.back(), ')') << err;
    EXPECT_FALSE(exists(p.stagingDir));
  }
}

TEST_F(MoveFiles, StagingReadsFileLinesAsWritten) {
  struct Case {
    const char* what;
    std::string lines;  // after the two header lines
    Files saves;
    Files staged;  // what ends up in the staging folder
  };
  const std::string a = "alpha";
  // The name is all that follows the second blank, so it may hold blanks itself. Sizes must be
  // readable but aren't compared: 1234 is accepted for five bytes, and 18446744073709551615, which
  // is 2^64 - 1, is the largest that fits. Byte 0x7f is accepted in a name, unlike the control
  // bytes below 0x20. The `staged` lists are in byte order, as snapshots are.
  const Case cases[] = {
      {"lines with fewer than two blanks are ignored", "garbage\none blank\n\n" + fileLine(a, "a") + "x y\n",
       {{"a", a}}, {{"a", a}}},
      {"a name holding blanks runs to the line end", fileLine(a, "slot 1 copy .dat"), {{"slot 1 copy .dat", a}},
       {{"slot 1 copy .dat", a}}},
      {"names that merely hold two dots are ordinary",
       fileLine(a, "save..bak") + fileLine(a, "saves/Save 1..2.dat") + fileLine(a, "...") + fileLine(a, "..x/.y"),
       {{"save..bak", a}, {"saves/Save 1..2.dat", a}, {"...", a}, {"..x/.y", a}},
       {{"...", a}, {"..x/.y", a}, {"save..bak", a}, {"saves/Save 1..2.dat", a}}},
      {"the later line for a name wins", fileLine("other", "a") + fileLine(a, "a"), {{"a", a}}, {{"a", a}}},
      {"names left out need not be there",
       fileLine("c", "cache/x") + fileLine("i", "imgui.ini") + fileLine("f", "flight_record_3.bin") +
           fileLine("m", "memory_record") + fileLine("g", "disc.ISO") + fileLine("p", "slot.part") +
           fileLine("v", "vnt_disc/g") + fileLine(a, "a"),
       {{"a", a}}, {{"a", a}}},
      {"names left out are not unpacked", fileLine("mine", "imgui.ini") + fileLine(a, "a"),
       {{"a", a}, {"imgui.ini", "mine"}}, {{"a", a}}},
      {"the listed size isn't compared", digestOf(a) + " 1234 a\n", {{"a", a}}, {{"a", a}}},
      {"leading zeros", digestOf(a) + " 0005 a\n", {{"a", a}}, {{"a", a}}},
      {"largest 64-bit size", digestOf(a) + " 18446744073709551615 a\n", {{"a", a}}, {{"a", a}}},
      {"high bytes are fine", fileLine(a, "\xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96\x7f.dat"),
       {{"\xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96\x7f.dat", a}}, {{"\xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96\x7f.dat", a}}},
      {"no file lines", "", {}, {}},
      {"no final line feed", fileLine(a, "a").substr(0, fileLine(a, "a").size() - 1), {{"a", a}}, {{"a", a}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeMove(header("us") + c.lines, c.saves);
    const auto p = places();
    appdata::Staged staged;
    std::string err;
    ASSERT_TRUE(appdata::stageImport(p, move, staged, err)) << err;
    EXPECT_EQ(staged.code, "us");
    // Counts what was put into the staging folder, not the lines of the list: names left out don't
    // count, and two lines for one name count once.
    EXPECT_EQ(staged.fileCount, static_cast<std::int32_t>(c.staged.size()));
    EXPECT_TRUE(staged.conflicts.empty());
    EXPECT_EQ(snapshot(p.stagingDir), c.staged);
  }
}

TEST_F(MoveFiles, ConflictsAreDifferingUserFilesInByteOrder) {
  const auto p = places();
  // "\xc3\xa9" (an e with its accent) sorts after "~" by unsigned byte value.
  const Files moved = {{"Z.txt", "z2"},  {"b/sub.txt", "s2"}, {"diff.txt", "d2"},     {"library.txt", "l2"},
                       {"new.txt", "n"}, {"same.txt", "same"}, {"\xc3\xa9t\xc3\xa9.txt", "e2"}, {"~tilde.txt", "t2"}};
  // Listed last name first: the order comes from the names, not the list.
  std::string manifest = header("jp");
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) manifest += fileLine(it->second, it->first);
  makeMove(manifest, moved);
  // Six files that differ, yet five conflicts: library.txt is merged later and isn't reported.
  // new.txt has no counterpart in the user folder and same.txt is equal, so neither of them is a
  // conflict.
  for (const char* name : {"Z.txt", "b/sub.txt", "diff.txt", "library.txt", "\xc3\xa9t\xc3\xa9.txt", "~tilde.txt"}) {
    put(p.userDir + "/" + name, "mine");
  }
  put(p.userDir + "/same.txt", "same");
  const auto mine = snapshot(p.userDir);

  appdata::Staged staged;
  std::string err;
  ASSERT_TRUE(appdata::stageImport(p, move, staged, err)) << err;
  EXPECT_EQ(staged.fileCount, 8);
  EXPECT_EQ(staged.conflicts, (std::vector<std::string>{"Z.txt", "b/sub.txt", "diff.txt", "~tilde.txt",
                                                        "\xc3\xa9t\xc3\xa9.txt"}));
  EXPECT_EQ(snapshot(p.userDir), mine);
}

TEST_F(MoveFiles, SecondStagingStartsAfresh) {
  const auto p = places();
  makeMove(header("jp") + fileLine("1", "a") + fileLine("2", "b"), {{"a", "1"}, {"b", "2"}});
  put(p.userDir + "/a", "mine");
  appdata::Staged staged;
  std::string err;
  ASSERT_TRUE(appdata::stageImport(p, move, staged, err)) << err;
  EXPECT_EQ(staged.conflicts, std::vector<std::string>{"a"});

  // The second move shares no name with the first. A file "a" or "b" in the staging folder, or the
  // old conflict, could only be left over from before.
  makeMove(header("eu") + fileLine("3", "c"), {{"c", "3"}});
  ASSERT_TRUE(appdata::stageImport(p, move, staged, err)) << err;
  EXPECT_EQ(staged.code, "eu");
  EXPECT_EQ(staged.fileCount, 1);
  EXPECT_TRUE(staged.conflicts.empty());
  EXPECT_EQ(snapshot(p.stagingDir), (Files{{"c", "3"}}));

  // A refused staging after a good one clears both the folder and the record.
  makeMove(header("jp") + fileLine("4", "d") + fileLine("5", "e"), {{"d", "4"}, {"e", "x"}});
  EXPECT_FALSE(appdata::stageImport(p, move, staged, err));
  EXPECT_EQ(err, "e didn't arrive whole (its checksum differs)");
  // `staged` is filled in as the work goes on, so after a refusal it describes an attempt that was
  // cut short. Callers have to go by the return value and not use these fields.
  EXPECT_EQ(staged.code, "jp");
  EXPECT_EQ(staged.fileCount, 1);  // "d" was staged before "e" failed
  EXPECT_FALSE(exists(p.stagingDir));
}

// The request waiting for the next start was made for the staged files that a
// new staging replaces: it goes with them, whether the new staging succeeds or
// not, so that no start brings in one move's files under another's choice.
TEST_F(MoveFiles, StagingAgainWithdrawsTheWaitingImport) {
  const auto p = places();
  put(p.userDir + "/settings.txt", "volume=3\n");
  for (const bool secondStages : {true, false}) {
    SCOPED_TRACE(secondStages ? "the second staging succeeds" : "the second staging fails");
    makeMove(header("jp") + fileLine("volume=1\n", "settings.txt"), {{"settings.txt", "volume=1\n"}});
    appdata::Staged staged;
    std::string err;
    ASSERT_TRUE(appdata::stageImport(p, move, staged, err)) << err;
    // Fatal, because without a waiting request the later check that it is gone would hold for no
    // reason.
    ASSERT_TRUE(appdata::requestImport(p, staged, false, err)) << err;

    // The list announces "volume=2" in both passes. In the failing pass the entry holds other
    // bytes, so the staging stops at the checksum after it has already begun.
    makeMove(header("eu") + fileLine("volume=2\n", "settings.txt"),
             {{"settings.txt", secondStages ? "volume=2\n" : "damaged\n"}});
    EXPECT_EQ(appdata::stageImport(p, move, staged, err), secondStages) << err;
    EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
    // Work may be reported only while a staging folder exists. After the failed staging both are
    // gone, so a start must have nothing to do; after the good one the folder itself may be the
    // reason for work.
    EXPECT_FALSE(appdata::needsWork(p) && !exists(p.stagingDir));
    // What atStart prints is caught so that it doesn't mix with the test's own output; the text
    // isn't judged. The returned message is, and it must be empty because nothing was asked for.
    testing::internal::CaptureStdout();
    const std::string message = appdata::atStart(p);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(message, "");
    // Neither 1 nor 2: the first request was withdrawn and the second move was never requested.
    // The start just clears the staged files away, which also gives the next pass a clean
    // beginning.
    EXPECT_EQ(slurp(p.userDir + "/settings.txt"), "volume=3\n");
    EXPECT_FALSE(exists(p.stagingDir));
  }
}

// A journal that couldn't finish still needs the files it moves out of the
// staging folder: staging again must not take them away.
TEST_F(MoveFiles, StagingWaitsForAnUnfinishedJournal) {
  const auto p = places();
  makeMove(header("jp") + fileLine("1", "a"), {{"a", "1"}});
  put(p.stagingDir + "/b", "still to be moved");
  // A journal written by hand with its commit line in place and its one move still to be done:
  // "M", the source, a tab, the target. The source lies in the staging folder, so emptying that
  // folder would lose the only copy. The move file itself is valid, which leaves the journal as
  // the reason to refuse.
  put(p.stateDir + "/journal.txt", "quillory-journal 1\nM " + p.stagingDir + "/b\t" + p.userDir +
                                       "/b\ncommit\n");
  appdata::Staged staged;
  std::string err;
  EXPECT_FALSE(appdata::stageImport(p, move, staged, err));
  EXPECT_EQ(err, "a change to your data hasn't finished yet (it is tried again at the next start)");
  EXPECT_EQ(slurp(p.stagingDir + "/b"), "still to be moved");
}

// The list is read into memory whole, so its recorded size is judged first:
// a small deflated entry may claim to inflate to gigabytes.
TEST_F(MoveFiles, StagingRefusesAListTooBigToRead) {
  // The header takes 24 bytes and the filler 67108841, together one byte over 64 MiB. The filler
  // has no blanks, so as a line it would simply be ignored; only the size can cause the refusal.
  makeMove(header("jp") + std::string((64u << 20) + 1 - header("jp").size(), '#'), {});
  expectRefused(move, "this isn't a Quillory move file (its list of files is too big)");
}

// The import reads the disc list whole, so staging judges its size first.
TEST_F(MoveFiles, StagingRefusesADiscListTooBigToRead) {
  // Exactly 4 MiB, 4194304 bytes, which is still accepted. Adding one line feed below goes over
  // the limit, so the two halves of the test pin the limit to the byte.
  const std::string largest(4u << 20, 'd');
  makeMove(header("jp") + fileLine(largest, "library.txt"), {{"library.txt", largest}});
  const auto p = places();
  appdata::Staged staged;
  std::string err;
  EXPECT_TRUE(appdata::stageImport(p, move, staged, err)) << err;

  const std::string tooBig = largest + "\n";
  makeMove(header("jp") + fileLine(tooBig, "library.txt") + fileLine("a", "a"),
           {{"a", "a"}, {"library.txt", tooBig}});
  expectRefused(move, "the move file's list of discs is too big (over 4 MiB)");
}

TEST_F(MoveFiles, DropStagingRemovesTheFolderAndIgnoresItsAbsence) {
  const auto p = places();
  put(p.stagingDir + "/a/b", "x");
  appdata::dropStaging(p);
  EXPECT_FALSE(exists(p.stagingDir));
  // Called again with nothing there: callers may drop the staging without first finding out
  // whether there is one.
  appdata::dropStaging(p);
  EXPECT_FALSE(exists(p.stagingDir));
}

// Climbing names inside real move files (the public Zip Slip samples are
// staged in zip_corpora_test): listed, and present but unlisted.
TEST_F(MoveFiles, ZipSlipWritesNothingOutsideTheStagingFolder) {
  // This path lies outside the test folder and may exist for other reasons. Its absence can be
  // checked at the end only if it was absent at the start.
  const bool evilBefore = exists("/tmp/evil.txt");
  // Going up from the root stays at the root, so surplus steps do no harm and the path would end
  // in /tmp however deep the staging folder lies.
  const std::string climb = "../../../../../../../../../../../../tmp/evil.txt";
  makeMove(header("jp") + fileLine("evil", climb), {{climb, "evil"}});
  expectRefused(move, "the move file names a file outside Quillory's folder");
  makeMove(header("jp") + fileLine("good", "good.txt"), {{"good.txt", "good"}, {climb, "evil"}});
  expectRefused(move, "the move file has Saves/" + climb + ", which its list doesn't");
  // A backslash is an ordinary byte of a name here: this is one file with an
  // odd name, staged inside the staging folder like any other.
  const std::string winClimb = "..\\..\\..\\..\\..\\..\\Temp\\evil.txt";
  makeMove(header("jp") + fileLine("evil", winClimb), {{winClimb, "evil"}});
  const auto p = places();
  appdata::Staged staged;
  std::string err;
  ASSERT_TRUE(appdata::stageImport(p, move, staged, err)) << err;
  EXPECT_EQ(snapshot(p.stagingDir), (Files{{winClimb, "evil"}}));
  appdata::dropStaging(p);
  if (!evilBefore) {
    EXPECT_FALSE(exists("/tmp/evil.txt"));
  }
}

// ---- requests ----------------------------------------------------------------------

TEST_F(MoveFiles, ImportRequestHoldsTheRecordLineByLine) {
  const auto p = places();
  put(p.userDir + "/settings.txt", "volume=3\n");
  const auto mine = snapshot(p.userDir);
  appdata::Staged staged;
  staged.code = "eu";
  staged.fileCount = 12;
  staged.conflicts = {"settings.txt"};
  // A request is accepted only for a staging that is really there. Since `staged` is filled by
  // hand here, the matching record has to be written before each request, also after each change
  // to the fields.
  stagedAs(p, staged);
  std::string err = "untouched";
  ASSERT_TRUE(appdata::requestImport(p, staged, false, err));
  EXPECT_EQ(err, "untouched");
  // The choice between the two sides stands in the second line: false gives "use mine" and true,
  // further down, "use moved". The conflicts follow one to a line, and a name with a blank such as
  // "z z" needs no quoting because it runs to the line end.
  EXPECT_EQ(slurp(p.stateDir + "/import.txt"), "from eu\nuse mine\nfiles 12\nC settings.txt\n");

  // A second request replaces the first.
  staged.code = "jp";
  staged.fileCount = 3;
  staged.conflicts = {"saves/slot 1.dat", "z z"};
  stagedAs(p, staged);
  ASSERT_TRUE(appdata::requestImport(p, staged, true, err));
  EXPECT_EQ(slurp(p.stateDir + "/import.txt"), "from jp\nuse moved\nfiles 3\nC saves/slot 1.dat\nC z z\n");

  staged.conflicts.clear();
  stagedAs(p, staged);
  ASSERT_TRUE(appdata::requestImport(p, staged, true, err));
  EXPECT_EQ(slurp(p.stateDir + "/import.txt"), "from jp\nuse moved\nfiles 3\n");
  EXPECT_FALSE(exists(p.stateDir + "/import.txt.part"));
  EXPECT_EQ(snapshot(p.userDir), mine);
}

TEST_F(MoveFiles, ImportRequestThatCantBeWrittenSaysSo) {
  auto p = places();
  put(tmp / "blocker", "a file where the state folder should be");
  // A path below a regular file can't be created by anyone, so this failure also comes for a
  // privileged user, whom permission bits wouldn't stop.
  p.stateDir = tmp / "blocker/State";
  appdata::Staged staged;
  staged.code = "jp";
  stagedAs(p, staged);
  std::string err;
  EXPECT_FALSE(appdata::requestImport(p, staged, true, err));
  EXPECT_EQ(err, "the move couldn't be written down");
  EXPECT_EQ(slurp(tmp / "blocker"), "a file where the state folder should be");
}

// The request is made for the move the user was shown. When the staged files
// went in between (a start removed them, another staging replaced them), a
// request would bring in other files than those, or none.
TEST_F(MoveFiles, ImportRequestNeedsTheStagedMoveItWasMadeFor) {
  const auto p = places();
  put(p.userDir + "/settings.txt", "volume=3\n");
  makeMove(header("jp") + fileLine("volume=1\n", "settings.txt"), {{"settings.txt", "volume=1\n"}});
  appdata::Staged first;
  std::string err;
  ASSERT_TRUE(appdata::stageImport(p, move, first, err)) << err;

  struct Case {
    const char* what;
    // A plain function pointer is enough because the functions below capture nothing. What they
    // need, the places and the other move file, is handed in.
    void (*between)(const appdata::Places&, const std::string&);
  };
  const Case cases[] = {
      {"the staging folder was removed", [](const appdata::Places& at, const std::string&) {
         appdata::dropStaging(at);
       }},
      {"another move was staged", [](const appdata::Places& at, const std::string& other) {
         // The result goes into a variable of its own. `first` still describes the move the user
         // was shown, while the record on the disc now describes the other one, and that mismatch
         // is what the request must notice.
         appdata::Staged second;
         std::string why;
         ASSERT_TRUE(appdata::stageImport(at, other, second, why)) << why;
       }},
  };
  const std::string other = tmp / "other.zip";
  makeZip(other, {{"quillory-move.txt", header("eu") + fileLine("x", "x.txt")}, {"Saves/x.txt", "x"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Staged again in each pass, since the step in between removes or replaces the staged files.
    ASSERT_TRUE(appdata::stageImport(p, move, first, err)) << err;
    c.between(p, other);
    EXPECT_FALSE(appdata::requestImport(p, first, false, err));
    EXPECT_EQ(err, "the staged files aren't there any more (stage the move file again)");
    EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
  }
  // The same request goes through when nothing happens in between, so the refusals above were
  // caused by that step and not by the request itself.
  ASSERT_TRUE(appdata::stageImport(p, move, first, err)) << err;
  EXPECT_TRUE(appdata::requestImport(p, first, false, err)) << err;
}

TEST_F(MoveFiles, RestoreRequestNamesAnExistingBackup) {
  const auto p = places();
  const std::string name = "quillory-backup-20261220-140502-before-restore.zip";
  put(p.backupDir + "/" + name, "not judged here");
  put(p.backupDir + "/notes.txt", "any regular file will do");
  fs::create_directories(p.backupDir + "/sub");
  put(p.backupDir + "/sub/x.zip", "");
  put(p.userDir + "/a", "1");
  const auto mine = snapshot(p.userDir);

  // A backup is named by its bare file name. "sub/x.zip" exists and is refused all the same, and
  // "/" plus a good name would still reach the file if it were simply joined to the folder, so the
  // slash itself has to be refused. The empty name, ".." and "sub" lead to folders, not files.
  for (const std::string& bad : {std::string(), std::string(".."), std::string("sub"), std::string("sub/x.zip"),
                                 std::string("missing.zip"), "/" + name}) {
    SCOPED_TRACE(bad);
    std::string err;
    EXPECT_FALSE(appdata::requestRestore(p, bad, err));
    EXPECT_EQ(err, "that backup isn't there");
    EXPECT_FALSE(exists(p.stateDir + "/restore.txt"));
  }

  std::string err = "untouched";
  ASSERT_TRUE(appdata::requestRestore(p, name, err));
  EXPECT_EQ(err, "untouched");
  // The file holds the name alone, without a line feed. The content of the backup isn't looked at
  // when the request is made, as the text put in above shows.
  EXPECT_EQ(slurp(p.stateDir + "/restore.txt"), name);
  ASSERT_TRUE(appdata::requestRestore(p, "notes.txt", err));
  EXPECT_EQ(slurp(p.stateDir + "/restore.txt"), "notes.txt");
  EXPECT_FALSE(exists(p.stateDir + "/restore.txt.part"));
  EXPECT_EQ(snapshot(p.userDir), mine);
}

TEST_F(MoveFiles, RestoreRequestThatCantBeWrittenSaysSo) {
  auto p = places();
  // The backup does exist, so the request gets past that check and fails at the state folder.
  put(p.backupDir + "/b.zip", "");
  put(tmp / "blocker", "x");
  p.stateDir = tmp / "blocker/State";
  std::string err;
  EXPECT_FALSE(appdata::requestRestore(p, "b.zip", err));
  EXPECT_EQ(err, "the restore couldn't be written down");
}

TEST_F(MoveFiles, ImportedMarkerIsAPathOnly) {
  const auto p = places();
  EXPECT_EQ(appdata::importedMarker(p, "jp"), p.stateDir + "/imported-jp.txt");
  EXPECT_EQ(appdata::importedMarker(p, "us"), p.stateDir + "/imported-us.txt");
  // Asking for the path creates nothing, not even the state folder, so callers can't take the call
  // as a sign that an import took place.
  EXPECT_FALSE(exists(p.stateDir));
}

}  // namespace

namespace {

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
    // The three results travel as one string because that is what asUnprivileged gives back.
    // to_string turns the bool into 0 or 1.
    return std::to_string(made) + " " + std::to_string(count) + " " + err;
  });
  // "0 -1" means that the export failed before a count was stored: the failure comes while
  // listing. A locked file, by contrast, is listed and counted and fails only when it is copied.
  EXPECT_EQ(said, "0 -1 couldn't read the folder saves/locked");
  EXPECT_FALSE(exists(move));
  EXPECT_FALSE(exists(move + ".part"));
}

// A link to a file outside the folder travels under its own name, so the
// move file stages; a link to a folder and a dangling link carry nothing.
TEST_F(MoveFiles, LinksTravelUnderTheirOwnNames) {
  const std::string old = tmp / "old";
  put(old + "/saves/slot1.dat", "1");
  put(tmp / "elsewhere/o.txt", "outside");
  fs::create_symlink(tmp / "elsewhere/o.txt", old + "/saves/o.txt");
  // A relative target is resolved from the folder that holds the link, so this one leads to
  // old/saves/slot1.dat.
  fs::create_symlink("slot1.dat", old + "/saves/again.dat");
  fs::create_symlink(tmp / "elsewhere", old + "/card");
  fs::create_symlink(tmp / "nowhere", old + "/dangling");
  std::string err;
  std::int32_t count = 0;
  ASSERT_TRUE(appdata::writeMoveArchive(old, "jp", move, &count, err)) << err;
  // slot1.dat and the two links that lead to files. o.txt isn't found a second time through the
  // linked folder "card", because that link isn't followed.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(entryNames(move), (std::vector<std::string>{"quillory-move.txt", "Saves/saves/again.dat",
                                                       "Saves/saves/o.txt", "Saves/saves/slot1.dat"}));

  const auto p = places();
  appdata::Staged staged;
  ASSERT_TRUE(appdata::stageImport(p, move, staged, err)) << err;
  EXPECT_EQ(staged.fileCount, 3);
  // The content behind the link was packed, not the link, so the staged file doesn't depend on the
  // place it once pointed to.
  EXPECT_EQ(slurp(p.stagingDir + "/saves/o.txt"), "outside");
  EXPECT_EQ(slurp(p.stagingDir + "/saves/again.dat"), "1");
}

}  // namespace
