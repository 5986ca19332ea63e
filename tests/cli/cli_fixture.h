// SPDX-License-Identifier: MIT
// What the tests of the appdata command share: running the built program on
// real folders (the `Cli` fixture), starting it to interrupt it, and running
// it with a pseudo-terminal for its standard error or for both outputs.
#ifndef TESTS_CLI_CLI_FIXTURE_H_
#define TESTS_CLI_CLI_FIXTURE_H_

#include <appdata/appdata.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

// Skips a test that runs the program as uid 65534 when that user can't reach
// it, saying why, instead of failing on what isn't the program's fault.
#define SKIP_UNLESS_UNPRIVILEGED_CAN_RUN_PROGRAM()                                     \
  do {                                                                                 \
    if (!unprivilegedCanRunProgram())                                                  \
      GTEST_SKIP() << "the unprivileged user can't execute " << APPDATA_PROGRAM        \
                   << " (a folder above it is closed to others); build outside it to " \
                      "run this test";                                                 \
  } while (false)

namespace cli_test {

namespace fs = std::filesystem;
using appdata_test::exists;
using appdata_test::haveTool;
using appdata_test::put;
using appdata_test::shellQuote;
using appdata_test::slurp;
using appdata_test::snapshot;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string memoryCard(int blocks, const std::string& head = "Q7VJ") {
  std::string card = head;
  card.resize(64 + static_cast<std::size_t>(blocks) * 8192, '\0');
  return card;
}

class Cli : public appdata_test::WithTempDir {
 protected:
  // Runs the program with `args` in `cwd` (the temporary folder by default);
  // `shellTail` is appended to the command as it stands (redirections).
  Outcome appdata(const std::vector<std::string>& args, const std::string& shellTail = "",
                  const std::string& cwd = "") {
    std::string command =
        "cd " + shellQuote(cwd.empty() ? tmp.path() : cwd) + " && { " + shellQuote(APPDATA_PROGRAM);
    for (const std::string& arg : args) command += " " + shellQuote(arg);
    std::string outFile = tmp / ".out", errFile = tmp / ".err";
    command += " >" + shellQuote(outFile) + " 2>" + shellQuote(errFile) + " " + shellTail + "; }";
    Outcome outcome;
    outcome.status = appdata_test::run(command);
    outcome.out = slurp(outFile);
    outcome.err = slurp(errFile);
    std::error_code ec;
    fs::remove(outFile, ec);
    fs::remove(errFile, ec);
    return outcome;
  }

  // appdata() as the user to whom appdata_test::lockAway makes folders
  // unreadable (uid 65534 when the tests run as root), who must be able to
  // write the temporary folder: hand it over first (appdata_test::handOver).
  Outcome appdataUnprivileged(const std::vector<std::string>& args, const std::string& cwd = "") {
    const std::string said = appdata_test::asUnprivileged([&] {
      const Outcome outcome = appdata(args, "", cwd);
      return std::to_string(outcome.status) + '\0' + outcome.out + '\0' + outcome.err;
    });
    Outcome outcome;
    const std::size_t first = said.find('\0');
    const std::size_t second = said.find('\0', first + 1);
    if (second == std::string::npos) {
      outcome.err = said;
      return outcome;
    }
    outcome.status = std::stoi(said.substr(0, first));
    outcome.out = said.substr(first + 1, second - first - 1);
    outcome.err = said.substr(second + 1);
    return outcome;
  }

  // Whether the user appdataUnprivileged() runs as can execute the program:
  // not when the build lies under a folder only its owner may enter (root's
  // home on a fresh machine).
  static bool unprivilegedCanRunProgram() {
    return appdata_test::asUnprivileged([] {
             return std::string(::access(APPDATA_PROGRAM, X_OK) == 0 ? "yes" : "no");
           }) == "yes";
  }

  Outcome withRoot(std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", tmp.path()});
    return appdata(args);
  }

  // An old edition's user folder: two saves, a memory card, settings, a disc
  // list with one entry in the old app's folder, and things that never travel.
  std::string oldEdition() {
    std::string dir = tmp / "old/Saves";
    put(dir + "/saves/slot1.dat", "slot 1 from the old edition\n");
    put(dir + "/saves/slot2.dat", "slot 2 from the old edition\n");
    put(dir + "/card/vantrel.gci", memoryCard(2));
    put(dir + "/settings.txt", "# settings\nlanguage=ja\nvolume=80\n");
    put(dir + "/library.txt", "~/Documents/disc.iso\n/var/mobile/Media/Discs/vantrel.rvz\n");
    put(dir + "/cache/shader.bin", "cache");
    put(dir + "/games/vantrel.iso", "disc image");
    return dir;
  }

  std::string moveFile() {
    std::string dir = oldEdition();
    std::string zip = tmp / "move.zip";
    Outcome exported = appdata({"export", dir, "jp", zip});
    EXPECT_EQ(exported.status, 0) << exported.out << exported.err;
    return zip;
  }

  // The unified app's folder with one save that differs from the move's.
  void unifiedApp() { put(tmp / "Saves/saves/slot1.dat", "slot 1 of the unified app\n"); }

  std::string firstBackupNamed(const std::string& part) {
    std::string list = appdata::listBackups(places());
    std::size_t at = list.find(part);
    if (at == std::string::npos) return "";
    std::size_t begin = list.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return list.substr(begin, list.find('\t', begin) - begin);
  }
};

// Starts the program with `args` in `cwd`, its output into files there, with
// the interrupting signals at their defaults whatever the test runner set.
pid_t startProgram(const std::vector<std::string>& args, const std::string& cwd,
                   const std::vector<std::string>& environment = {});

// Waits until `found` holds or the program ends; true when it held first.
template <typename Found>
bool waitWhileRunning(pid_t pid, Found found) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (found()) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Files below `root` whose names hold `part`, as relative names.
std::vector<std::string> namesHolding(const std::string& root, const std::string& part);

// A user folder big enough that an export or an unpacking takes a while.
void bulkyFolder(const std::string& dir);

// A Python script that runs `start` (which opens the pseudo-terminal `master`,
// `slave` and starts the program as `p`), reads everything the terminal
// receives into `seen` and waits for the program; the caller adds what to do
// with `seen`.
std::string ptyScript(const std::string& start);

// Runs the program with standard error on a pseudo-terminal (standard output
// stays a pipe) and returns what the terminal received.
std::string stderrOnTerminal(const std::vector<std::string>& args, const std::string& outFile);

// Runs the program with standard output and standard error on one
// pseudo-terminal and returns the lines the screen shows at the end: carriage
// returns, line feeds and "erase to the end of the line" are played out.
std::string screenAfter(const std::vector<std::string>& args);

}  // namespace cli_test

#endif  // TESTS_CLI_CLI_FIXTURE_H_
