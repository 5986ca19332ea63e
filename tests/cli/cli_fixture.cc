// SPDX-License-Identifier: MIT
#include "cli_fixture.h"

#include <signal.h>
#include <spawn.h>

// Starts the built program for the tests in two ways: directly with posix_spawn, so that a test
// holds its process id and can signal it, or through a Python script that gives it a
// pseudo-terminal and reports what that terminal received. ptyScript supplies the reading loop,
// and each caller adds its own opening and ending. The folder helpers make input large enough to
// interrupt and search a tree for leftovers.
extern char** environ;

namespace cli_test {

pid_t startProgram(const std::vector<std::string>& args, const std::string& cwd,
                   const std::vector<std::string>& environment) {
  // The shell takes `cwd` as $0 and the program with its arguments as "$@", so nothing needs
  // quoting. The exec replaces the shell, so the returned pid is the program's own and a signal
  // sent to it reaches the program directly.
  std::vector<std::string> words = {"/bin/sh", "-c",
                                    "cd \"$0\" && exec \"$@\" >.interrupted.out 2>.interrupted.err",
                                    cwd, APPDATA_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.push_back(*e);
  envStrings.insert(envStrings.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  // A signal the test runner ignores stays ignored across exec, and a blocked one stays blocked.
  // Both are reset, or an interruption might not arrive.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  return pid;
}

std::vector<std::string> namesHolding(const std::string& root, const std::string& part) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.find(part) != std::string::npos)
      found.push_back(fs::relative(it->path(), root, ec).string());
  }
  return found;
}

void bulkyFolder(const std::string& dir) {
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (int f = 0; f < 6; ++f) {
    std::string content;
    for (int i = 0; i < 32; ++i) {
      // The leading bytes change from block to block: in file 1, block 0 starts with a 1 followed
      // by the 0s left from file 0, and block 31 starts with thirty-two 1s. Each file comes to 32
      // MiB.
      block[static_cast<std::size_t>(i)] = static_cast<char>(f);
      content += block;
    }
    put(dir + "/saves/big-" + std::to_string(f) + ".dat", content);
  }
}

// The parent must close its slave end first: while it is open, the read would go on waiting after
// the program has ended. Once the last slave end closes, the read fails or returns nothing, and
// either ends the loop.
std::string ptyScript(const std::string& start) {
  return start +
         "os.close(slave)\n"
         "seen = b''\n"
         "while True:\n"
         "    try:\n"
         "        chunk = os.read(master, 4096)\n"
         "    except OSError:\n"
         "        break\n"
         "    if not chunk:\n"
         "        break\n"
         "    seen += chunk\n"
         "p.wait()\n";
}

std::string stderrOnTerminal(const std::vector<std::string>& args, const std::string& outFile) {
  std::string script = ptyScript(
                           "import os, pty, subprocess, sys\n"
                           "master, slave = pty.openpty()\n"
                           "with open(sys.argv[1], 'wb') as out:\n"
                           "    p = subprocess.Popen(sys.argv[2:], stdout=out, stderr=slave)\n") +
                       "sys.stdout.write(seen.decode('latin-1'))\n";
  std::string command = "python3 -c " + shellQuote(script) + " " + shellQuote(outFile) + " " +
                        shellQuote(APPDATA_PROGRAM);
  for (const std::string& arg : args) command += " " + shellQuote(arg);
  std::string seen;
  appdata_test::run(command, &seen);
  return seen;
}

std::string screenAfter(const std::vector<std::string>& args) {
  // Text overwrites from the cursor on: after "abcd", a carriage return and "xy" the line is
  // "xycd", and an erase then leaves "xy".
  std::string script =
      ptyScript(
          "import os, pty, re, subprocess, sys\n"
          "master, slave = pty.openpty()\n"
          "p = subprocess.Popen(sys.argv[1:], stdout=slave, stderr=slave)\n") +
      "lines, col = [''], 0\n"
      "for token in re.findall(rb'\\x1b\\[K|\\r|\\n|[^\\r\\n\\x1b]+|\\x1b', seen):\n"
      "    if token == b'\\r':\n"
      "        col = 0\n"
      "    elif token == b'\\n':\n"
      "        lines.append('')\n"
      "        col = 0\n"
      "    elif token == b'\\x1b[K':\n"
      "        lines[-1] = lines[-1][:col]\n"
      "    else:\n"
      "        text = token.decode('latin-1')\n"
      "        line = lines[-1].ljust(col)\n"
      "        lines[-1] = line[:col] + text + line[col + len(text):]\n"
      "        col += len(text)\n"
      "sys.stdout.write('\\n'.join(lines))\n";
  std::string command = "python3 -c " + shellQuote(script) + " " + shellQuote(APPDATA_PROGRAM);
  for (const std::string& arg : args) command += " " + shellQuote(arg);
  std::string seen;
  appdata_test::run(command, &seen);
  return seen;
}

}  // namespace cli_test
