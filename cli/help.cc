// SPDX-License-Identifier: MIT
#include "help.h"

#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "output.h"
#include "text.h"

#ifndef APPDATA_VERSION
// Holds the table of commands with their texts, finds a command in it by name, and prints the
// texts as program help, as help for one command or as a troff manual page. The lookup and all
// three printers read the same table, so a new entry shows up in each of them. Terminal text is
// broken into lines by wrapped, except the commands' details, which carry their own line breaks;
// manual text goes through roff instead. Everything is printed to standard output, and the version
// reads "unknown" unless the build defines it.
#define APPDATA_VERSION "unknown"
#endif

namespace cli {

namespace {

// Each entry gives the name, the least and greatest number of arguments (-1 for no limit), whether
// the command needs the places, its usage, summary and details, and the function that runs it. The
// order here is the order in the help and the manual page. In the details, a line starting with
// two blanks is taken for an example by printManualDetails, so prose must not start that way. The
// details must also end in a line feed, as printCommandHelp adds none.
const Command kCommands[] = {
    {"export", 3, 3, false, "export USERDIR CODE OUT.zip", "pack a user folder into a move file",
     "Packs the user files of USERDIR into the move file OUT.zip, as the older\n"
     "edition of release CODE (jp, eu or us) does. OUT.zip's folder must exist.\n"
     "USERDIR is only read.\n\n"
     "  appdata export ~/old/Saves jp quillory-move-from-jp.zip\n",
     runExport},
    {"files", 1, 1, false, "files USERDIR", "list the user files that travel",
     "Prints the user files of USERDIR, one name relative to it a line, sorted\n"
     "by byte value. Caches, disc folders, disc images and unfinished \".part\"\n"
     "files are left out, as in backups and move files. Names are escaped as 'ls'\n"
     "escapes them. A folder below USERDIR that can't be read is named, and\n"
     "nothing is listed (exit status 1).\n\n"
     "  appdata files ~/old/Saves\n",
     runFiles},
    {"digest", 1, -1, false, "digest FILE...", "SHA-256 of files, as sha256sum prints it",
     "Prints \"DIGEST  NAME\" for each FILE (\"-\" reads standard input), in the\n"
     "format that 'sha256sum -c' checks. Names holding a backslash, line feed or\n"
     "carriage return are escaped as sha256sum escapes them.\n\n"
     "  appdata digest Saves/settings.txt > sums && sha256sum -c sums\n",
     runDigest},
    {"ls", 1, 1, false, "ls ZIP", "list a zip's entries",
     "Prints one line per entry of ZIP, in the archive's order: the size in\n"
     "bytes, a tab, and the entry's name. A name holding a backslash, a control\n"
     "character or bytes that aren't UTF-8 is escaped (\\\\, \\n, \\r, \\t, \\xHH)\n"
     "and its line starts with a backslash, as 'digest' marks escaped names.\n\n"
     "  appdata ls quillory-move-from-jp.zip\n",
     runLs},
    {"check", 1, 1, false, "check ZIP [--expect N]", "verify every entry of a zip",
     "Reads every entry of ZIP and verifies its size and CRC-32. With --expect N\n"
     "the archive must hold exactly N entries. Prints \"ok\", or the reason it\n"
     "isn't sound (exit status 1).\n\n"
     "  appdata check Backups/quillory-backup-20261220-101500-before-restore.zip\n",
     runCheck},
    {"extract", 3, 3, false, "extract ZIP NAME DEST", "unpack one entry of a zip",
     "Unpacks the entry NAME of ZIP, verified, to the file DEST (its folders are\n"
     "made); DEST \"-\" writes it to standard output. On failure nothing is\n"
     "written, the folders made for DEST are removed again and an earlier file\n"
     "at DEST stays as it was. NAME may be written as 'ls' shows it; a folder\n"
     "entry (\"sub/\") is refused.\n\n"
     "  appdata extract quillory-move-from-jp.zip quillory-move.txt -\n",
     runExtract},
    {"check-content", 2, 2, false, "check-content NAME FILE",
     "judge a file by what its name promises",
     "Judges FILE as the user file named NAME (relative to the user folder):\n"
     "memory card files (\".gci\") and \"settings.txt\" are examined, any other\n"
     "name passes. Prints \"ok\" or the problem (exit status 1).\n\n"
     "  appdata check-content card/slot-a.gci /tmp/slot-a.gci\n",
     runCheckContent},
    {"stage", 1, 1, true, "stage MOVEFILE", "unpack and check a move file into the staging folder",
     "Unpacks MOVEFILE into the staging folder and checks every file against\n"
     "its digest and by its kind. Prints the release it came from, the number\n"
     "of files and those that differ from the user folder's own. The user\n"
     "folder is not touched. Refused while an import waits for the next start.\n\n"
     "  appdata --root ~/unified stage quillory-move-from-jp.zip\n",
     runStage},
    {"import", 1, 1, true, "import MOVEFILE --use moved|mine",
     "stage a move file and request its import",
     "Stages MOVEFILE as 'stage' does and records the import for the next\n"
     "start. With --use moved the moved versions replace the user folder's\n"
     "files that differ; with --use mine those stay and the moved versions\n"
     "go into a backup. Nothing in the user folder changes until 'start'.\n\n"
     "  appdata --root ~/unified import quillory-move-from-jp.zip --use mine\n",
     runImport},
    {"restore", 1, 1, true, "restore NAME", "request the restore of a backup",
     "Records that the backup NAME (a file name as 'backups' lists it) is put\n"
     "back at the next start.\n\n"
     "  appdata --root ~/unified restore quillory-backup-20261220-101500-before-0.7.0.zip\n",
     runRestore},
    {"backup", 1, 1, true, "backup LABEL", "back up the user folder now",
     "Makes a backup zip of the user folder in the backup folder, named after\n"
     "the time and LABEL, and prints its name.\n\n"
     "  appdata --root ~/unified backup nightly\n",
     runBackup},
    {"backups", 0, 0, true, "backups", "list the backups, newest first",
     "Prints one line per backup, newest first: the file name, its readable\n"
     "label, its size in bytes and \"pinned\" or \"-\", a tab between each, the\n"
     "name and label escaped as 'ls' escapes names. On a terminal it prints a\n"
     "table instead, with the sizes as \"812 MB\".\n\n"
     "  appdata --root ~/unified backups\n",
     runBackups},
    {"prune", 0, 0, true, "prune [--keep KIND=N ...] [--budget SIZE] [--dry-run]",
     "remove old backups by a policy",
     "Removes the backups the policy doesn't keep, oldest first, and names them.\n"
     "--keep KIND=N keeps the newest N of a kind: first-start, before-restore,\n"
     "before-move, moved-from or other (before-move and moved-from count per\n"
     "release; a replaced-at-start backup, of saves that changed while a change\n"
     "waited, counts as moved-from); --budget SIZE (500MB, 2GB, 100MiB) removes\n"
     "the oldest of the rest until all backups together take no more. Always\n"
     "kept: the newest backup of each kind, pinned ones, the one a waiting\n"
     "restore names, and, while a change waits to be finished, every backup a\n"
     "change makes. With --dry-run it only says what it would remove.\n\n"
     "  appdata --root ~/unified prune --keep before-restore=2 --budget 500MB\n",
     runPrune},
    {"pin", 1, 1, true, "pin NAME", "keep a backup from every pruning",
     "Pins the backup NAME (a file name as 'backups' lists it): no pruning\n"
     "removes it, and 'forget' refuses it, until it is unpinned. The pin is a\n"
     "small file beside it, NAME.pinned.\n\n"
     "  appdata --root ~/unified pin quillory-backup-20261220-101500-before-0.7.0.zip\n",
     runPin},
    {"unpin", 1, 1, true, "unpin NAME", "let pruning consider a backup again",
     "Removes the pin of the backup NAME.\n\n"
     "  appdata --root ~/unified unpin quillory-backup-20261220-101500-before-0.7.0.zip\n",
     runUnpin},
    {"forget", 1, 1, true, "forget NAME", "remove one backup for good",
     "Removes the backup NAME. Refused for a pinned backup, for the one a\n"
     "waiting restore names, and, while a change waits to be finished, for\n"
     "every backup a change makes.\n\n"
     "  appdata --root ~/unified forget quillory-backup-20261220-220000-nightly.zip\n",
     runForget},
    {"needs-work", 0, 0, true, "needs-work", "tell whether 'start' has work to do",
     "Prints \"yes\" (exit status 0) when the start-up work has something to do,\n"
     "otherwise \"no\" (exit status 1). When it can't be told (the state folder\n"
     "can't be read, say), standard error says why and the exit status is 2.\n"
     "Changes nothing.\n\n"
     "  appdata --root ~/unified needs-work && appdata --root ~/unified start\n",
     runNeedsWork},
    {"start", 0, 0, true, "start [--prune --keep KIND=N ... --budget SIZE]",
     "run the start-up work",
     "Runs the start-up work as the app does when it starts: finishes or drops\n"
     "an interrupted change, carries out a waiting restore or else a waiting\n"
     "import, and makes the first-start backup. Prints what it did on standard\n"
     "output and what it refused, what failed and what waits on standard error;\n"
     "on a terminal a progress bar is drawn on standard error. Exit status 0 when\n"
     "everything was done (or done but for files named as kept) or there was\n"
     "nothing to do; 1 when something was refused, failed or waits for a later\n"
     "start. With --prune, the backups are then pruned by the policy --keep\n"
     "and --budget give (as 'prune' does), but only when nothing at this\n"
     "start failed; the backups this start made always stay.\n\n"
     "  appdata --root ~/unified start\n"
     "  appdata --root ~/unified start --prune --keep before-restore=2 --budget 1GB\n",
     runStart},
};

// The texts --help prints besides the commands' own.
struct OptionText {
  // May start with blanks, which line up an option without a short form under those that have one;
  // the manual page strips them.
  const char* name;
  const char* text;
};

// Like the other long texts here, it is one line without line feeds: wrapped breaks only at blanks
// and would count a line feed as part of a word, and roff guards only the start of its text.
const char kAbout[] =
    "Makes, inspects, checks, stages and carries out move files and backups of Quillory's save "
    "data on a folder.";
// The commands are listed by hand and must match the entries of kCommands whose needsPlaces is
// true.
const char kPlacesHeading[] =
    "Places (for stage, import, restore, backup, backups, prune, pin, unpin, forget, needs-work, "
    "start):";
const OptionText kPlaceOptions[] = {
    {"--root DIR", "DIR/Saves, DIR/Backups, DIR/State, DIR/Staging and DIR/release.txt"},
    {"--user DIR", "the user folder (saves, settings, disc list)"},
    {"--backups DIR", "the backup folder"},
    {"--state DIR", "requests, journal and markers"},
    {"--staging DIR", "scratch folder for a staged move or a restore"},
    {"--release FILE", "the file that records the release the saves came from"},
};
const char kPlacesNote[] =
    "The places are made as they are needed, inside folders that exist: --root must name an "
    "existing folder "
    "(a new install is an empty one). Places that lie in one another, or a staging folder holding "
    "the working "
    "folder, are refused.";
// The blanks before "--version" and its like fill the room that "-h, " takes in the first entry.
const OptionText kGeneralOptions[] = {
    {"-h, --help", "this text; 'appdata COMMAND --help' for one command"},
    {"    --version", "the version"},
    {"    --manual-page", "this text as a manual page (troff), as installed"},
    {"    --json",
     "say each outcome as one JSON object on a line of its own: {\"kind\", \"changed\", "
     "\"reason\", \"parameters\", \"sentence\"} and, where a command finds or makes something, "
     "\"data\". The kind is nothingToDo, changed, changedInPart, refused, failed or keptForLater; "
     "changed is nothing, all or some; the reason is the library's code for why (null for the "
     "command's own) with its parameters by name, nested reasons as objects of the same members. "
     "Every object goes to standard output, a failure's too; lines starting with \"[appdata] \" "
     "stay as they are; the exit status is the same."},
    {"--", "ends the options"},
};
// The program help joins this and kSignals into one paragraph, while the manual page gives each a
// section, so both must read well alone and in sequence.
const char kExitStatus[] =
    "0 done, 1 the operation failed (standard error says why) or check found a problem, 2 wrong "
    "usage.";
const char kSignals[] =
    "SIGINT, SIGTERM and SIGHUP remove the scratch file being written, then end the command by the "
    "same signal.";

// `text` in lines of at most `width` columns, the first after `first`, the
// others after `indent` blanks.
std::string wrapped(const std::string& text, const std::string& first, std::size_t indent,
                    std::size_t width = 78) {
  std::string out = first;
  // The first line starts at the width of `first`, which must bring its own padding because no
  // blank is put between it and the first word.
  std::size_t column = first.size();
  bool lineHasWord = false;
  for (const std::string& word : piecesOf(text, ' ')) {
    // Empty pieces come from blanks in a row, so several blanks in the text shrink to one.
    if (word.empty()) continue;
    // With 70 columns used, a word of 7 fits exactly (70 + 1 + 7 = 78) and one of 8 moves to the
    // next line. A line without a word yet never breaks, so a word wider than the line runs over
    // the edge instead of leaving an empty line before it.
    if (lineHasWord && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      // Keeps the blank between words from being added after the indent.
      lineHasWord = false;
    }
    if (lineHasWord) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineHasWord = true;
  }
  return out + "\n";
}

std::string optionLine(const OptionText& option) {
  std::string name = std::string("  ") + option.name;
  // Pads the name to column 18, where further lines of the text start too, but leaves at least two
  // blanks after a longer one. "  --root DIR" has 12 characters and is filled up to 18; "
  // --manual-page", with its 19, gets 21, so only its first line starts further right. The
  // explicit type is needed because std::max won't take a std::size_t and an int together.
  name.resize(std::max<std::size_t>(name.size() + 2, 18), ' ');
  return wrapped(option.text, name, 18);
}

// Text for troff: backslashes and hyphens escaped, and a line that would
// start with a control character guarded.
std::string roff(const std::string& text) {
  // Works on a single line: only its first character is guarded, so text of several lines has to
  // be passed line by line, as printManualDetails does.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        // A bare hyphen may be set as a typographic one, which would spoil options copied from the
        // page; "\-" gives the minus that a shell expects.
        out += "\\-";
        break;
      default:
        out += c;
    }
  }
  // Comes after the loop, which would otherwise escape the backslash of the guard itself. The
  // guard "\&" prints nothing, but ".part" at the start of a line would be read as a request and
  // vanish from the page.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// A command's details: paragraphs of prose, and example lines (indented by
// two blanks) kept as they are.
void printManualDetails(const std::string& details) {
  // Remembers whether an example block is open, so that the requests are written only where prose
  // and examples meet and example lines in a row share one block.
  bool inExample = false;
  for (const std::string& line : piecesOf(details, '\n')) {
    // An empty or one-character line compares unequal, so it counts as prose and closes an open
    // example.
    const bool example = line.compare(0, 2, "  ") == 0;
    if (example && !inExample) std::printf(".RS\n.nf\n");
    if (!example && inExample) std::printf(".fi\n.RE\n");
    inExample = example;
    if (line.empty()) {
      // Starts a new paragraph at the indent of the command's entry; an empty line in the source
      // would not keep that indent.
      std::printf(".IP\n");
    } else {
      // The two blanks that mark an example are dropped, since .RS already indents it.
      std::printf("%s\n", roff(example ? line.substr(2) : line).c_str());
    }
  }
  // Closes an example that the details end with; left open, its indent and unfilled lines would
  // carry over into the next command.
  if (inExample) std::printf(".fi\n.RE\n");
}

}  // namespace

