// SPDX-License-Identifier: MIT
// The command's --json output: for each outcome one JSON object on a line of
// its own, {"kind", "changed", "reason", "parameters", "sentence"}, with what
// the command found as "data" where it finds something. Lines the library
// prints for diagnosis ("[appdata] ...") stay as they are, between them.
#ifndef CLI_JSON_H_
#define CLI_JSON_H_

#include <appdata/appdata.h>

#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace cli {

// Whether the command speaks JSON: --json, set once before it runs.
extern bool gJson;

// `text` as a JSON string, quotes included. A byte that isn't part of
// well-formed UTF-8 (a file name may hold any) becomes U+FFFD.
std::string jsonString(std::string_view text);

// Texts as a JSON array of strings.
std::string jsonStrings(const std::vector<std::string>& texts);

// The members of a reason: "reason":"importDone","parameters":{...}, and
// "systemError":N where the system gave one. Nested reasons are objects of
// these members; an empty reason is "reason":null,"parameters":{}.
std::string reasonMembers(const appdata::Reason& reason);

// The object for one outcome. `sentence` is what the command says of it
// without --json; `data`, when not empty, is a JSON value.
std::string outcomeJson(const appdata::Outcome& outcome, const std::string& sentence,
                        const std::string& data = "");

// Says what came of an operation: `sentence` (lines, as they are) without
// --json, its object with it.
void report(const appdata::Outcome& outcome, const std::string& sentence,
            const std::string& data = "");

// report for a command that failed (status 1): without --json the sentence
// goes to standard error, as every failure's does.
void reportFailure(const appdata::Outcome& outcome, const std::string& sentence);

// The same for an outcome of the command's own, with no reason of the
// library's: a refusal of what it was given, say.
void reportOwn(appdata::Kind kind, appdata::Changed changed, const std::string& sentence,
               const std::string& data = "");
void reportOwnFailure(appdata::Kind kind, const std::string& sentence);

// Hands reportRun the library's outcome of the command it runs, for its
// kind, what changed and the reason.
void noteOutcome(const appdata::Outcome& outcome);

// Runs `command` (a command that doesn't report outcomes itself) with its
// standard output set aside, and reports it as one outcome: the one it noted
// (noteOutcome), or else `done` when it returns 0 and failed otherwise; its
// output as the sentence and its lines as "data". Returns its status.
int reportRun(int (*command)(const Options&, const appdata::Places&), const Options& options,
              const appdata::Places& places, appdata::Kind done);

}  // namespace cli

#endif  // CLI_JSON_H_
