// SPDX-License-Identifier: MIT
// How the command speaks: exit statuses, the program's name, and sentences.
//
// Sentences for people and the data a command gives go to standard output;
// a command that failed (status 1) says why on standard error, and so do
// usage errors (status 2). The commands whose standard output is data meant
// for other programs (files, digest, ls, extract, backups, needs-work) put
// the program's name before theirs.
#ifndef CLI_OUTPUT_H_
#define CLI_OUTPUT_H_

#include <string>

namespace cli {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// needs-work answers "no" with status 1: that it couldn't look is status 2.
constexpr int kCouldNotLook = 2;

// The name the program was started under ("appdata"), for its messages.
extern std::string gProgram;

// Says on standard error what is wrong with the command line and where to
// read more ('appdata COMMAND --help' when a command is given); returns kUsage.
int usageError(const std::string& message, const char* command = nullptr);

// A sentence on a line of standard output.
void say(const std::string& sentence);

// The sentence of a command that failed (status 1), on standard error, so
// that a script reading standard output never takes it for a result.
void sayFailed(const std::string& sentence);
// When set (--json, json.h), sayFailed adds its line here instead: the
// command's outcome then carries it.
extern std::string* gFailedLines;

// A sentence on standard error, after the program's name.
void complain(const std::string& sentence);

// "1 file", "2 files".
std::string plural(long long count, const char* one, const char* many);

}  // namespace cli

#endif  // CLI_OUTPUT_H_
