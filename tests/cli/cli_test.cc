// SPDX-License-Identifier: MIT
// Runs the built `appdata` program on real folders and checks what it prints,
// its exit status and what it leaves on disk.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

// ---- Usage ----------------------------------------------------------------------

TEST_F(Cli, WrongUsageExitsTwoWithNothingOnStandardOutput) {
  // Each row makes one kind of mistake: a missing or surplus argument, an empty path, an unknown
  // option, command or value, or an option given to a command that doesn't take it (--expect with
  // ls). Release codes are matched in lower case, so "JP" is refused where "jp" is taken. The row
  // with --user, --backups and --state still lacks --staging, and without --root the places have
  // to be complete.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"nonsense"},
      {"--bogus", "files", "."},
      {"-x", "files", "."},
      {"files"},
      {"files", "a", "b"},
      {"files", ""},
      {"--root", ".", "restore", ""},
      {"digest"},
      {"export", "Saves", "jp"},
      {"export", "Saves", "JP", "out.zip"},
      {"export", "Saves", "fr", "out.zip"},
      {"check", "a.zip", "--expect", "many"},
      {"check", "a.zip", "--expect", "-1"},
      {"ls", "a.zip", "--expect", "3"},
      {"--root"},
      {"--root=", "backups"},
      {"backups"},
      {"--user", "u", "--backups", "b", "--state", "s", "backups"},
      {"--root", ".", "import", "move.zip"},
      {"--root", ".", "import", "move.zip", "--use", "theirs"},
      {"--root", ".", "stage", "move.zip", "--use", "mine"},
      {"--root", ".", "backup", "a/b"},
      {"--root", ".", "backup", "two\nlines"},
      {"--root", ".", "needs-work", "now"},
      {"help", "nonsense"},
  };
  for (const auto& args : cases) {
    std::string shown;
    // Brackets make an empty argument visible in a failure message: {"files", ""} is shown as
    // "[files] [] ".
    for (const auto& arg : args) shown += "[" + arg + "] ";
    Outcome outcome = appdata(args);
    EXPECT_EQ(outcome.status, 2) << shown;
    EXPECT_EQ(outcome.out, "") << shown;
    // rfind with start position 0 can match at the beginning and nowhere else, so this is a prefix
    // test. The same idiom is used throughout these tests.
    EXPECT_EQ(outcome.err.rfind("appdata: ", 0), 0u) << shown << outcome.err;
    EXPECT_NE(outcome.err.find("--help"), std::string::npos) << shown << outcome.err;
  }
  // The rows with "--root ." mean the temporary folder, because appdata() runs the program there.
  // A state folder made by one of them would therefore appear here.
  EXPECT_FALSE(exists(tmp / "State")) << "a usage error must not change anything";
}

// Help must work in each spelling: as an option after the command, as the argument of "help", and
// as -h behind a --root that help has no use for. A command added to the program belongs in this
// list and in the one of the manual page test.
TEST_F(Cli, HelpAndVersion) {
  Outcome help = appdata({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* command :
       {"export", "files", "digest", "ls", "check", "extract", "check-content", "stage", "import",
        "restore", "backup", "backups", "needs-work", "start"}) {
    // The two blanks before the name and the one after it pin a whole entry of the command list.
    // Without the last blank, "backup" would be found inside "backups" and its own entry could be
    // missing unnoticed.
    EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {command, "--help"}, {"help", command}, {"--root", ".", command, "-h"}}) {
      Outcome one = appdata(args);
      EXPECT_EQ(one.status, 0) << command;
      EXPECT_EQ(one.out.rfind(std::string("Usage: appdata "), 0), 0u) << one.out;
      EXPECT_NE(one.out.find(command), std::string::npos) << one.out;
    }
  }
  Outcome version = appdata({"--version"});
  EXPECT_EQ(version.status, 0);
  // APPDATA_VERSION has to be a string literal, since it is joined with its neighbours at compile
  // time.
  EXPECT_EQ(version.out, "appdata " APPDATA_VERSION "\n");
}

TEST_F(Cli, DoubleDashEndsOptionsAndOptionsMayFollowTheCommand) {
  put(tmp / "--root", "a file with an awkward name");
  // Without the "--" the last word would be read as the option --root with its value missing,
  // which is a usage error. Behind it, the same word is a file name, and the output shows it
  // unchanged.
  Outcome digest = appdata({"digest", "--", "--root"});
  EXPECT_EQ(digest.status, 0) << digest.err;
  EXPECT_EQ(digest.out, appdata::sha256File(tmp / "--root") + "  --root\n");

  put(tmp / "Saves/a.txt", "a");
  Outcome late = appdata({"needs-work", "--root", tmp.path()});
  EXPECT_EQ(late.status, 0);
  EXPECT_EQ(late.out, "yes\n");  // the first start's backup is still to come
}

TEST_F(Cli, PlacesComeFromRootOrOneByOneAndRelativePathsWork) {
  put(tmp / "elsewhere/U/a.txt", "a");
  // The places are spelled with a trailing slash, a leading "./" and a doubled slash on purpose.
  // The sentence checked below names the backup folder as a plain absolute path, so the program
  // has to tidy what was typed before it prints it.
  Outcome backup = appdata({"--user", "elsewhere/U/", "--backups", "./elsewhere/B", "--state",
                            "elsewhere/S", "--staging", "elsewhere//T", "backup", "by-hand"});
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  EXPECT_NE(backup.out.find("Made the backup quillory-backup-"), std::string::npos) << backup.out;
  EXPECT_NE(backup.out.find("in " + tmp.path() + "/elsewhere/B."), std::string::npos) << backup.out;
  // One entry means that the finished backup is there and that no lock, part or scratch file was
  // left beside it.
  EXPECT_EQ(snapshot(tmp / "elsewhere/B").size(), 1u);

  // --root relative to the working folder; --backups overrides one place.
  put(tmp / "root/Saves/b.txt", "b");
  // The list can show the by-hand backup made above only if --backups wins over the Backups folder
  // that --root implies, as nothing was put below root/Backups.
  Outcome rooted = appdata({"--root", "root", "--backups", "elsewhere/B", "backups"});
  EXPECT_EQ(rooted.status, 0);
  EXPECT_NE(rooted.out.find("-by-hand.zip\t"), std::string::npos) << rooted.out;
}

// ---- Mistyped places ---------------------------------------------------------------

// Every place a command works on is a folder of its own: the staging folder
// is removed whole, so one that is (or holds) another place or the working
// folder would take the user's files with it.
TEST_F(Cli, PlacesThatLieInOneAnotherAreRefusedBeforeAnythingIsDone) {
  put(tmp / "work/r/Saves/saves/slot1.dat", "the user's save");
  put(tmp / "work/r/Backups/quillory-backup-20200101-000000-nightly.zip", "a backup");
  put(tmp / "work/notes.txt", "in the working folder");
  // The link has another spelling than the folder it leads to, so comparing the paths as text
  // would let it pass as a place of its own. The row that stages into saves-link needs links to be
  // resolved first.
  fs::create_directory_symlink(tmp / "work/r/Saves", tmp / "work/saves-link");
  const std::string work = tmp / "work";
  struct Case {
    std::vector<std::string> args;
    std::string outer, inner;  // the two folders the sentence must name
  };
  // The rows cover equal folders, one place inside another, and a staging folder above the working
  // folder. Where a link is involved, the sentence names the link as the user typed it, not its
  // target. No move.zip exists in the working folder, so the refusal has to come from the places
  // before the move file is looked at.
  const std::vector<Case> cases = {
      {{"--root", "r", "--staging", ".", "start"}, work, work + "/r/Saves"},
      {{"--root", "r", "--staging", "r/Saves", "start"}, work + "/r/Saves", work + "/r/Saves"},
      {{"--root", "r", "--staging", "r/Backups", "start"},
       work + "/r/Backups",
       work + "/r/Backups"},
      {{"--root", "r", "--staging", "saves-link", "stage", "move.zip"},
       work + "/r/Saves",
       work + "/saves-link"},
      {{"--root", "r", "--backups", "r/Saves/old", "backup", "x"},
       work + "/r/Saves",
       work + "/r/Saves/old"},
      {{"--root", "r", "--state", "r/Staging/State", "needs-work"},
       work + "/r/Staging",
       work + "/r/Staging/State"},
      {{"--root", "r", "--release", "r/Staging/release.txt", "start"},
       work + "/r/Staging",
       "release.txt"},
      // A staging folder beside the places that holds the working folder.
      {{"--root", "r", "--staging", tmp.path(), "start"}, tmp.path(), work},
      {{"--user", "r/Saves", "--backups", "r/Saves", "--state", "s", "--staging", "t", "backups"},
       work + "/r/Saves",
       work + "/r/Saves"},
  };
  // The whole temporary folder is compared, not just the places, because a wrong removal could
  // also take notes.txt or the folders around them. One snapshot serves all rows, since each has
  // to leave everything as it was.
  const auto before = snapshot(tmp.path());
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += "[" + arg + "] ";
    Outcome outcome = appdata(c.args, "", work);
    EXPECT_EQ(outcome.status, 2) << shown << outcome.out;
    EXPECT_EQ(outcome.out, "") << shown;
    EXPECT_EQ(outcome.err.rfind("appdata: the ", 0), 0u) << shown << outcome.err;
    EXPECT_NE(outcome.err.find(c.outer), std::string::npos) << shown << outcome.err;
    EXPECT_NE(outcome.err.find(c.inner), std::string::npos) << shown << outcome.err;
    // Beyond the exit status, this comparison shows that the check ran before any work: a staging
    // folder that had been cleared and then refused would already have lost files.
    EXPECT_EQ(snapshot(tmp.path()), before) << shown;
    EXPECT_TRUE(exists(work)) << shown;
  }
  // Even the state folder, which a start makes when it is missing, must not have appeared.
  EXPECT_FALSE(exists(work + "/r/State"));
}

