#include "options.h"

namespace cli {

bool parseArguments(int argc, char** argv, Options& options, std::string& problem) {
  struct ValueOption {
    const char* name;
    std::string* value;
    bool* given;
  };
  const ValueOption valueOptions[] = {
      {"root", &options.root, &options.rootGiven},
      {"user", &options.user, &options.userGiven},
      {"backups", &options.backups, &options.backupsGiven},
      {"state", &options.state, &options.stateGiven},
      {"staging", &options.staging, &options.stagingGiven},
      {"release", &options.release, &options.releaseGiven},
      {"expect", &options.expect, &options.expectGiven},
      {"use", &options.use, &options.useGiven},
  };
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (optionsEnded || word == "-" || word.empty() || word[0] != '-') {
      options.words.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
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
    if (word.compare(0, 2, "--") != 0) {
      problem = "unknown option '" + word + "'";
      return false;
    }
    std::string name = word.substr(2);
    std::string value;
    bool inlineValue = false;
    std::size_t equals = name.find('=');
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      inlineValue = true;
    }
    const ValueOption* found = nullptr;
    for (const ValueOption& option : valueOptions) {
      if (name == option.name) found = &option;
    }
    if (found == nullptr) {
      problem = "unknown option '--" + name + "'";
      return false;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        problem = "option '--" + name + "' needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (value.empty()) {
      problem = "option '--" + name + "' needs a value that isn't empty";
      return false;
    }
    *found->value = value;
    *found->given = true;
  }
  return true;
}

}  // namespace cli
