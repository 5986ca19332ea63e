// SPDX-License-Identifier: MIT
// Staging a move file: what it costs, what it stages, and what it refuses
// with which reason.
//
// Contents:
//   What it costs               opens and syncs under strace
//   What it stages and refuses  every byte staged, conflicts, every refusal
//                               and its reason, requests withdrawn, Zip Slip
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundations/sync.h"
#include "move_fixtures.h"
#include "self_trace.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;

namespace {

std::string upperHex(std::string hex) {
  for (char& c : hex) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return hex;
}

// ---- What it costs ------------------------------------------------------------

// Run under strace by the tests below: stages the target's in/move.zip into
// the places below it.
TEST_F(MoveFiles, DISABLED_StageForTrace) {
  const std::string dir = traceTarget();
  const appdata::Places p{dir + "/Saves", dir + "/Backups", dir + "/State", dir + "/Staging", ""};
  appdata::Staged staged;
  std::string err;
  EXPECT_TRUE(appdata::stageImport(p, dir + "/in/move.zip", staged, err)) << err;
}

// Stages a move file of small files of these names under strace with
// `options`; gives the trace.
Trace traceStagingOf(const TempDir& dir, const std::vector<std::string>& names,
                     const std::string& options) {
  for (const std::string& name : names) put(dir / ("old/" + name), "save " + name);
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "Saves");
  std::string err;
  EXPECT_TRUE(appdata::writeMoveArchive(dir / "old", "jp", dir / "in/move.zip", nullptr, err))
      << err;
  Trace trace = traceSelf("MoveFiles.DISABLED_StageForTrace", dir.path(), options);
  EXPECT_TRUE(!trace.ran || trace.status == 0) << trace.output;
  return trace;
}

// The same for `files` small files in folders of ten.
Trace traceStaging(const TempDir& dir, int files, const std::string& options) {
  std::vector<std::string> names;
  for (int i = 0; i < files; ++i)
    names.push_back("d" + std::to_string(i / 10) + "/f" + std::to_string(i) + ".sav");
  return traceStagingOf(dir, names, options);
}

// The calls of `trace` from the first injected one on; all of them when the
// build never makes the call that is injected (no syncfs: always one by one).
std::vector<TracedCall> fromInjected(const Trace& trace) {
  std::vector<TracedCall> calls;
  bool injected = !appdata::canSyncFileSystems();
  for (const TracedCall& call : trace.calls) {
    injected = injected || call.injected;
    if (injected) calls.push_back(call);
  }
  return calls;
}

// True when one of `calls` syncs `path` to the drive or to stable storage.
bool synced(const std::vector<TracedCall>& calls, const std::string& path) {
  for (const TracedCall& call : calls) {
    if ((call.name == "fsync" || call.name == "fdatasync") && call.path(0) == path &&
        !call.failed()) {
      return true;
    }
  }
  return false;
}

// Staging opens the move file a fixed number of times, not once per file,
// and makes its files durable with one full flush (one sync of the file
// system, or where that can't be done one flush of the drive's cache) rather
// than one per file.
TEST_F(MoveFiles, StagingOpensTheMoveFileOnceForAllFilesAndFlushesOnce) {
  const Trace trace = traceStaging(tmp, 60, "-e trace=open,openat,fsync,fdatasync,syncfs");
  if (!trace.ran) GTEST_SKIP() << trace.whyNot;
  std::size_t opens = 0;
  for (const TracedCall& call : trace.calls) opens += call.names(tmp / "in/move.zip") ? 1 : 0;
  EXPECT_LE(opens, 3u) << trace.log;
  // A few for the small state files (the record of the staged move and its
  // folder), none per staged file.
  if (appdata::canSyncFileSystems()) {
    EXPECT_EQ(trace.count("syncfs"), 1u) << trace.log;
    EXPECT_LT(trace.count("fsync"), 10u) << trace.log;
  } else {
    EXPECT_EQ(trace.count("syncfs"), 0u) << trace.log;
    EXPECT_LT(trace.count("fdatasync"), 10u) << trace.log;
  }
  EXPECT_TRUE(exists(tmp / "Staging/d5/f59.sav"));
}