// Matches the whole name, case included, and returns nullptr for an unknown one. The pointer leads
// into the static table, so it stays valid for the whole run and must not be freed.
const Command* findCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

void printProgramHelp() {
  // wrapped ends in a line feed and the format adds another, which makes the empty line before
  // "Commands:".
  std::printf("Usage: %s [PLACES] COMMAND [ARGUMENTS]\n%s\nCommands:\n", gProgram.c_str(),
              wrapped(kAbout, "", 0).c_str());
  // The usage is padded to 34 columns but never cut: a longer one, such as that of prune, pushes
  // its summary to the right.
  for (const Command& command : kCommands)
    std::printf("  %-34s %s\n", command.usage, command.summary);
  std::printf("\n%s\n", kPlacesHeading);
  // optionLine already ends in a line feed, and fputs prints the text as it stands, with no format
  // to interpret.
  for (const OptionText& option : kPlaceOptions) std::fputs(optionLine(option).c_str(), stdout);
  std::printf("%s\n", wrapped(kPlacesNote, "", 0).c_str());
  for (const OptionText& option : kGeneralOptions) std::fputs(optionLine(option).c_str(), stdout);
  std::printf("\n%s",
              wrapped(std::string("Exit status: ") + kExitStatus + " " + kSignals, "", 0).c_str());
}

