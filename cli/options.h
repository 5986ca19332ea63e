// SPDX-License-Identifier: MIT
// The command line: options anywhere before "--", "--name value" and
// "--name=value" alike, and the words that name the command and its operands.
#ifndef CLI_OPTIONS_H_
#define CLI_OPTIONS_H_

#include <string>
#include <vector>

namespace cli {

// A value option is given when its value isn't empty: the command line
// refuses an empty value.
struct Options {
  std::string root, user, backups, state, staging, release;  // the places (places.h)
  std::string expect, use;
  std::vector<std::string> keep;  // --keep KIND=N, each as given (retention.h)
  std::string budget;             // --budget SIZE
  bool dryRun = false, prune = false;
  bool help = false, version = false, manualPage = false, json = false;
  std::vector<std::string> words;  // the command and its operands
};

// Returns false with `problem` set on a usage error.
bool parseArguments(int argc, char** argv, Options& options, std::string& problem);

}  // namespace cli

#endif  // CLI_OPTIONS_H_