// Where the file system can't be synced whole, every staged file and every
// folder on the way to it is synced one by one, then flushed once.
TEST_F(MoveFiles, StagingSyncsFileByFileWhenTheFileSystemCantBeSynced) {
  const Trace trace =
      traceStaging(tmp, 25, "-e trace=openat,fsync,fdatasync,syncfs -e inject=syncfs:error=EIO");
  if (!trace.ran) GTEST_SKIP() << trace.whyNot;
  const std::vector<TracedCall> afterFailure = fromInjected(trace);
  ASSERT_FALSE(afterFailure.empty()) << trace.log;
  for (int i = 0; i < 25; ++i) {
    const std::string file =
        tmp / ("Staging/d" + std::to_string(i / 10) + "/f" + std::to_string(i) + ".sav");
    EXPECT_TRUE(synced(afterFailure, file)) << file << "\n" << trace.log;
  }
  for (const std::string& folder :
       {tmp / "Staging/d0", tmp / "Staging/d2", tmp / "Staging", tmp.path()}) {
    EXPECT_TRUE(synced(afterFailure, folder)) << folder << "\n" << trace.log;
  }
}

// In byte order a folder's files come with those of the folders below it,
// and names that only begin like a folder ("d-e", "d0", "d/a b") sort among
// them: each folder is made once all the same, every file lands, and where
// the file system can't be synced whole every folder on the way is synced.
TEST_F(MoveFiles, StagingMakesAndSyncsEveryFolderOfNamesInByteOrder) {
  const std::vector<std::string> names = {"d/a.txt", "d/a/1", "d/a/b/2", "d/a/b/c/4", "d/a-b/3",
                                          "d/a b/5", "d/a/6", "d/z",     "d-e/y",     "d0/x",
                                          "d/b",     "e",     "d/a/b/7", "d-e/f/8",   "d/a0/9"};
  const Trace trace = traceStagingOf(
      tmp, names, "-e trace=openat,fsync,fdatasync,syncfs -e inject=syncfs:error=EIO");
  if (!trace.ran) GTEST_SKIP() << trace.whyNot;
  Files expected;
  for (const std::string& name : names) expected.emplace_back(name, "save " + name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(snapshot(tmp / "Staging"), expected);
  const std::vector<TracedCall> afterFailure = fromInjected(trace);
  ASSERT_FALSE(afterFailure.empty()) << trace.log;
  for (const std::string folder :
       {"d", "d/a", "d/a/b", "d/a/b/c", "d/a-b", "d/a b", "d-e", "d-e/f", "d0", "d/a0"}) {
    const std::string path = tmp / ("Staging/" + folder);
    EXPECT_TRUE(synced(afterFailure, path)) << path << "\n" << trace.log;
  }
}

// ---- What it stages and refuses ----------------------------------------------------

TEST_F(MoveFiles, RoundTripStagesEveryByteOfTheSource) {
  const auto from = places();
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
  for (const char* name : {"imgui.ini", "flight_record_2.bin", "memory_record"})
    put(from.userDir + "/" + name, "own");
  // Never carried at all.
  for (const char* name : {"cache/x.bin", "game.rvz", "slot.part"})
    put(from.userDir + "/" + name, "skipped");
  const auto source = snapshot(from.userDir);

  std::int32_t count = -1;
  std::string err;
  ASSERT_TRUE(appdata::writeMoveArchive(from.userDir, "eu", move, &count, err)) << err;
  EXPECT_EQ(count, 12);

  TempDir other;
  const appdata::Places to = placesBelow(other.path());
  put(to.userDir + "/A.txt", "upper first");        // the same: no conflict
  put(to.userDir + "/saves/slot 1.dat", "mine");    // differs: a conflict
  put(to.userDir + "/settings.txt", "volume=9\n");  // differs: a conflict
  put(to.userDir + "/library.txt", "mine\n");  // differs, but is merged later, never a conflict
  put(to.userDir + "/imgui.ini", "mine");
  put(to.userDir + "/empty.dat", "");  // the same, though empty: no conflict
  const auto mine = snapshot(to.userDir);

  appdata::Staged staged;
  staged.code = "old";
  staged.fileCount = 99;
  staged.conflicts = {"old"};
  ASSERT_TRUE(appdata::stageImport(to, move, staged, err)) << err;
  EXPECT_EQ(staged.code, "eu");
  EXPECT_EQ(staged.fileCount, 9);
  EXPECT_EQ(staged.conflicts, (std::vector<std::string>{"saves/slot 1.dat", "settings.txt"}));
  EXPECT_EQ(snapshot(to.stagingDir), carried);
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
  const std::string good = header("jp") + fileLine(a, "a");
  const std::string outside = "the move file names a file outside Quillory's folder";
  const std::string cantTake = "the move file names a file Quillory can't take";
  const std::string damaged = "the move file's list of files is damaged";
  const std::string newer = "this move file is from a newer Quillory";
  const std::string noCode = "this move file doesn't say which app it came from";
  auto sized = [&](const std::string& size, const std::string& name) {
    return header("jp") + digestOf(a) + " " + size + " " + name + "\n";
  };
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
      {"dot folder before the settings",
       header("jp") + fileLine(a, "./settings.txt"),
       {},
       cantTake},
      {"doubled slash", header("jp") + fileLine(a, "saves//slot1.dat"), {}, cantTake},
      {"dot folder inside", header("jp") + fileLine(a, "a/./b"), {}, cantTake},
      {"trailing slash", header("jp") + fileLine(a, "saves/"), {}, cantTake},
      {"only a dot", header("jp") + fileLine(a, "."), {}, cantTake},
      {"alias of a name left out", header("jp") + fileLine(a, "./imgui.ini"), {}, cantTake},
      {"empty name", header("jp") + digestOf(a) + " 5 \n", {}, outside},
      {"long climb",
       header("jp") + fileLine(a, "../../../../../../../../tmp/evil.txt"),
       {},
       outside},
      {"climb after a good line", good + fileLine(a, "saves/.."), {{"a", a}}, outside},
      {"NUL before a harmless suffix",
       header("jp") + fileLine(a, std::string("a.gci\0.txt", 10)),
       {},
       cantTake},
      {"tab", header("jp") + fileLine(a, "a\tb"), {{"a\tb", a}}, cantTake},
      // A line ended "\r\n" names "a\r", which the zip doesn't hold.
      {"line ends in carriage return",
       header("jp") + digestOf(a) + " 5 a\r\n",
       {{"a", a}},
       "the move file has Saves/a, which its list doesn't"},
      {"negative size", sized("-1", "a"), {{"a", a}}, damaged},
      {"size with a plus", sized("+5", "a"), {{"a", a}}, damaged},
      {"size with a letter", sized("5x", "a"), {{"a", a}}, damaged},
      {"hex size", sized("0x5", "a"), {{"a", a}}, damaged},
      {"fractional size", sized("5.0", "a"), {{"a", a}}, damaged},
      {"empty size", sized("", "a"), {{"a", a}}, damaged},
      {"size of 2^64", sized("18446744073709551616", "a"), {{"a", a}}, damaged},
      {"size far over 64 bits", sized("99999999999999999999999999999", "a"), {{"a", a}}, damaged},
      {"bad size on a name left out", sized("many", "cache/x"), {}, damaged},
      {"unlisted entry",
       good,
       {{"a", a}, {"extra", "x"}},
       "the move file has Saves/extra, which its list doesn't"},
      {"unlisted climbing entry",
       good,
       {{"a", a}, {"../x", "x"}},
       "the move file has Saves/../x, which its list doesn't"},
      {"folder entry",
       good,
       {{"a", a}, {"", ""}},
       "the move file has Saves/, which its list doesn't"},
      {"listed file missing", good + fileLine("b", "b"), {{"a", a}}, "Saves/b isn't in it"},
      {"digest differs",
       good + fileLine("beta", "b"),
       {{"a", a}, {"b", "BETA"}},
       "b didn't arrive whole (its checksum differs)"},
      {"upper-case digest",
       header("jp") + upperHex(digestOf(a)) + " 5 a\n",
       {{"a", a}},
       "a didn't arrive whole (its checksum differs)"},
      {"later line wins",
       good + fileLine("other", "a"),
       {{"a", a}},
       "a didn't arrive whole (its checksum differs)"},
      {"card of wrong size",
       good + fileLine("Q7VE", "card.gci"),
       {{"a", a}, {"card.gci", "Q7VE"}},
       "a file to move doesn't look right: card.gci isn't a whole memory card file"},
      {"card of another game",
       good + fileLine(memoryCard(1, "GALE"), "s/Card.GCI"),
       {{"a", a}, {"s/Card.GCI", memoryCard(1, "GALE")}},
       "a file to move doesn't look right: s/Card.GCI isn't a Vantrel save"},
      {"bad settings line",
       good + fileLine("volume=3\n=oops\n", "settings.txt"),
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
  makeZip(move, {{"Saves/a", "alpha"},
                 {"other.txt", "x"},
                 {"quillory-move.txt", header("jp") + fileLine("alpha", "a")}});
  expectRefused(move, "the move file has other.txt, which its list doesn't");

  // Reasons from the zip reader are passed on inside the sentence.
  for (const std::string& path : {tmp / "missing.zip", tmp / "not-a-zip.zip"}) {
    if (path == tmp / "not-a-zip.zip") put(path, "PK\x03\x04 but nothing else");
    const auto p = places();
    appdata::Staged staged;
    appdata::Outcome outcome;
    EXPECT_FALSE(appdata::stageImport(p, path, staged, outcome));
    EXPECT_EQ(outcome.kind, appdata::Kind::refused);
    EXPECT_EQ(outcome.reason.code, appdata::ReasonCode::moveNotAMoveFile);
    ASSERT_NE(outcome.reason.cause(), nullptr);
    EXPECT_EQ(outcome.sentence(),
              "this isn't a Quillory move file (" + outcome.reason.cause()->text() + ")");
    std::string err;
    EXPECT_FALSE(appdata::stageImport(p, path, staged, err));
    EXPECT_EQ(err, outcome.sentence());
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
  const Case cases[] = {
      {"lines with fewer than two blanks are ignored",
       "garbage\none blank\n\n" + fileLine(a, "a") + "x y\n",
       {{"a", a}},
       {{"a", a}}},
      {"a name holding blanks runs to the line end",
       fileLine(a, "slot 1 copy .dat"),
       {{"slot 1 copy .dat", a}},
       {{"slot 1 copy .dat", a}}},
      {"names that merely hold two dots are ordinary",
       fileLine(a, "save..bak") + fileLine(a, "saves/Save 1..2.dat") + fileLine(a, "...") +
           fileLine(a, "..x/.y"),
       {{"save..bak", a}, {"saves/Save 1..2.dat", a}, {"...", a}, {"..x/.y", a}},
       {{"...", a}, {"..x/.y", a}, {"save..bak", a}, {"saves/Save 1..2.dat", a}}},
      {"the later line for a name wins",
       fileLine("other", "a") + fileLine(a, "a"),
       {{"a", a}},
       {{"a", a}}},
      {"names left out need not be there",
       fileLine("c", "cache/x") + fileLine("i", "imgui.ini") +
           fileLine("f", "flight_record_3.bin") + fileLine("m", "memory_record") +
           fileLine("g", "disc.ISO") + fileLine("p", "slot.part") + fileLine("v", "vnt_disc/g") +
           fileLine(a, "a"),
       {{"a", a}},
       {{"a", a}}},
      {"names left out are not unpacked",
       fileLine("mine", "imgui.ini") + fileLine(a, "a"),
       {{"a", a}, {"imgui.ini", "mine"}},
       {{"a", a}}},
      {"the listed size isn't compared", digestOf(a) + " 1234 a\n", {{"a", a}}, {{"a", a}}},
      {"leading zeros", digestOf(a) + " 0005 a\n", {{"a", a}}, {{"a", a}}},
      {"largest 64-bit size", digestOf(a) + " 18446744073709551615 a\n", {{"a", a}}, {{"a", a}}},
      {"high bytes are fine",
       fileLine(a, "\xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96\x7f.dat"),
       {{"\xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96\x7f.dat", a}},
       {{"\xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96\x7f.dat", a}}},
      {"carriage returns and other control bytes are carried as they are",
       fileLine(a, "a\rb") + fileLine(a, "ends\r") +
           fileLine(a,
                    "\x01"
                    "first") +
           fileLine(a, "\x1b[31m") + fileLine(a, "dir\x1f/f"),
       {{"a\rb", a},
        {"ends\r", a},
        {"\x01"
         "first",
         a},
        {"\x1b[31m", a},
        {"dir\x1f/f", a}},
       {{"\x01"
         "first",
         a},
        {"\x1b[31m", a},
        {"a\rb", a},
        {"dir\x1f/f", a},
        {"ends\r", a}}},
      {"no file lines", "", {}, {}},
      {"no final line feed",
       fileLine(a, "a").substr(0, fileLine(a, "a").size() - 1),
       {{"a", a}},
       {{"a", a}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeMove(header("us") + c.lines, c.saves);
    const auto p = places();
    appdata::Staged staged;
    std::string err;
    ASSERT_TRUE(appdata::stageImport(p, move, staged, err)) << err;
    EXPECT_EQ(staged.code, "us");
    EXPECT_EQ(staged.fileCount, static_cast<std::int32_t>(c.staged.size()));
    EXPECT_TRUE(staged.conflicts.empty());
    EXPECT_EQ(snapshot(p.stagingDir), c.staged);
  }
}

TEST_F(MoveFiles, ConflictsAreDifferingUserFilesInByteOrder) {
  const auto p = places();
  // "\xc3\xa9" (an e with its accent) sorts after "~" by unsigned byte value.
  const Files moved = {{"Z.txt", "z2"},
                       {"b/sub.txt", "s2"},
                       {"diff.txt", "d2"},
                       {"library.txt", "l2"},
                       {"new.txt", "n"},
                       {"same.txt", "same"},
                       {"\xc3\xa9t\xc3\xa9.txt", "e2"},
                       {"~tilde.txt", "t2"}};
  // Listed last name first: the order comes from the names, not the list.
  std::string manifest = header("jp");
  for (auto it = moved.rbegin(); it != moved.rend(); ++it)
    manifest += fileLine(it->second, it->first);
  makeMove(manifest, moved);
  for (const char* name :
       {"Z.txt", "b/sub.txt", "diff.txt", "library.txt", "\xc3\xa9t\xc3\xa9.txt", "~tilde.txt"}) {
    put(p.userDir + "/" + name, "mine");
  }
  put(p.userDir + "/same.txt", "same");
  const auto mine = snapshot(p.userDir);

  appdata::Staged staged;
  std::string err;
  ASSERT_TRUE(appdata::stageImport(p, move, staged, err)) << err;
  EXPECT_EQ(staged.fileCount, 8);
  EXPECT_EQ(staged.conflicts, (std::vector<std::string>{"Z.txt", "b/sub.txt", "diff.txt",
                                                        "~tilde.txt", "\xc3\xa9t\xc3\xa9.txt"}));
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
    makeMove(header("jp") + fileLine("volume=1\n", "settings.txt"),
             {{"settings.txt", "volume=1\n"}});
    appdata::Staged staged;
    std::string err;
    ASSERT_TRUE(appdata::stageImport(p, move, staged, err)) << err;
    ASSERT_TRUE(appdata::requestImport(p, staged, false, err)) << err;

    makeMove(header("eu") + fileLine("volume=2\n", "settings.txt"),
             {{"settings.txt", secondStages ? "volume=2\n" : "damaged\n"}});
    appdata::Outcome outcome;
    EXPECT_EQ(appdata::stageImport(p, move, staged, outcome), secondStages) << outcome.sentence();
    // The waiting import is gone either way: a failed staging changed that much.
    EXPECT_EQ(outcome.kind, secondStages ? appdata::Kind::changed : appdata::Kind::refused);
    EXPECT_EQ(outcome.changed, secondStages ? appdata::Changed::all : appdata::Changed::some);
    EXPECT_FALSE(exists(p.stateDir + "/import.txt"));
    EXPECT_FALSE(appdata::needsWork(p) && !exists(p.stagingDir));
    testing::internal::CaptureStdout();
    const std::string message = appdata::atStart(p);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(message, "");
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
  put(p.stateDir + "/journal.txt",
      "quillory-journal 1\nM " + p.stagingDir + "/b\t" + p.userDir + "/b\ncommit\n");
  appdata::Staged staged;
  std::string err;
  EXPECT_FALSE(appdata::stageImport(p, move, staged, err));
  EXPECT_EQ(err, "a change to your data hasn't finished yet (" + p.stateDir +
                     "/journal.txt is tried again at the next start)");
  EXPECT_EQ(slurp(p.stagingDir + "/b"), "still to be moved");
  appdata::Outcome outcome;
  EXPECT_FALSE(appdata::stageImport(p, move, staged, outcome));
  EXPECT_EQ(outcome.kind, appdata::Kind::refused);
  EXPECT_EQ(outcome.reason.code, appdata::ReasonCode::changeWaits);
  EXPECT_EQ(slurp(p.stagingDir + "/b"), "still to be moved");
}

// The list is read into memory whole, so its recorded size is judged first:
// a small deflated entry may claim to inflate to gigabytes.
TEST_F(MoveFiles, StagingRefusesAListTooBigToRead) {
  makeMove(header("jp") + std::string((64u << 20) + 1 - header("jp").size(), '#'), {});
  expectRefused(move, "this isn't a Quillory move file (its list of files is too big)");
}

// The import reads the disc list whole, so staging judges its size first.
TEST_F(MoveFiles, StagingRefusesADiscListTooBigToRead) {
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
  put(p.stagingDir + "/.quillory-staging", "");
  appdata::dropStaging(p);
  EXPECT_FALSE(exists(p.stagingDir));
  appdata::dropStaging(p);
  EXPECT_FALSE(exists(p.stagingDir));

  // As data: a folder that isn't ours is refused and stays; ours goes.
  appdata::Outcome outcome;
  put(p.stagingDir + "/a/b", "x");
  EXPECT_FALSE(appdata::dropStaging(p, outcome));
  EXPECT_EQ(outcome.kind, appdata::Kind::refused);
  EXPECT_EQ(outcome.changed, appdata::Changed::nothing);
  EXPECT_TRUE(exists(p.stagingDir + "/a/b"));
  put(p.stagingDir + "/.quillory-staging", "");
  EXPECT_TRUE(appdata::dropStaging(p, outcome));
  EXPECT_EQ(outcome.kind, appdata::Kind::changed);
  EXPECT_FALSE(exists(p.stagingDir));
  EXPECT_TRUE(appdata::dropStaging(p, outcome));
  EXPECT_EQ(outcome.kind, appdata::Kind::nothingToDo);
  auto overlapping = p;
  overlapping.stagingDir = p.userDir + "/Staging";
  put(overlapping.stagingDir + "/a", "x");
  EXPECT_FALSE(appdata::dropStaging(overlapping, outcome));
  EXPECT_EQ(outcome.kind, appdata::Kind::refused);
  EXPECT_EQ(outcome.reason.code, appdata::ReasonCode::placeInside);
  EXPECT_TRUE(exists(overlapping.stagingDir + "/a"));
}

// Climbing names inside real move files (the public Zip Slip samples are
// staged in zip_corpora_test): listed, and present but unlisted.
TEST_F(MoveFiles, ZipSlipWritesNothingOutsideTheStagingFolder) {
  const bool evilBefore = exists("/tmp/evil.txt");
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

}  // namespace
