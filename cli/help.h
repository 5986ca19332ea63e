// SPDX-License-Identifier: MIT
// The commands the program knows, with their texts, and the help and the
// manual page made from those texts (and from the same table), so that the
// two can't drift apart.
#ifndef CLI_HELP_H_
#define CLI_HELP_H_

#include <appdata/appdata.h>

#include <string>

#include "options.h"

namespace cli {

struct Command {
  const char* name;
  int minOperands;
  int maxOperands;  // -1: any number
  bool needsPlaces;
  const char* usage;
  const char* summary;
  const char* details;
  int (*run)(const Options&, const appdata::Places&);
};

// The command of that name, or null.
const Command* findCommand(const std::string& name);

// 'appdata --help': every command, the places and the options.
void printProgramHelp();

// 'appdata COMMAND --help'.
void printCommandHelp(const Command& command);

// 'appdata --version'.
void printVersion();

// 'appdata --manual-page': the help as a troff manual page.
void printManualPage();

}  // namespace cli

#endif  // CLI_HELP_H_
