// SPDX-License-Identifier: MIT
#include "options.h"

#include "places.h"

namespace cli {

namespace {

// Where the value of the option `name` goes, or null for no such option.
std::string* valueOf(Options& options, const std::string& name) {
  if (name == "root") return &options.root;
  if (name == "expect") return &options.expect;
  if (name == "use") return &options.use;
  if (name == "budget") return &options.budget;
  // The remaining names belong to the places. placeOption gives a pointer to member, which becomes
  // an address only once it is applied to this Options.
  std::string Options::*place = placeOption(name);
  return place == nullptr ? nullptr : &(options.*place);
}

}  // namespace

// Stops at the first problem, so after a false return `options` holds whatever came before it.
bool parseArguments(int argc, char** argv, Options& options, std::string& problem) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // A lone "-" and an empty argument count as words. After "--" everything does, so an operand
    // may begin with "-".
    if (optionsEnded || word == "-" || word.empty() || word[0] != '-') {
      options.words.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    // The flags match whole words: "--json=1" passes them all and is refused below as the unknown
    // option '--json'.
    if (word == "-h" || word == "--help") {
      options.help = true;
      continue;
    }
    if (word == "--version") {
      options.version = true;
      continue;
    }
    if (word == "--manual-page") {
      options.manualPage = true;
      continue;
    }
    if (word == "--dry-run" || word == "--prune") {
      (word == "--prune" ? options.prune : options.dryRun) = true;
      continue;
    }
    if (word == "--json") {
      options.json = true;
      continue;
    }
    if (word.compare(0, 2, "--") != 0) {
      problem = "unknown option '" + word + "'";
      return false;
    }
    std::string name = word.substr(2);
    std::string value;
    bool inlineValue = false;
    // Only the first "=" splits: "--keep=other=3" gives the name "keep" and the value "other=3".
    std::size_t equals = name.find('=');
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      inlineValue = true;
    }
    // Holds a --keep value until it has passed the checks below. The other options write straight
    // to their field, so the last one given wins.
    std::string kept;
    std::string* found = name == "keep" ? &kept : valueOf(options, name);
    if (found == nullptr) {
      problem = "unknown option '--" + name + "'";
      return false;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        problem = "option '--" + name + "' needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like: "--root --json" makes "--json" the
      // root.
      value = argv[++i];
    }
    if (value.empty()) {
      problem = "option '--" + name + "' needs a value that isn't empty";
      return false;
    }
    *found = value;
    if (found == &kept) options.keep.push_back(kept);  // repeatable
  }
  return true;
}

}  // namespace cli
