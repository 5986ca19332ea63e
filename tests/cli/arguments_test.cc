// SPDX-License-Identifier: MIT
// The files and folders a command is given: one that isn't there is named
// and said to be missing, before anything is changed; an entry is named as
// `ls` shows it.

#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

// Runs the commands on paths and entry names that are wrong or awkward, and compares exit status
// and both output streams with the exact text expected. Where a command must refuse, the tests
// also check that it left nothing behind, by comparing snapshots of the folders or by looking for
// the output folder. Each test first puts the files it needs below `tmp`, and the relative paths
// in the arguments are resolved from there unless a run is given another working folder.
TEST_F(Cli, AMissingFileIsNamedAndSaidToBeMissing) {
  fs::create_directories(tmp / "Saves");
  fs::create_directories(tmp / "a folder");
  struct Case {
    std::vector<std::string> args;
    std::string out, err;  // exactly
  };
  // `check` gives its verdict on standard output, without the program's name in front; the other
  // commands report on standard error.
  const std::vector<Case> cases = {
      {{"ls", "mvoe.zip"}, "", "appdata: there is no file at mvoe.zip.\n"},
      {{"ls", "a folder"}, "", "appdata: a folder is a folder.\n"},
      {{"check", "mvoe.zip"}, "there is no file at mvoe.zip\n", ""},
      {{"check", "gone/mvoe.zip", "--expect", "2"}, "there is no file at gone/mvoe.zip\n", ""},
      {{"extract", "mvoe.zip", "Saves/a.txt", "out/a.txt"},
       "",
       "appdata: there is no file at mvoe.zip. Nothing was written.\n"},
      {{"extract", "mvoe.zip", "Saves/a.txt", "-"},
       "",
       "appdata: there is no file at mvoe.zip. Nothing was written.\n"},
      {{"--root", ".", "stage", "mvoe.zip"},
       "",
       "The move file can't be used: there is no file at mvoe.zip. Nothing in the user folder "
       "was changed.\n"},
      {{"--root", ".", "stage", "a folder"},
       "",
       "The move file can't be used: a folder is a folder. Nothing in the user folder was "
       "changed.\n"},
      {{"--root", ".", "import", "mvoe.zip", "--use", "mine"},
       "",
       "The move file can't be used: there is no file at mvoe.zip. Nothing in the user folder "
       "was changed.\n"},
  };
  // Taken once for all cases, so each command is compared with the untouched folder and not with
  // what the case before it left.
  const auto before = snapshot(tmp.path());
  for (const Case& c : cases) {
    std::string shown;
    // The brackets show where each argument ends, as in "[ls] [a folder] ".
    for (const auto& arg : c.args) shown += "[" + arg + "] ";
    Outcome outcome = appdata(c.args);
    EXPECT_EQ(outcome.status, 1) << shown;
    EXPECT_EQ(outcome.out, c.out) << shown;
    EXPECT_EQ(outcome.err, c.err) << shown;
    EXPECT_EQ(snapshot(tmp.path()), before) << shown;
  }
  // Extracting to out/a.txt must not even make the parent folder when there is no archive to read.
  EXPECT_FALSE(exists(tmp / "out"));
}

// A typo in the path of a new move file keeps the import that waits: staging
// would withdraw it before reading the move file.
TEST_F(Cli, AMistypedMoveFileLeavesTheWaitingImport) {
  std::string zip = moveFile();
  unifiedApp();
  // Must succeed, or there would be no waiting import for the mistyped command to disturb. The
  // snapshots are taken after it for the same reason.
  ASSERT_EQ(withRoot({"import", zip, "--use", "mine"}).status, 0);
  const auto state = snapshot(tmp / "State");
  const auto staging = snapshot(tmp / "Staging");
  Outcome typo = withRoot({"import", "mvoe.zip", "--use", "moved"});
  EXPECT_EQ(typo.status, 1);
  EXPECT_EQ(typo.out, "");
  EXPECT_EQ(typo.err,
            "The move file can't be used: there is no file at mvoe.zip. Nothing in the user "
            "folder was changed.\n");
  EXPECT_EQ(snapshot(tmp / "State"), state);
  EXPECT_EQ(snapshot(tmp / "Staging"), staging);
  // Makes sure that the equal snapshots above describe a waiting import and not two empty folders.
  EXPECT_TRUE(exists(tmp / "State/import.txt"));
}