// A typo in a path is not a new install: nothing is made and the status is 1.
TEST_F(Cli, MistypedPathsAreRefusedAndMakeNothing) {
  // "unified" is the folder that exists and "unifeid" its misspelling. "a file" and "a folder"
  // stand in wherever a row needs the wrong kind of thing at a path.
  put(tmp / "unified/Saves/a.txt", "a");
  put(tmp / "a file", "not a folder");
  fs::create_directories(tmp / "a folder");
  // Rows that leave out the status get 1. The needs-work row gives 2, because its 1 already means
  // that there is nothing to do.
  struct Case {
    std::vector<std::string> args;
    std::string out;  // what standard output holds, exactly
    std::string err;  // a part of standard error ("" for none at all)
    int status = 1;   // needs-work answers "no" with 1: it couldn't look is 2
  };
  // The wanted text shows two habits of the messages: a path given to --root, export or files
  // appears as typed, while a place given by its own option appears as an absolute path. The rows
  // with --release guard a file that a start or an import would write, so its content is judged
  // first: "a file" holds other text, "a folder" isn't a file at all, and "the code" holds a code
  // followed by a line feed.
  const std::vector<Case> cases = {
      {{"--root", "unifeid", "start"}, "", "There is no folder at unifeid. Nothing was changed.\n"},
      {{"--root", "a file", "start"}, "", "a file isn't a folder. Nothing was changed.\n"},
      {{"--root", "unifeid", "import", "m.zip", "--use", "mine"},
       "",
       "There is no folder at unifeid. Nothing was changed.\n"},
      {{"--root", "unifeid", "needs-work"},
       "",
       "appdata: there is no folder at unifeid. Nothing was changed.\n",
       2},
      {{"--root", "unifeid", "backups"},
       "",
       "appdata: there is no folder at unifeid. Nothing was changed.\n"},
      {{"--root", "unified", "--state", "nowhere/State", "start"},
       "",
       "There is no folder at " + tmp.path() +
           "/nowhere to hold the state folder. Nothing was changed.\n"},
      {{"--root", "unified", "--user", "unified/Savse", "backup", "nightly"},
       "",
       "There is no user folder at " + tmp.path() + "/unified/Savse. Nothing was changed.\n"},
      {{"--root", "unified", "--user", "a file", "stage", "m.zip"},
       "",
       tmp.path() + "/a file, the user folder, isn't a folder. Nothing was changed.\n"},
      {{"export", "old/Save", "jp", "x.zip"},
       "",
       "The move file couldn't be made: there is no folder at old/Save. Nothing was changed.\n"},
      {{"export", "a file", "jp", "x.zip"},
       "",
       "The move file couldn't be made: a file isn't a folder. Nothing was changed.\n"},
      {{"export", "unified/Saves", "jp", "a folder"},
       "",
       "The move file couldn't be made: a folder is a folder; give the path of the file to write. "
       "Nothing was "
       "changed.\n"},
      {{"files", "a file"}, "", "a file"},
      // Reproduced: a --release naming an unrelated file had it overwritten with "jp".
      {{"--root", "unified", "--release", "a file", "start"},
       "",
       "The release file " + tmp.path() +
           "/a file holds something other than a release code (jp, eu or us); give --release "
           "the path of Quillory's release file, or of a new one. Nothing was changed.\n"},
      {{"--root", "unified", "--release", "a folder", "import", "m.zip", "--use", "mine"},
       "",
       "The release file " + tmp.path() +
           "/a folder isn't a file; give --release the path of Quillory's release file, or of a "
           "new one. Nothing was changed.\n"},
      {{"--root", "unified", "--release", "the code", "start"},
       "",
       "The release file " + tmp.path() +
           "/the code holds something other than a release code (jp, eu or us); give --release "
           "the path of Quillory's release file, or of a new one. Nothing was changed.\n"},
  };
  // The rows above hold just the name of this file, so it may be written after them, but it has to
  // exist before the snapshot below or the comparison would fail at the first row.
  put(tmp / "the code", "jp\n");  // the library writes it without a line end
  const auto before = snapshot(tmp.path());
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += "[" + arg + "] ";
    Outcome outcome = appdata(c.args);
    EXPECT_EQ(outcome.status, c.status) << shown;
    EXPECT_EQ(outcome.out, c.out) << shown;
    // Looking for an empty string succeeds in any text, so a row that wants no message needs an
    // exact comparison instead of a search.
    if (c.err.empty()) {
      EXPECT_EQ(outcome.err, "") << shown;
    } else {
      EXPECT_NE(outcome.err.find(c.err), std::string::npos) << shown << outcome.err;
    }
    EXPECT_EQ(snapshot(tmp.path()), before) << shown;
  }
  EXPECT_FALSE(exists(tmp / "unifeid"));
  EXPECT_FALSE(exists(tmp / "x.zip"));
  EXPECT_FALSE(exists(tmp / "nowhere"));
  EXPECT_TRUE(fs::is_empty(tmp / "a folder"));

  // A release file of Quillory's, or none yet, is taken.
  put(tmp / "release-eu.txt", "eu");
  // Standard error is what tells acceptance from refusal here. The exit status would mislead, as
  // needs-work uses 0 and 1 for its two answers.
  Outcome taken = appdata({"--root", "unified", "--release", "release-eu.txt", "needs-work"});
  EXPECT_EQ(taken.err, "");
  Outcome none = appdata({"--root", "unified", "--release", "new-release.txt", "needs-work"});
  EXPECT_EQ(none.err, "");

  // A new install is a root folder that exists: the command makes the places.
  fs::create_directories(tmp / "new");
  // withRoot puts its own --root first, so the command line carries the option twice. The marker
  // file below "new" shows that the later one counts.
  Outcome fresh = withRoot({"--root", tmp / "new", "start"});
  EXPECT_EQ(fresh.status, 0) << fresh.out;
  EXPECT_TRUE(exists(tmp / "new/State/backup-before-0.7.0.txt"));
}

// ---- Interruptions -------------------------------------------------------------------

TEST_F(Cli, AnInterruptedExportLeavesNoPartFile) {
  // The folder is filled once and reused for the three signals, because an interrupted export
  // leaves its source alone. With 192 MiB to read, the export runs long enough for its part file
  // to be seen.
  bulkyFolder(tmp / "old/Saves");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string part = tmp / "out/move.zip.part";
    fs::create_directories(tmp / "out");
    pid_t pid = startProgram({"export", "old/Saves", "jp", "out/move.zip"}, tmp.path());
    ASSERT_GT(pid, 0);
    // The signal goes out as soon as the part file appears, which puts it in the middle of the
    // writing. A fixed delay would hit a different moment on each machine.
    const bool caught = waitWhileRunning(pid, [&] { return exists(part); });
    // A false `caught` can mean that waitWhileRunning has already collected the ended program. Its
    // number may then belong to another process, so no signal is sent.
    if (caught) kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(caught) << "the export ended before its .part file was seen";
    // The program has to remove its file and still die of the signal. An ordinary exit with an
    // error status would hide from a calling shell that the run was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(exists(part));
    // The search by name part also finds a part file that was given some other name than the
    // expected one.
    EXPECT_TRUE(namesHolding(tmp / "out", ".part").empty());
    EXPECT_FALSE(exists(tmp / "out/move.zip"));
  }
  // A ".part" that was there before the export isn't this run's to remove.
  put(tmp / "out/move.zip.part", "someone else's");
  pid_t pid = startProgram({"export", "old/Saves", "jp", "out/move.zip"}, tmp.path());
  ASSERT_GT(pid, 0);
  // Waiting for the part file would tell nothing here, since one exists before the program starts.
  // A short fixed delay takes its place.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // After a fixed delay the export may already have ended by itself, so the claim about the
  // foreign part file is checked only for a run that the signal really stopped.
  if (WIFSIGNALED(status)) {
    EXPECT_TRUE(exists(tmp / "out/move.zip.part"));
  }
}