// Prints the details unwrapped, so their line breaks in the table are what the reader sees. The
// places are mentioned only for commands that use them, in the usage line and again at the end.
void printCommandHelp(const Command& command) {
  std::printf("Usage: %s%s %s\n%s\n%s", gProgram.c_str(), command.needsPlaces ? " [PLACES]" : "",
              command.usage, command.summary, command.details);
  if (command.needsPlaces)
    std::printf("\nPLACES: --root DIR, or --user, --backups, --state, --staging, --release.\n");
}

void printVersion() { std::printf("appdata %s\n", APPDATA_VERSION); }

// Writes the page with the man macros. It names the program "appdata" outright, where the help
// prints gProgram, so the page doesn't depend on how the program was called.
void printManualPage() {
  std::printf(".TH APPDATA 1 \"\" \"appdata %s\" \"User Commands\"\n", APPDATA_VERSION);
  std::printf(".SH NAME\nappdata \\- move files and backups of Quillory's save data\n");
  // The font changes (\fI, \fR) are troff's own and are written directly; roff would escape their
  // backslashes and print them as text.
  std::printf(".SH SYNOPSIS\n.B appdata\n[\\fIPLACES\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]\n");
  std::printf(".SH DESCRIPTION\n%s\n", roff(kAbout).c_str());
  std::printf(".SH COMMANDS\n");
  for (const Command& command : kCommands) {
    // The usage becomes the tag of the entry and the summary its first paragraph; .IP then starts
    // the details at the same indent. The full stop is added here, so summaries in the table end
    // without one.
    std::printf(".TP\n.B %s\n%s.\n.IP\n", roff(command.usage).c_str(),
                roff(command.summary).c_str());
    printManualDetails(command.details);
  }
  std::printf(".SH PLACES\n%s\n", roff(kPlacesHeading).c_str());
  for (const OptionText& option : kPlaceOptions) {
    std::printf(".TP\n.B %s\n%s\n", roff(option.name).c_str(), roff(option.text).c_str());
  }
  // .PP returns to the normal margin after the indented list of places.
  std::printf(".PP\n%s\n", roff(kPlacesNote).c_str());
  std::printf(".SH OPTIONS\n");
  for (const OptionText& option : kGeneralOptions) {
    std::string name = option.name;
    // Turns "    --json" into "--json", as the blanks only serve the columns of the terminal help.
    name.erase(0, name.find_first_not_of(' '));
    std::printf(".TP\n.B %s\n%s\n", roff(name).c_str(), roff(option.text).c_str());
  }
  std::printf(".SH EXIT STATUS\n%s\n", roff(kExitStatus).c_str());
  std::printf(".SH SIGNALS\n%s\n", roff(kSignals).c_str());
}

}  // namespace cli