TEST_F(Cli, ExportSaysWhichFolderCantHoldTheMoveFile) {
  // Root isn't held back by permission bits, so the refusal to write can only be seen from an
  // unprivileged process.
  SKIP_UNLESS_UNPRIVILEGED_CAN_RUN_PROGRAM();
  put(tmp / "Saves/a.txt", "a");
  fs::create_directories(tmp / "shut");
  appdata_test::handOver(tmp.path());  // the unprivileged run writes its output here
  appdata_test::lockAway(tmp / "shut");
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  // The first destination lacks its parent folder, while the second has one that can't be written;
  // each must get its own reason.
  const std::vector<Case> cases = {
      {{"export", "Saves", "jp", "no/such/move.zip"},
       "The move file couldn't be made: there is no folder at no/such. Nothing was changed.\n"},
      {{"export", "Saves", "jp", "shut/move.zip"},
       "The move file couldn't be made: the folder shut can't be written (no permission). "
       "Nothing was changed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[3]);
    Outcome outcome = appdataUnprivileged(c.args);
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.said);
  }
  EXPECT_FALSE(exists(tmp / "no"));
  // The working folder is named in full when the path names no folder.
  fs::create_directories(tmp / "read-only");
  appdata_test::handOver(tmp / "read-only");
  // perm_options::remove clears just the named bit and keeps the rest. With the owner's and the
  // others' bits both gone, the run is refused whether or not it owns the folder.
  fs::permissions(tmp / "read-only", fs::perms::owner_write, fs::perm_options::remove);
  fs::permissions(tmp / "read-only", fs::perms::others_write, fs::perm_options::remove);
  // The run starts inside the read-only folder, so Saves is reached through ".." and the bare
  // move.zip would land in the folder itself.
  Outcome here = appdataUnprivileged({"export", "../Saves", "jp", "move.zip"}, tmp / "read-only");
  EXPECT_EQ(here.status, 1);
  EXPECT_EQ(here.err, "The move file couldn't be made: the folder " + tmp.path() +
                          "/read-only can't be written (no permission). Nothing was changed.\n");
}

TEST_F(Cli, ExtractRefusesAFolderEntry) {
  std::string err;
  // By zip convention a name that ends in a slash is a folder entry.
  ASSERT_TRUE(appdata::writeZip(tmp / "folders.zip", {}, {{"sub/", ""}, {"sub/a.txt", "a"}}, err))
      << err;
  for (const std::string dest : {"out/sub", "-"}) {
    SCOPED_TRACE(dest);
    Outcome folder = appdata({"extract", "folders.zip", "sub/", dest});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err,
              "appdata: sub/ couldn't be unpacked: it names a folder, not a file. Nothing was "
              "written.\n");
    EXPECT_FALSE(exists(tmp / "out"));
  }
  // A file from the same archive still unpacks, so the refusals above come from the entry and not
  // from the zip.
  Outcome file = appdata({"extract", "folders.zip", "sub/a.txt", "-"});
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out, "a");
}

// What ls prints for a name is a name extract takes; a name that holds a
// backslash itself is still taken as it stands.
TEST_F(Cli, ExtractTakesANameAsLsShowsIt) {
  // "literal\\n" holds a real backslash and the letter n, so it looks like an escaped line feed.
  // Each content is different, so unpacking the wrong entry would show.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"line\nfeed", "one"},  {"esc\x1b[31mred", "two"}, {"back\\slash", "three"},
      {"literal\\n", "four"}, {"tab\there", "five"},
  };
  std::string err;
  ASSERT_TRUE(appdata::writeZip(tmp / "names.zip", {}, texts, err)) << err;
  Outcome ls = appdata({"ls", "names.zip"});
  ASSERT_EQ(ls.status, 0) << ls.err;
  std::vector<std::string> shown;
  // Splitting at line feeds works only if ls escapes the one inside the first name; printed raw,
  // it would add a line and fail the count below.
  for (std::size_t at = 0; at < ls.out.size();) {
    const std::size_t end = ls.out.find('\n', at);
    const std::string line = ls.out.substr(at, end - at);
    // The name is what follows the first tab, so a later tab would stay part of it.
    shown.push_back(line.substr(line.find('\t') + 1));
    at = end + 1;
  }
  ASSERT_EQ(shown.size(), texts.size()) << ls.out;
  // Pairs line i of the listing with text i, so ls has to keep the order in which the entries were
  // written.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(shown[i]);
    Outcome escaped = appdata({"extract", "names.zip", shown[i], "-"});
    EXPECT_EQ(escaped.status, 0) << escaped.err;
    EXPECT_EQ(escaped.out, texts[i].second);
  }
  // Raw, as another tool lists them.
  for (const auto& [name, content] : texts) {
    // Here the name with the real backslash must match as it stands, without being turned into a
    // line feed first.
    Outcome raw = appdata({"extract", "names.zip", name, "-"});
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, content);
  }
}

}  // namespace