TEST_F(Cli, AnInterruptedExtractLeavesNoScratchFile) {
  bulkyFolder(tmp / "old/Saves");
  // The archive has to be complete before the runs below, which read it. Both destinations use the
  // same one.
  ASSERT_EQ(appdata({"export", "old/Saves", "jp", "move.zip"}).status, 0);
  fs::create_directories(tmp / "scratch");
  // Into a file, and to standard output through a scratch folder.
  for (const std::string dest : {"out/big.dat", "-"}) {
    SCOPED_TRACE(dest);
    // Writing this file also makes the folder "out", so namesHolding has something to walk for
    // both destinations. Its content is compared at the end, to show that cleaning up takes
    // nothing but the program's own file.
    put(tmp / "out/kept.txt", "kept");
    // TMPDIR leads to an empty folder of the test's own, so whatever turns up there was made by
    // this run. In the shared temporary folder, files of other programs would get in the way.
    pid_t pid = startProgram({"extract", "move.zip", "Saves/saves/big-5.dat", dest}, tmp.path(),
                             {"TMPDIR=" + (tmp / "scratch")});
    ASSERT_GT(pid, 0);
    // Either sign will do: a scratch file beside the destination when extracting into a file, or
    // something in the scratch folder when the entry goes to standard output.
    const bool caught = waitWhileRunning(pid, [&] {
      return !namesHolding(tmp / "out", ".appdata-extract").empty() ||
             !fs::is_empty(tmp / "scratch");
    });
    if (caught) kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(caught) << "the extract ended before its scratch file was seen";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(namesHolding(tmp / "out", ".appdata-extract").empty());
    // The scratch folder must be empty again, not merely free of known names: a subfolder left
    // behind would count as a failure too.
    EXPECT_TRUE(fs::is_empty(tmp / "scratch"));
    EXPECT_FALSE(exists(tmp / "out/big.dat"));
    EXPECT_EQ(slurp(tmp / "out/kept.txt"), "kept");
  }
}

// ---- The manual page ---------------------------------------------------------------

// What a reader of a troff page sees, roughly: requests dropped (a .B line
// keeps its words), escapes undone, blanks joined.
std::string pageText(const std::string& page) {
  // The page is taken apart line by line, because a request is recognised by the dot that starts
  // its line. For example ".B files" gives "files ", while ".SH NAME" gives nothing.
  std::string words;
  std::size_t at = 0;
  while (at < page.size()) {
    std::size_t end = page.find('\n', at);
    // A last line without a line feed still counts. Setting `at` to one past the end then stops
    // the loop.
    if (end == std::string::npos) end = page.size();
    std::string line = page.substr(at, end - at);
    at = end + 1;
    if (line.rfind(".B ", 0) == 0) {
      line = line.substr(3);
    } else if (!line.empty() && line[0] == '.') {
      continue;
    }
    std::string plain;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // A backslash that is the last character of its line has nothing to escape and stays as it
      // is. This also keeps the read of the following character inside the line.
      if (line[i] != '\\' || i + 1 >= line.size()) {
        plain += line[i];
        continue;
      }
      const char next = line[++i];
      if (next == '-') {
        plain += '-';
      } else if (next == 'e') {
        plain += '\\';
      } else if (next == 'f' && i + 1 < line.size()) {
        // The letter that names the font is skipped along with the "f": "\fBfiles\fR" becomes
        // "files", and "\-\-root" becomes "--root".
        ++i;  // a font change
      }       // "\&" and the like show nothing
    }
    // troff fills its paragraphs, so a line end in the source counts as a blank. Without one, the
    // last word of a line would run into the first word of the next.
    words += plain + " ";
  }
  return words;
}

// Each run of blanks, tabs and line feeds becomes one blank, and none stays at either end: "  a
// \n\tb " becomes "a b". The help and the page break their lines in different places, so both go
// through here before they are compared.
std::string joinedBlanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    // An empty `out` counts as if it ended in a blank, which is how leading blanks disappear.
    // Trailing ones leave at most a single blank for the loop below to remove.
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Paragraphs (blank-line separated) of `text`, blanks joined.
std::vector<std::string> paragraphs(const std::string& text) {
  // Several empty lines in a row do no harm: with "a", four line feeds and "b", the second piece
  // is empty and is skipped, so the result is "a" and "b". A text without an empty line is one
  // paragraph.
  std::vector<std::string> found;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\n\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string paragraph = joinedBlanks(text.substr(at, end - at));
    if (!paragraph.empty()) found.push_back(paragraph);
    at = end + 2;
  }
  return found;
}

// The help is the measure and the page is searched for its text, so a sentence changed in the one
// and not in the other fails here. Text that only the page has, such as headings, isn't looked at.
TEST_F(Cli, TheManualPageSaysWhatTheHelpSays) {
  Outcome page = appdata({"--manual-page"});
  ASSERT_EQ(page.status, 0);
  EXPECT_EQ(page.out.rfind(".TH APPDATA 1 ", 0), 0u) << page.out.substr(0, 80);
  const std::string seen = joinedBlanks(pageText(page.out));

  Outcome help = appdata({"--help"});
  // The comparison starts at the empty line that ends the command list. The list itself is laid
  // out in columns and is covered by the summaries checked below, command by command.
  const std::string general = help.out.substr(help.out.find("\n\n", help.out.find("Commands:")));
  for (std::string paragraph : paragraphs(general)) {
    // The 13 characters are the length of "Exit status: ". The text behind that label is what the
    // page has to contain.
    if (paragraph.rfind("Exit status: ", 0) == 0) paragraph.erase(0, 13);
    EXPECT_NE(seen.find(paragraph), std::string::npos) << paragraph;
  }
  for (const char* command :
       {"export", "files", "digest", "ls", "check", "extract", "check-content", "stage", "import",
        "restore", "backup", "backups", "needs-work", "start"}) {
    Outcome one = appdata({command, "--help"});
    // The usage line and the summary, then the details.
    const std::size_t second = one.out.find('\n') + 1;
    // `second` is where the second line starts, so the summary runs from there to the next line
    // feed, and the usage line is what lies before, less its own line feed.
    const std::string summary = one.out.substr(second, one.out.find('\n', second) - second);
    const std::string usage = one.out.substr(0, second - 1);
    // The search text begins at the command's name, which leaves out "Usage: appdata " and
    // anything else that comes before the name.
    EXPECT_NE(seen.find(usage.substr(usage.find(command))), std::string::npos) << usage;
    EXPECT_NE(seen.find(summary), std::string::npos) << summary;
    std::string details = one.out.substr(one.out.find('\n', second) + 1);
    // The explanation of PLACES is cut off before the comparison. For a command whose help has
    // none, find returns npos and substr keeps the whole text.
    details = details.substr(0, details.find("\nPLACES: "));
    for (const std::string& paragraph : paragraphs(details)) {
      EXPECT_NE(seen.find(paragraph), std::string::npos) << command << ": " << paragraph;
    }
  }

  // The page the build made, and installs, is this one; troff reads it without a warning.
  EXPECT_EQ(slurp(APPDATA_MANUAL_PAGE), page.out);
  if (haveTool("groff")) {
    std::string warnings;
    // With -z groff formats the page without printing it, and 2>&1 sends its warnings into the
    // captured text. The text must be empty as well as the status zero, since a warning alone
    // doesn't make groff fail.
    EXPECT_EQ(
        appdata_test::run("groff -man -Tutf8 -ww -z " + shellQuote(APPDATA_MANUAL_PAGE) + " 2>&1",
                          &warnings),
        0);
    EXPECT_EQ(warnings, "");
  }
}

// ---- Inspecting ------------------------------------------------------------------

TEST_F(Cli, ExportWritesACheckedMoveFileAndSaysHowMany) {
  // The old edition holds seven files, of which five travel: two saves, the memory card, the
  // settings and the disc list. The cache and the disc image stay behind.
  std::string dir = oldEdition();
  Outcome exported = appdata({"export", dir, "jp", "move.zip"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "Exported 5 files.\n");
  // The archive has one entry more than the sentence counts, because the manifest
  // quillory-move.txt is added to the five files.
  EXPECT_EQ(appdata::checkZip(tmp / "move.zip", 6), "");
  std::string manifest;
  std::string err;
  ASSERT_TRUE(appdata::extractZip(tmp / "move.zip", "quillory-move.txt", "", &manifest, err))
      << err;
  EXPECT_EQ(manifest.rfind("quillory-move 1\nfrom jp\n", 0), 0u) << manifest;

  fs::create_directories(tmp / "empty");
  // Nothing to move is an answer and not an error: the status is 0 and the sentence goes to
  // standard output.
  Outcome nothing = appdata({"export", "empty", "eu", "empty.zip"});
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.out, "There are no saves or settings here to move.\n");

  // The folder that would hold the move file doesn't exist. Unlike extract, export doesn't make
  // it, as the last check of this test shows.
  Outcome failed = appdata({"export", dir, "jp", "no/such/folder/move.zip"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err.rfind("The move file couldn't be made: ", 0), 0u) << failed.err;
  EXPECT_NE(failed.err.find(". Nothing was changed.\n"), std::string::npos) << failed.err;
  EXPECT_FALSE(exists(tmp / "no"));
}

TEST_F(Cli, FilesListsWhatTravelsInByteOrder) {
  std::string dir = oldEdition();
  // A capital Z (0x5A) comes before any small letter (0x61 and up) in byte order, so this name
  // must lead the list. Sorting by the rules of a language would put it last.
  put(dir + "/Zeta.txt", "capitals sort first");
  Outcome files = appdata({"files", dir});
  EXPECT_EQ(files.status, 0);
  EXPECT_EQ(
      files.out,
      "Zeta.txt\ncard/vantrel.gci\nlibrary.txt\nsaves/slot1.dat\nsaves/slot2.dat\nsettings.txt\n");

  Outcome missing = appdata({"files", "nowhere"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("nowhere"), std::string::npos);
}

TEST_F(Cli, DigestOutputPassesSha256sumCheckEvenForAwkwardNames) {
  if (!haveTool("sha256sum")) GTEST_SKIP() << "sha256sum not installed";
  // The names with a backslash, a line feed or a carriage return would break a plain list of one
  // name per line. The file called "empty" adds the digest of no bytes at all.
  const std::vector<std::string> names = {"plain.txt",  "with blank.txt",   "back\\slash",
                                          "line\nfeed", "carriage\rreturn", "empty"};
  std::vector<std::string> args = {"digest"};
  for (const std::string& name : names) {
    put(tmp / name, name == "empty" ? "" : "content of " + name);
    args.push_back(name);
  }
  Outcome digest = appdata(args);
  ASSERT_EQ(digest.status, 0) << digest.err;
  put(tmp / "sums", digest.out);
  std::string checked;
  // Reading the list back proves that each name survives the round trip: sha256sum has to undo the
  // escapes and find the file under its real name.
  EXPECT_EQ(appdata_test::run("cd " + shellQuote(tmp.path()) + " && sha256sum -c sums", &checked),
            0)
      << checked;

  // Byte for byte what sha256sum prints for the same names.
  std::string theirs;
  std::string command = "cd " + shellQuote(tmp.path()) + " && sha256sum";
  // Counting starts at 1 to leave out the word "digest", so both programs get the same names in
  // the same order.
  for (std::size_t i = 1; i < args.size(); ++i) command += " " + shellQuote(args[i]);
  ASSERT_EQ(appdata_test::run(command, &theirs), 0);
  EXPECT_EQ(digest.out, theirs);

  // Standard input, and a file that can't be read among good ones.
  Outcome piped = appdata({"digest", "-"}, "<" + shellQuote(tmp / "plain.txt"));
  EXPECT_EQ(piped.out, appdata::sha256File(tmp / "plain.txt") + "  -\n");
  // A file that can't be read costs its own line and the zero status, but not the files after it:
  // "empty" is still printed although "missing.txt" stands before it.
  Outcome partly = appdata({"digest", "plain.txt", "missing.txt", "empty"});
  EXPECT_EQ(partly.status, 1);
  EXPECT_EQ(partly.out, appdata::sha256File(tmp / "plain.txt") + "  plain.txt\n" +
                            appdata::sha256File(tmp / "empty") + "  empty\n");
  EXPECT_NE(partly.err.find("missing.txt"), std::string::npos);
}

TEST_F(Cli, LsAndCheckReadZipsOfOtherWriters) {
  if (!haveTool("python3")) GTEST_SKIP() << "python3 not installed";
  // A deflated and a stored entry, written by python's zipfile.
  std::string script =
      "import zipfile\n"
      "with zipfile.ZipFile('other.zip', 'w') as z:\n"
      "    z.writestr(zipfile.ZipInfo('a/deflated.txt'), 'x' * 5000, "
      "compress_type=zipfile.ZIP_DEFLATED)\n"
      "    z.writestr('stored name.bin', b'12345')\n";
  // The script goes into a file and runs in the temporary folder, so other.zip lands where the
  // commands below look for it by its bare name.
  put(tmp / "make.py", script);
  ASSERT_EQ(appdata_test::run("cd " + shellQuote(tmp.path()) + " && python3 make.py"), 0);

  Outcome ls = appdata({"ls", "other.zip"});
  EXPECT_EQ(ls.status, 0);
  // The size shown is that of the unpacked data: 5000 for an entry that takes far less room in the
  // archive, being one letter repeated.
  EXPECT_EQ(ls.out, "5000\ta/deflated.txt\n5\tstored name.bin\n");
  Outcome check = appdata({"check", "other.zip", "--expect", "2"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "ok\n");
  // This is also the other spelling of an option's value, with "=" instead of a blank. Two entries
  // against an expected three give a reason on standard output, neither "ok" nor an empty line.
  Outcome count = appdata({"check", "other.zip", "--expect=3"});
  EXPECT_EQ(count.status, 1);
  EXPECT_NE(count.out, "ok\n");
  EXPECT_NE(count.out, "\n");

  // One byte of the stored entry's data changed: its CRC no longer matches.
  std::string bytes = slurp(tmp / "other.zip");
  // The digits can be found in the archive because this entry is stored without compression.
  // Replacing one of them keeps the length, so the directory of the zip still fits and the
  // checksum is what gives the damage away.
  std::size_t at = bytes.find("12345");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = '9';
  put(tmp / "damaged.zip", bytes);
  Outcome damaged = appdata({"check", "damaged.zip"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.out.find("stored name.bin"), std::string::npos) << damaged.out;

  put(tmp / "not.zip", "just text");
  Outcome notZip = appdata({"ls", "not.zip"});
  EXPECT_EQ(notZip.status, 1);
  // ls keeps standard output empty for something that isn't a zip, so a script reading the list
  // can't take the message for an entry.
  EXPECT_EQ(notZip.out, "");
  EXPECT_NE(notZip.err, "");
  EXPECT_EQ(appdata({"check", "not.zip"}).status, 1);
}

// Names are raw bytes: one holding a line feed must not look like two
// entries, nor may control bytes reach the terminal. Such a name is escaped
// and its line marked with a leading backslash.
TEST_F(Cli, LsShowsEveryNameOnOneLineOfText) {
  // The leading backslash marks a line whose name was escaped, so a reader knows whether to undo
  // it. "tab<TAB>here" is shown as \4, a real tab, then tab\there. The name with a zero byte is
  // given its length of 8, or it would end at "nul". The byte 0xE9 alone isn't valid UTF-8 and is
  // escaped. The pair C2 9B is valid but stands for a control character, so it is escaped too. The
  // last row is ordinary text and passes unchanged.
  const struct {
    std::string name;
    std::string line;
  } cases[] = {
      {"plain.txt", "4\tplain.txt"},
      {"line\nfeed", "\\4\tline\\nfeed"},
      {"carriage\rreturn", "\\4\tcarriage\\rreturn"},
      {"back\\slash", "\\4\tback\\\\slash"},
      {"tab\there", "\\4\ttab\\there"},
      {"esc\x1b[31mred", "\\4\tesc\\x1b[31mred"},
      {std::string("nul\0byte", 8), "\\4\tnul\\x00byte"},
      {"del\x7f", "\\4\tdel\\x7f"},
      {"latin-1 caf\xe9", "\\4\tlatin-1 caf\\xe9"},
      {"c1 \xc2\x9b", "\\4\tc1 \\xc2\\x9b"},
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "4\t\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
  };
  std::vector<std::pair<std::string, std::string>> texts;
  std::string expected;
  for (const auto& c : cases) {
    // Each entry holds "data", which is the 4 that starts every expected line.
    texts.emplace_back(c.name, "data");
    expected += c.line + "\n";
  }
  std::string err;
  ASSERT_TRUE(appdata::writeZip(tmp / "names.zip", {}, texts, err)) << err;
  Outcome ls = appdata({"ls", "names.zip"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  // The whole output is compared, so the order counts as well: the names come out as they were
  // written, unsorted.
  EXPECT_EQ(ls.out, expected);
}

// Folders made for the destination go again when the entry can't be
// unpacked; folders that were there before stay, and so do those of a
// successful extract.
TEST_F(Cli, AFailedExtractRemovesTheFoldersItMade) {
  std::string zip = moveFile();
  std::string bytes = slurp(zip);
  // The text of the save can be found in the move file because it is stored uncompressed. The
  // assertion catches a change to that before the line below writes through an invalid position.
  const std::size_t at = bytes.find("slot 1 from the old edition");
  ASSERT_NE(at, std::string::npos);
  // Flipping the lowest bit turns the "s" into an "r". The length stays, so the entry is found and
  // fails at its checksum.
  bytes[at] ^= 1;
  put(tmp / "damaged.zip", bytes);
  fs::create_directories(tmp / "there");
  // The failures happen at different stages: the zip can't be opened, the entry isn't in it, or
  // its data turns out to be damaged while it is unpacked. The folders must be gone after each of
  // them.
  const struct {
    const char* what;
    std::string zip, name, dest;
  } cases[] = {
      {"no such entry", zip, "Saves/nothing.txt", "new/deeper/still/x.txt"},
      {"an entry that fails its check", tmp / "damaged.zip", "Saves/saves/slot1.dat", "new/x.dat"},
      {"below a folder that was there", zip, "Saves/nothing.txt", "there/a/b/x.txt"},
      {"no zip at all", tmp / "missing.zip", "Saves/settings.txt", "new/x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome failed = appdata({"extract", c.zip, c.name, c.dest});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("Nothing was written."), std::string::npos) << failed.err;
    EXPECT_FALSE(exists(tmp / "new"));
    EXPECT_TRUE(fs::is_directory(tmp / "there"));
    // Here the new part of the path begins below a folder that existed, so removal has to stop
    // there: "a" and "b" go and "there" stays, although it is empty too.
    EXPECT_TRUE(fs::is_empty(tmp / "there"));
  }
  Outcome done = appdata({"extract", zip, "Saves/settings.txt", "new/deeper/settings.txt"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(exists(tmp / "new/deeper/settings.txt"));
}

TEST_F(Cli, ExtractWritesAWholeEntryOrNothing) {
  std::string zip = moveFile();
  // Two missing folders lie on the way to the destination, and extract makes them. The card is 64
  // + 2 * 8192 = 16448 bytes, and the comparison covers all of it.
  Outcome toFile = appdata({"extract", zip, "Saves/card/vantrel.gci", "out/deep/card.gci"});
  EXPECT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(slurp(tmp / "out/deep/card.gci"), memoryCard(2));

  Outcome toStdout = appdata({"extract", zip, "Saves/settings.txt", "-"});
  EXPECT_EQ(toStdout.status, 0);
  EXPECT_EQ(toStdout.out, "# settings\nlanguage=ja\nvolume=80\n");

  // A file already at the destination has to outlive a failed extract, so the program may not open
  // it for writing before it has the entry.
  put(tmp / "kept.txt", "was here first");
  Outcome missing = appdata({"extract", zip, "Saves/nothing.txt", "kept.txt"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Saves/nothing.txt isn't in it"), std::string::npos) << missing.err;
  EXPECT_EQ(slurp(tmp / "kept.txt"), "was here first");
  Outcome missingOut = appdata({"extract", zip, "Saves/nothing.txt", "-"});
  EXPECT_EQ(missingOut.status, 1);
  EXPECT_EQ(missingOut.out, "");
  // An entry that fails its check shows none of its bytes.
  std::string bytes = slurp(zip);
  const std::size_t at = bytes.find("volume=80");
  ASSERT_NE(at, std::string::npos);
  // The "v" becomes a "w", which leaves the setting readable and the length unchanged. Nothing but
  // the checksum can tell.
  bytes[at] ^= 1;
  put(tmp / "damaged.zip", bytes);
  Outcome damagedOut = appdata({"extract", "damaged.zip", "Saves/settings.txt", "-"});
  EXPECT_EQ(damagedOut.status, 1);
  // The checksum is settled after the last byte, so the program has to hold the data back until
  // then. Printing as it reads would have shown the damaged text before the error.
  EXPECT_EQ(damagedOut.out, "");
  EXPECT_NE(damagedOut.err.find("Saves/settings.txt doesn't read back whole"), std::string::npos)
      << damagedOut.err;
  // No scratch file is left next to the destination.
  for (const auto& file : snapshot(tmp.path()))
    EXPECT_EQ(file.first.find(".appdata-extract"), std::string::npos);
}

TEST_F(Cli, CheckContentGivesTheVerdict) {
  struct Case {
    std::string name, content, verdict;
    int status;
  };
  // The verdict depends on the name as well as on the content: "=no key" is refused in
  // settings.txt and its like accepted in notes.txt. The first card has 64 + 8192 bytes. The
  // second is cut to 63, one short of the header, and its capital .GCI must still count as a card.
  // The third has the right size and another head.
  const std::vector<Case> cases = {
      {"card/a.gci", memoryCard(1), "ok", 0},
      {"card/B.GCI", memoryCard(0).substr(0, 63), "card/B.GCI isn't a whole memory card file", 1},
      {"card/c.gci", memoryCard(1, "GALE"), "card/c.gci isn't a Vantrel save", 1},
      {"settings.txt", "# c\nkey=value\n", "ok", 0},
      {"settings.txt", "=no key\n", "settings.txt has a line that isn't a setting", 1},
      {"notes.txt", "=anything goes\n", "ok", 0},
  };
  for (const Case& c : cases) {
    // The same file on disk is used for each row. The name given as an argument decides which
    // rules apply, so it need not exist.
    put(tmp / "file", c.content);
    Outcome outcome = appdata({"check-content", c.name, "file"});
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.out, c.verdict + "\n") << c.name;
  }
}

// ---- Staging, requests and the start ---------------------------------------------

TEST_F(Cli, StageSaysWhereFromHowManyAndWhatDiffers) {
  std::string zip = moveFile();
  unifiedApp();
  // Staging may write to its own folder but not to the user's, and this snapshot is compared after
  // the accepted move as well as after the refused one.
  auto before = snapshot(tmp / "Saves");
  Outcome staged = withRoot({"stage", zip});
  EXPECT_EQ(staged.status, 0) << staged.out;
  // Only slot1.dat is in both folders with different content. The other four files are new to this
  // app, so they count among the five but not as differing.
  EXPECT_EQ(staged.out,
            "Staged the move from Quillory (JP): 5 files, each checked. Nothing in the user folder "
            "was changed.\n"
            "1 of them differs from this app's own:\n"
            "  saves/slot1.dat\n");
  EXPECT_EQ(snapshot(tmp / "Saves"), before);
  // Staged files lie at their place relative to the user folder: the entry Saves/saves/slot1.dat
  // of the move file becomes saves/slot1.dat here.
  EXPECT_EQ(slurp(tmp / "Staging/saves/slot1.dat"), "slot 1 from the old edition\n");

  put(tmp / "fake.zip", "not a zip at all");
  Outcome refused = withRoot({"stage", "fake.zip"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("The move file can't be used: this isn't a Quillory move file (", 0),
            0u)
      << refused.err;
  // The first, successful stage had filled this folder. A refused move file leaves none behind, so
  // an earlier move can't be mistaken for the one just given.
  EXPECT_FALSE(exists(tmp / "Staging"));
  EXPECT_EQ(snapshot(tmp / "Saves"), before);
}

TEST_F(Cli, StageIsRefusedWhileAnImportWaits) {
  std::string zip = moveFile();
  unifiedApp();
  ASSERT_EQ(withRoot({"import", zip, "--use", "mine"}).status, 0);
  // The waiting import needs these files at the next start. A second stage that cleared the folder
  // before it was refused would leave the request without its files, so they are compared once
  // more at the end.
  auto staging = snapshot(tmp / "Staging");
  Outcome again = withRoot({"stage", zip});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("An import is already waiting"), std::string::npos) << again.err;
  EXPECT_EQ(snapshot(tmp / "Staging"), staging);
}

// The whole way of a move: import stages the files and records the request, start makes a backup,
// puts the files in place and clears the request, and a further start finds nothing left to do.
TEST_F(Cli, ImportThenStartBringsTheMoveInUsingMovedVersions) {
  std::string zip = moveFile();
  unifiedApp();
  EXPECT_EQ(withRoot({"needs-work"}).out, "yes\n");  // the first-start backup is due

  Outcome requested = withRoot({"import", zip, "--use", "moved"});
  ASSERT_EQ(requested.status, 0) << requested.out;
  EXPECT_NE(requested.out.find(
                "The import is recorded. At the next start, after a backup of this app's saves, "
                "the 5 files from Quillory (JP) come in, and the moved version replaces this "
                "app's own where it differs.\n"),
            std::string::npos)
      << requested.out;
  // The record holds the release, the choice, the number of files, and one line starting with C
  // for each file that differs. It is compared exactly, because the next start has to read it
  // back.
  EXPECT_EQ(slurp(tmp / "State/import.txt"), "from jp\nuse moved\nfiles 5\nC saves/slot1.dat\n");
  // Recording changes nothing for the user yet: the app's own save stays until the start.
  EXPECT_EQ(slurp(tmp / "Saves/saves/slot1.dat"), "slot 1 of the unified app\n");

  Outcome needs = withRoot({"needs-work"});
  EXPECT_EQ(needs.status, 0);
  EXPECT_EQ(needs.out, "yes\n");

  Outcome started = withRoot({"start"});
  EXPECT_EQ(started.status, 0) << started.out;
  EXPECT_EQ(started.err, "") << "no progress bar when standard error isn't a terminal";
  // The name of a backup contains its time, so the test finds it by its reason. The sentence
  // printed by start has to name this very backup.
  std::string before = firstBackupNamed("-before-move-from-jp");
  ASSERT_NE(before, "");
  EXPECT_NE(
      started.out.find(
          "Moved your Quillory (JP) saves and settings here (5 files, each checked). What was "
          "here before is in the backup " +
          before + ".\n1 disc of the old app's library stayed in its folder"),
      std::string::npos)
      << started.out;
  // The library's log lines come first, in the order they were written.
  EXPECT_LT(started.out.find("[appdata] journal done"), started.out.find("Moved your Quillory"));

  EXPECT_EQ(slurp(tmp / "Saves/saves/slot1.dat"), "slot 1 from the old edition\n");
  EXPECT_EQ(slurp(tmp / "Saves/card/vantrel.gci"), memoryCard(2));
  // The entry below ~/Documents belongs to the old app's folder and is left out, which is the one
  // disc the sentence speaks of. The path outside that folder is kept.
  EXPECT_EQ(slurp(tmp / "Saves/library.txt"), "/var/mobile/Media/Discs/vantrel.rvz\n");
  EXPECT_EQ(slurp(tmp / "release.txt"), "jp");
  EXPECT_TRUE(exists(tmp / "State/imported-jp.txt"));
  // Staging and the request go once the move is in. With the request still there, the next start
  // would try to import again.
  EXPECT_FALSE(exists(tmp / "Staging"));
  EXPECT_FALSE(exists(tmp / "State/import.txt"));
  EXPECT_FALSE(exists(tmp / "Saves/games/vantrel.iso"));

  Outcome idle = withRoot({"needs-work"});
  // needs-work answers through its status too: 0 for yes and 1 for no, so a shell script can use
  // it in an "if".
  EXPECT_EQ(idle.status, 1);
  EXPECT_EQ(idle.out, "no\n");
  Outcome quiet = withRoot({"start"});
  EXPECT_EQ(quiet.status, 0);
  // With nothing to do, start prints nothing, so a launcher can run it every time.
  EXPECT_EQ(quiet.out, "");
}

TEST_F(Cli, ImportKeepingMineSetsTheMovedVersionAside) {
  std::string zip = moveFile();
  unifiedApp();
  Outcome requested = withRoot({"import", zip, "--use", "mine"});
  ASSERT_EQ(requested.status, 0);
  EXPECT_NE(requested.out.find(
                "except that this app's own 1 file that differs stays and the moved version is "
                "kept in a backup."),
            std::string::npos)
      << requested.out;
  Outcome started = withRoot({"start"});
  EXPECT_EQ(started.status, 0) << started.out;
  // The file in conflict keeps this app's version, while slot2.dat comes in below because nothing
  // stood in its way.
  EXPECT_EQ(slurp(tmp / "Saves/saves/slot1.dat"), "slot 1 of the unified app\n");
  EXPECT_EQ(slurp(tmp / "Saves/saves/slot2.dat"), "slot 2 from the old edition\n");
  std::string aside = firstBackupNamed("-moved-from-jp");
  ASSERT_NE(aside, "");
  // The version that lost isn't thrown away. It is read from the backup that was set aside,
  // through extract, which checks it at the same time.
  Outcome kept = appdata({"extract", tmp / ("Backups/" + aside), "Saves/saves/slot1.dat", "-"});
  EXPECT_EQ(kept.out, "slot 1 from the old edition\n");
}

TEST_F(Cli, ImportOfABadMoveFileChangesNothing) {
  unifiedApp();
  // The text begins with the two letters a zip starts with, so a look at the beginning alone
  // wouldn't turn it away.
  put(tmp / "fake.zip", "PK but not really");
  Outcome refused = withRoot({"import", "fake.zip", "--use", "moved"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("The move file can't be used: ", 0), 0u) << refused.err;
  EXPECT_FALSE(exists(tmp / "State/import.txt"));
  EXPECT_FALSE(exists(tmp / "Staging"));
}

// Another process holding the folders' lock (here flock(1) on the lock file)
// turns every changing command away with the same sentence, at once.
TEST_F(Cli, CommandsAreTurnedAwayWhileAnotherWorksOnTheFolders) {
  if (!haveTool("flock")) GTEST_SKIP() << "flock(1) not installed";
  std::string zip = moveFile();
  unifiedApp();
  // An import is left waiting so that start has real work it must decline. It also makes the state
  // folder, which holds the lock file.
  ASSERT_EQ(withRoot({"import", zip, "--use", "moved"}).status, 0);
  const auto before = snapshot(tmp.path());
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const std::string busy = "another Quillory operation is working on these folders";
  const std::vector<Case> cases = {
      {{"start"},
       "Another Quillory operation is working on these folders; nothing was changed. The "
       "start-up work is tried again at the next start.\n"},
      {{"import", zip, "--use", "mine"},
       "The move file can't be used: " + busy + ". Nothing in the user folder was changed.\n"},
      {{"backup", "manual"}, "No backup was made: " + busy + ". Nothing was changed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    // flock takes the lock and then runs the program while holding it, which plays the other
    // process. With -n it gives up at once instead of waiting if the lock isn't free.
    std::vector<std::string> args = {"-n", tmp / "State/lock", APPDATA_PROGRAM, "--root",
                                     tmp.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string command = "cd " + shellQuote(tmp.path()) + " && flock";
    for (const auto& arg : args) command += " " + shellQuote(arg);
    std::string output;
    EXPECT_EQ(appdata_test::run(command + " 2>/dev/null", &output), 1) << output;
    EXPECT_EQ(output, c.said);
    EXPECT_EQ(snapshot(tmp.path()), before);
  }
  // The same start succeeds once the lock is released, so being turned away has cost the waiting
  // import nothing.
  EXPECT_EQ(withRoot({"start"}).status, 0);
}

TEST_F(Cli, RestoreThenStartPutsTheBackupBack) {
  std::string zip = moveFile();
  unifiedApp();
  // The move is brought in first, so that there is a backup of the state before it and a changed
  // save for the restore to undo.
  ASSERT_EQ(withRoot({"import", zip, "--use", "moved"}).status, 0);
  ASSERT_EQ(withRoot({"start"}).status, 0);
  std::string before = firstBackupNamed("-before-move-from-jp");
  ASSERT_NE(before, "");

  Outcome requested = withRoot({"restore", before});
  ASSERT_EQ(requested.status, 0) << requested.out;
  EXPECT_EQ(requested.out,
            "The restore of the backup from " + appdata::backupLabel(before) +
                " is recorded. At the next start, after a backup of what is here then, its files "
                "are put back.\n");
  // The request is the bare file name without a line end. Nothing in the user folder moves until
  // the start reads it.
  EXPECT_EQ(slurp(tmp / "State/restore.txt"), before);
  EXPECT_EQ(withRoot({"needs-work"}).status, 0);

  Outcome started = withRoot({"start"});
  EXPECT_EQ(started.status, 0) << started.out;
  // A restore makes a backup of its own before it overwrites anything, so it can be undone in
  // turn. The sentence has to name that one for what was there and the other for what came back.
  std::string safety = firstBackupNamed("-before-restore");
  ASSERT_NE(safety, "");
  EXPECT_NE(started.out.find("Restored the backup from " + appdata::backupLabel(before) +
                             ". What was there before is in " + safety + ".\n"),
            std::string::npos)
      << started.out;
  EXPECT_EQ(started.out.find("disc"), std::string::npos) << "no import ran at this start";
  // The backup was made before the move, so this app's own text returns in place of the moved one.
  EXPECT_EQ(slurp(tmp / "Saves/saves/slot1.dat"), "slot 1 of the unified app\n");
  EXPECT_EQ(withRoot({"needs-work"}).status, 1);

  // The name is well formed but no such file exists, so the refusal comes when the restore is
  // requested and not at the next start. No request may remain.
  Outcome missing = withRoot({"restore", "quillory-backup-20200101-000000-nothing.zip"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "The restore couldn't be recorded: that backup isn't there. Nothing was changed.\n");
  EXPECT_FALSE(exists(tmp / "State/restore.txt"));
}

TEST_F(Cli, ARestoreGoesFirstAndTheImportFollowsAtTheStartAfter) {
  std::string zip = moveFile();
  unifiedApp();
  Outcome nightly = withRoot({"backup", "nightly"});
  ASSERT_EQ(nightly.status, 0) << nightly.out;
  std::string name = firstBackupNamed("-nightly");
  // Both requests wait at the same time. The import is recorded after the restore, and its
  // sentence already has to tell the user that it comes one start later.
  ASSERT_EQ(withRoot({"restore", name}).status, 0);
  Outcome requested = withRoot({"import", zip, "--use", "moved"});
  ASSERT_EQ(requested.status, 0);
  EXPECT_NE(requested.out.find("The import is recorded. At the start after the waiting restore, "),
            std::string::npos)
      << requested.out;
  // Asking for the same restore again is allowed, and this time its sentence has to mention the
  // import that now waits.
  Outcome again = withRoot({"restore", name});
  EXPECT_NE(again.out.find(" The waiting import follows at the start after.\n"), std::string::npos)
      << again.out;

  // Which change each start carried out, by the reasons its outcomes give.
  Outcome first = withRoot({"--json", "start"});
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("\"reason\":\"restoreDone\""), std::string::npos) << first.out;
  EXPECT_EQ(first.out.find("\"reason\":\"importDone\""), std::string::npos) << first.out;
  EXPECT_EQ(slurp(tmp / "Saves/saves/slot1.dat"), "slot 1 of the unified app\n");
  // After the restore the import is still waiting, so needs-work says yes and a second start is
  // due.
  EXPECT_EQ(withRoot({"needs-work"}).out, "yes\n");

  Outcome second = withRoot({"--json", "start"});
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("\"kind\":\"changed\",\"changed\":\"all\",\"reason\":\"importDone\""),
            std::string::npos)
      << second.out;
  // The moved version arrives on top of the restored one. In the other order the restore would
  // have undone the import.
  EXPECT_EQ(slurp(tmp / "Saves/saves/slot1.dat"), "slot 1 from the old edition\n");
}

TEST_F(Cli, StartFailsWhenTheRequestedRestoreCouldNotBeDone) {
  put(tmp / "Saves/a.txt", "mine");
  put(tmp / "Backups/quillory-backup-20200101-000000-broken.zip", "not a zip");
  // The request is accepted because the file exists under a proper name. Whether it can be read is
  // found out at the start, which is the case tested here.
  ASSERT_EQ(withRoot({"restore", "quillory-backup-20200101-000000-broken.zip"}).status, 0);
  Outcome started = withRoot({"start"});
  EXPECT_EQ(started.status, 1);
  EXPECT_NE(started.err.find("That backup is damaged ("), std::string::npos) << started.err;
  // The failure belongs on standard error and must not be repeated on standard output.
  EXPECT_EQ(started.out.find("damaged"), std::string::npos) << started.out;
  EXPECT_EQ(slurp(tmp / "Saves/a.txt"), "mine");
}

TEST_F(Cli, BackupAndBackupsList) {
  put(tmp / "Saves/saves/slot1.dat", "one");
  Outcome made = withRoot({"backup", "nightly"});
  ASSERT_EQ(made.status, 0) << made.out;
  std::string name = firstBackupNamed("-nightly");
  ASSERT_NE(name, "");
  EXPECT_NE(made.out.find("Made the backup " + name + " in " + tmp.path() + "/Backups.\n"),
            std::string::npos)
      << made.out;
  // The backup has one entry more than the user folder has files: the single save and one that the
  // backup adds.
  EXPECT_EQ(appdata::checkZip(tmp / ("Backups/" + name), 2), "");

  Outcome list = withRoot({"backups"});
  EXPECT_EQ(list.status, 0);
  // The library's line, then the size in bytes and whether it is pinned.
  const std::string size = std::to_string(fs::file_size(tmp / ("Backups/" + name)));
  // The command's line is the library's name and label with two further columns, the size in bytes
  // and "-" for a backup that isn't pinned. The next check holds the library's shorter form beside
  // it.
  EXPECT_EQ(list.out, name + "\t" + appdata::backupLabel(name) + "\t" + size + "\t-\n");
  EXPECT_EQ(appdata::listBackups(places()), name + "\t" + appdata::backupLabel(name) + "\n");

  fs::remove_all(tmp / "Backups");
  // A file in place of the folder makes the backup fail for every user. Taking away permissions
  // wouldn't do, as root may write regardless of them.
  put(tmp / "Backups", "a file where the folder should be");
  Outcome failed = withRoot({"backup", "nightly"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err.rfind("No backup was made: ", 0), 0u) << failed.err;
  EXPECT_NE(failed.err.find(". Nothing was changed.\n"), std::string::npos);
  EXPECT_EQ(withRoot({"backups"}).out, "");
}

// ---- Sentences -------------------------------------------------------------------------

TEST_F(Cli, SentencesAgreeInNumber) {
  // A single file brings out the singular, both in the nouns ("1 file") and in the verb ("comes
  // in"), where the other tests see five files.
  put(tmp / "old/Saves/only.txt", "one file");
  Outcome exported = appdata({"export", "old/Saves", "jp", "one.zip"});
  EXPECT_EQ(exported.out, "Exported 1 file.\n");
  Outcome requested = withRoot({"import", "one.zip", "--use", "moved"});
  EXPECT_EQ(requested.status, 0) << requested.out;
  EXPECT_NE(requested.out.find("Staged the move from Quillory (JP): 1 file, each checked."),
            std::string::npos)
      << requested.out;
  EXPECT_NE(requested.out.find("the 1 file from Quillory (JP) comes in.\n"), std::string::npos)
      << requested.out;
}

// A backup folder that can't be written is no matter of disk space.
TEST_F(Cli, ABackupFolderThatCantBeWrittenIsNotAskedForSpace) {
  put(tmp / "Saves/a.txt", "mine");
  fs::create_directories(tmp / "Backups");
  // An immutable folder refuses new files even to root, which mode bits don't. Setting the flag
  // takes the right privilege and a file system that supports it, so the test is skipped where
  // chattr fails.
  if (appdata_test::run("chattr +i " + shellQuote(tmp / "Backups") + " 2>/dev/null") != 0) {
    GTEST_SKIP() << "this file system can't make a folder immutable (chattr +i)";
  }
  Outcome started = withRoot({"start"});
  // Requesting the import works although backups don't, because the staging and state folders can
  // still be written. The failure comes at the start that follows.
  Outcome requested = withRoot({"import", moveFile(), "--use", "moved"});
  Outcome importing = withRoot({"start"});
  // The flag is taken off before the first check, so that no failing check can leave a folder
  // which the temporary folder's cleanup couldn't remove.
  appdata_test::run("chattr -i " + shellQuote(tmp / "Backups"));
  EXPECT_EQ(started.status, 1);
  EXPECT_NE(started.err.find(
                "Nothing was changed. Make the backup folder writable; it tries again at the next "
                "start.\n"),
            std::string::npos)
      << started.err;
  EXPECT_EQ(requested.status, 0) << requested.out;
  EXPECT_NE(importing.err.find(
                "Nothing was moved: the backup that comes first couldn't be made (the file can't "
                "be made there). Make the backup folder writable and import again."),
            std::string::npos)
      << importing.err;
  for (const std::string& out : {started.err, importing.err}) {
    EXPECT_EQ(out.find("Free some space"), std::string::npos) << out;
  }
  EXPECT_EQ(slurp(tmp / "Saves/a.txt"), "mine");
}

TEST_F(Cli, RestoreTakesAPathIntoTheBackupFolder) {
  put(tmp / "Saves/a.txt", "mine");
  ASSERT_EQ(withRoot({"backup", "nightly"}).status, 0);
  const std::string name = firstBackupNamed("-nightly");
  ASSERT_NE(name, "");
  // The path is relative to the working folder and leads into the backup folder. What gets
  // recorded is the name alone, as the next check shows.
  Outcome byPath = withRoot({"restore", "Backups/" + name});
  EXPECT_EQ(byPath.status, 0) << byPath.out;
  EXPECT_EQ(slurp(tmp / "State/restore.txt"), name);
  // Removing the request lets the last check of this test mean something: a file found there would
  // come from the refused command.
  fs::remove(tmp / "State/restore.txt");

  // The copy has the same name as a real backup, so a program that looked only at the last part of
  // the path would restore the wrong file without saying so.
  put(tmp / ("elsewhere/" + name), "a copy outside the backup folder");
  Outcome outside = withRoot({"restore", "elsewhere/" + name});
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.err, "The restore couldn't be recorded: elsewhere/" + name +
                             " isn't in the backup folder " + tmp.path() +
                             "/Backups. Nothing was changed.\n");
  EXPECT_FALSE(exists(tmp / "State/restore.txt"));
}

TEST_F(Cli, BackupNamesTheFilesLeftOutAsTooLarge) {
  put(tmp / "Saves/small.txt", "small");
  put(tmp / "Saves/videos/huge one.bin", "");
  // 256u << 20 is 268435456 bytes, exactly 256 MiB, and the one byte more puts the file over the
  // limit.
  fs::resize_file(tmp / "Saves/videos/huge one.bin", (256u << 20) + 1);  // sparse: no data written
  Outcome made = withRoot({"backup", "nightly"});
  // A file left out doesn't make the backup fail. The sentence names it instead, and the blank in
  // its name must come through unchanged.
  EXPECT_EQ(made.status, 0) << made.out;
  EXPECT_NE(made.out.find("in " + tmp.path() +
                          "/Backups.\n1 file was left out of it for being larger than "
                          "256 MiB:\n  videos/huge one.bin\n"),
            std::string::npos)
      << made.out;
  // With the large file gone the same command must drop the remark, which shows that it depends on
  // the files and isn't printed each time.
  fs::remove(tmp / "Saves/videos/huge one.bin");
  Outcome plain = withRoot({"backup", "again"});
  EXPECT_EQ(plain.out.find("left out"), std::string::npos) << plain.out;
}

TEST_F(Cli, NeedsWorkSaysYesWheneverStartWouldChangeSomething) {
  fs::create_directories(tmp / "Saves");  // a new install: nothing to back up
  EXPECT_EQ(withRoot({"needs-work"}).out, "no\n");
  put(tmp / "Saves/a.txt", "a");  // the first start backs it up
  EXPECT_EQ(withRoot({"needs-work"}).out, "yes\n");
  ASSERT_EQ(withRoot({"start"}).status, 0);
  // This marker is what stops the first-start backup from being made again. The answer changes
  // from yes to no once it exists.
  EXPECT_TRUE(exists(tmp / "State/backup-before-0.7.0.txt"));
  EXPECT_EQ(withRoot({"needs-work"}).out, "no\n");
  // A backup cut off part way is removed by the next start, and waits for it.
  put(tmp / "Backups/quillory-backup-20200101-000000-nightly.zip.part", "cut off");
  // A leftover part file doesn't count as work on its own: the answer is no with status 1, yet the
  // start below still clears it away.
  Outcome cutOff = withRoot({"needs-work"});
  EXPECT_EQ(cutOff.status, 1);
  EXPECT_EQ(cutOff.out, "no\n");
  ASSERT_EQ(withRoot({"start"}).status, 0);
  EXPECT_FALSE(exists(tmp / "Backups/quillory-backup-20200101-000000-nightly.zip.part"));
  EXPECT_EQ(withRoot({"needs-work"}).out, "no\n");
}

TEST_F(Cli, StartAfterABareStageSaysTheStagedMoveWasDropped) {
  std::string zip = moveFile();
  unifiedApp();
  // The first-start backup is done in advance. Otherwise the start under test would report it too
  // and the exact comparison below couldn't hold.
  ASSERT_EQ(withRoot({"start"}).status, 0);
  // stage on its own records no request, so the next start has no reason to keep the files and
  // says that it dropped them.
  ASSERT_EQ(withRoot({"stage", zip}).status, 0);
  Outcome started = withRoot({"start"});
  EXPECT_EQ(started.status, 0);
  EXPECT_EQ(started.out,
            "The move file staged earlier was dropped, since no import of it was requested.\n");
  EXPECT_FALSE(exists(tmp / "Staging"));
  // The sentence appears once. With the staging folder gone, a further start has nothing to tell.
  EXPECT_EQ(withRoot({"start"}).out, "");
}

TEST_F(Cli, StartDrawsProgressOnATerminal) {
  if (!haveTool("python3")) GTEST_SKIP() << "python3 not installed";
  std::string zip = moveFile();
  unifiedApp();
  // The bar is sampled every 50 ms: a replay large enough that the backup
  // step lasts several samples, however fast or busy the machine.
  put(tmp / "Saves/replays/long.rpl", "");
  // The replay is 96 MiB, well below the 256 MiB above which a file is left out of a backup, so it
  // really is read and lengthens that step.
  std::filesystem::resize_file(tmp / "Saves/replays/long.rpl", 96u << 20);
  ASSERT_EQ(withRoot({"import", zip, "--use", "moved"}).status, 0);
  // Standard error is on the terminal and standard output goes to a file, so `seen` holds the bar
  // alone and the sentences can be read from start.out.
  std::string seen = stderrOnTerminal({"--root", tmp.path(), "start"}, tmp / "start.out");
  // The bar shows the steps, and is cleared once the work is done.
  EXPECT_NE(seen.find("backup"), std::string::npos) << seen;
  EXPECT_NE(seen.find("%"), std::string::npos) << seen;
  const std::string cleared = "\r\033[K";
  // The assertion protects the subtraction in the next line, which would wrap around to a huge
  // position for a shorter text.
  ASSERT_GE(seen.size(), cleared.size());
  // The last thing sent has to be a carriage return and an erase to the end of the line, so the
  // shell's prompt starts on an empty line.
  EXPECT_EQ(seen.substr(seen.size() - cleared.size()), cleared) << seen;
  EXPECT_NE(slurp(tmp / "start.out").find("Moved your Quillory (JP)"), std::string::npos);

  std::string table = stderrOnTerminal({"--root", tmp.path(), "backups"}, tmp / "backups.out");
  // A quick listing draws no bar, even when standard error is a terminal.
  EXPECT_EQ(table, "");
}

// The bar never stays on the screen once the work is done, and the library's
// log lines each start on a line of their own, with nothing of the bar left.
TEST_F(Cli, TheProgressBarLeavesOnlyCleanLines) {
  if (!haveTool("python3")) GTEST_SKIP() << "python3 not installed";
  std::string zip = moveFile();
  unifiedApp();
  // Running the first-start backup beforehand keeps its lines off the screen examined below, which
  // then shows the backup before the move and no other.
  ASSERT_EQ(withRoot({"start"}).status, 0);  // the first-start backup is made
  ASSERT_EQ(withRoot({"import", zip, "--use", "moved"}).status, 0);
  std::string screen = screenAfter({"--root", tmp.path(), "start"});
  std::string before = firstBackupNamed("-before-move-from-jp");
  ASSERT_NE(before, "");
  // The pty turns each line end into CR LF.
  std::string clean;
  for (char c : screen) {
    if (c != '\r') clean += c;
  }
  // Both outputs share one terminal here, so log lines, bar and sentences meet on the same screen.
  // The exact comparison would show any remains of the bar, for instance the end of a longer bar
  // behind a shorter log line. The backup counts one file, as this app had a single save, while
  // the move puts five in place.
  EXPECT_EQ(
      clean,
      "[appdata] backup " + before +
          " (1 files)\n"
          "[appdata] library: ~/Documents/disc.iso left out (in the old app's folder: the disc "
          "stays there)\n"
          "[appdata] journal done: 5 files put in place\n"
          "Moved your Quillory (JP) saves and settings here (5 files, each checked). What was here "
          "before is in "
          "the backup " +
          before +
          ".\n"
          "1 disc of the old app's library stayed in its folder: disc images are never moved.\n")
      << screen;
  EXPECT_EQ(clean.find('%'), std::string::npos) << screen;
}

TEST_F(Cli, BackupsPrintsATableOnATerminal) {
  if (!haveTool("python3")) GTEST_SKIP() << "python3 not installed";
  put(tmp / "Saves/a.txt", "a");
  ASSERT_EQ(withRoot({"backup", "before-restore"}).status, 0);
  // Standard output has to be the terminal here and standard error is thrown away. Neither
  // stderrOnTerminal nor screenAfter connects the two that way, so the test adds its own opening
  // to ptyScript.
  std::string script =
      ptyScript(
          "import os, pty, subprocess, sys\n"
          "master, slave = pty.openpty()\n"
          "p = subprocess.Popen(sys.argv[1:], stdout=slave, stderr=subprocess.DEVNULL)\n") +
      "sys.stdout.write(seen.decode('latin-1'))\n";
  std::string seen;
  appdata_test::run("python3 -c " + shellQuote(script) + " " + shellQuote(APPDATA_PROGRAM) +
                        " --root " + shellQuote(tmp.path()) + " backups",
                    &seen);
  EXPECT_NE(seen.find("Made"), std::string::npos) << seen;
  // The reason "before-restore" is shown in words in the table, while the file name keeps it as it
  // was given.
  EXPECT_NE(seen.find("before a restore"), std::string::npos) << seen;
  EXPECT_NE(seen.find(firstBackupNamed("-before-restore")), std::string::npos) << seen;
  // Tabs separate the columns for programs that read a pipe. On a terminal the table is padded
  // with blanks, so no tab may appear.
  EXPECT_EQ(seen.find('\t'), std::string::npos) << seen;
}

// The columns line up on the screen whatever the labels' scripts.
TEST_F(Cli, TheBackupsTableAlignsByDisplayWidth) {
  if (!haveTool("python3")) GTEST_SKIP() << "python3 not installed";
  put(tmp / "Saves/a.txt", "a");
  // These three characters take 9 bytes and 6 columns, and "café" takes 5 bytes and 4 columns,
  // while "nightly" has 7 of both. Padding by bytes or by characters would therefore shift the
  // file names against each other.
  ASSERT_EQ(withRoot({"backup", "\u30bb\u30fc\u30d6"}).status, 0);  // katakana, two columns each
  ASSERT_EQ(withRoot({"backup", "nightly"}).status, 0);
  ASSERT_EQ(withRoot({"backup", "caf\u00e9"}).status, 0);
  // For each line the script prints the column where the file name starts, or the word "File" in
  // the header. A wide character counts 2, a combining mark 0 and anything else 1, which is how a
  // terminal places them.
  std::string script =
      ptyScript(
          "import os, pty, subprocess, sys, unicodedata\n"
          "master, slave = pty.openpty()\n"
          "p = subprocess.Popen(sys.argv[1:], stdout=slave, stderr=subprocess.DEVNULL)\n") +
      "for line in seen.decode('utf-8').splitlines():\n"
      "    at = line.find('quillory-backup-') if 'quillory-backup-' in line else "
      "line.find('File')\n"
      "    print(sum(2 if unicodedata.east_asian_width(c) in 'WF' else 0 if "
      "unicodedata.combining(c) else 1\n"
      "              for c in line[:at]))\n";
  std::string seen;
  appdata_test::run("python3 -c " + shellQuote(script) + " " + shellQuote(APPDATA_PROGRAM) +
                        " --root " + shellQuote(tmp.path()) + " backups",
                    &seen);
  // The header and three rows: where the file names start, in columns.
  std::vector<std::string> columns;
  std::size_t start = 0;
  while (start < seen.size()) {
    std::size_t end = seen.find('\n', start);
    if (end == std::string::npos) end = seen.size();
    columns.push_back(seen.substr(start, end - start));
    start = end + 1;
  }
  // The number of lines is checked first: a missing row, or a surplus one, would otherwise pass as
  // long as the remaining columns agree.
  ASSERT_EQ(columns.size(), 4u) << seen;
  for (const std::string& column : columns) EXPECT_EQ(column, columns[0]) << seen;
}

TEST_F(Cli, AFailedWriteToStandardOutputIsAFailure) {
  // Writing to this device fails as on a full disk. It isn't there on every system, hence the
  // skip.
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  put(tmp / "a.txt", "a");
  // The tail comes after the redirection that appdata() adds itself, and the shell lets the later
  // one win, so the program writes to /dev/full. Such a failure can stay hidden until buffered
  // output is flushed, so the program has to check for it before it reports success.
  Outcome full = appdata({"digest", "a.txt"}, ">/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("standard output can't be written"), std::string::npos) << full.err;
}

}  // namespace
