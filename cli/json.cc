// SPDX-License-Identifier: MIT
#include "json.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "output.h"
#include "text.h"

namespace cli {

// Turns outcomes into what the command prints: a plain sentence, or with gJson set one JSON
// object. The object is built from the inside out, with jsonString escaping text, reasonMembers
// rendering the reason and outcomeJson joining the parts. Commands that report for themselves come
// in through report and its variants. The others run inside reportRun, which captures their output
// and wraps it in a single object, using the outcome left by noteOutcome if there is one.
bool gJson = false;

namespace {

appdata::Outcome sNoted;
bool sHasNoted = false;

std::string reasonObject(const appdata::Reason& reason) {
  return "{" + reasonMembers(reason) + "}";
}

// Recurses through reasonObject and reasonMembers, so reasons nest to whatever depth the
// parameters have. A count is written as a bare number; types without a case of their own become
// strings.
std::string paramValue(const appdata::Param& param) {
  switch (param.type) {
    case appdata::ParamType::count:
      return std::to_string(param.count);
    case appdata::ParamType::reason:
      return param.reasons.empty() ? "null" : reasonObject(param.reasons.front());
    case appdata::ParamType::reasons: {
      std::string list = "[";
      for (std::size_t i = 0; i < param.reasons.size(); ++i) {
        if (i != 0) list += ",";
        list += reasonObject(param.reasons[i]);
      }
      return list + "]";
    }
    default:
      return jsonString(param.text);
  }
}

// A final newline would leave an empty last piece, which is dropped: "a\nb\n" gives ["a","b"].
std::string linesOf(const std::string& text) {
  std::vector<std::string> lines = piecesOf(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return jsonStrings(lines);
}

}  // namespace

std::string jsonString(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      const std::size_t length = appdata::utf8SequenceLength(text, at);
      if (length == 0) {
        // Only one byte is skipped, so scanning resumes at the very next one and each bad byte
        // yields its own U+FFFD.
        out += "\xEF\xBF\xBD";
        ++at;
      } else {
        out.append(text.substr(at, length));
        at += length;
      }
      continue;
    }
    ++at;
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out + "\"";
}

std::string jsonStrings(const std::vector<std::string>& texts) {
  std::string list = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) list += ",";
    list += jsonString(texts[i]);
  }
  return list + "]";
}

// Returned without braces, so that outcomeJson can splice the members into its own object while
// reasonObject wraps them for a nested one.
std::string reasonMembers(const appdata::Reason& reason) {
  if (reason.empty()) return "\"reason\":null,\"parameters\":{}";
  std::string members =
      "\"reason\":" + jsonString(appdata::reasonKey(reason.code)) + ",\"parameters\":{";
  for (std::size_t i = 0; i < reason.params.size(); ++i) {
    if (i != 0) members += ",";
    members += jsonString(reason.params[i].name) + ":" + paramValue(reason.params[i]);
  }
  members += "}";
  if (reason.systemError != 0) {
    members += ",\"systemError\":" + std::to_string(reason.systemError);
  }
  return members;
}

std::string outcomeJson(const appdata::Outcome& outcome, const std::string& sentence,
                        const std::string& data) {
  std::string object = "{\"kind\":" + jsonString(appdata::kindName(outcome.kind)) +
                       ",\"changed\":" + jsonString(appdata::changedName(outcome.changed)) + "," +
                       reasonMembers(outcome.reason) + ",\"sentence\":" + jsonString(sentence);
  // Inserted as it is, without escaping, so the caller must pass finished JSON.
  if (!data.empty()) object += ",\"data\":" + data;
  return object + "}";
}

// Without --json, `data` is dropped and an empty sentence prints nothing; with it, an object is
// printed in either case.
void report(const appdata::Outcome& outcome, const std::string& sentence, const std::string& data) {
  if (gJson) {
    say(outcomeJson(outcome, sentence, data));
  } else if (!sentence.empty()) {
    say(sentence);
  }
}

void reportFailure(const appdata::Outcome& outcome, const std::string& sentence) {
  if (gJson) {
    say(outcomeJson(outcome, sentence));
  } else {
    sayFailed(sentence);
  }
}

void reportOwnFailure(appdata::Kind kind, const std::string& sentence) {
  appdata::Outcome outcome;
  outcome.kind = kind;
  reportFailure(outcome, sentence);
}

void reportOwn(appdata::Kind kind, appdata::Changed changed, const std::string& sentence,
               const std::string& data) {
  appdata::Outcome outcome;
  outcome.kind = kind;
  outcome.changed = changed;
  report(outcome, sentence, data);
}

// A later call replaces the earlier outcome, so reportRun sees the last one noted.
void noteOutcome(const appdata::Outcome& outcome) {
  sNoted = outcome;
  sHasNoted = true;
}

int reportRun(int (*command)(const Options&, const appdata::Places&), const Options& options,
              const appdata::Places& places, appdata::Kind done) {
  if (!gJson) return command(options, places);
  // Text still buffered from before must reach the real standard output, not the temporary file.
  std::fflush(stdout);
  std::FILE* aside = std::tmpfile();
  const int saved = aside == nullptr ? -1 : ::dup(STDOUT_FILENO);
  // Without a temporary file or a saved descriptor the command still runs, but prints its plain
  // output directly.
  if (saved < 0) {
    if (aside != nullptr) std::fclose(aside);
    return command(options, places);
  }
  ::dup2(::fileno(aside), STDOUT_FILENO);
  std::string failed;
  gFailedLines = &failed;
  const int status = command(options, places);
  // It points at a local string, so it is cleared before reporting and before this function
  // returns.
  gFailedLines = nullptr;
  // Empties the command's buffered output into the temporary file while descriptor 1 still leads
  // there.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string said;
  // The duplicated descriptor shares its file offset with `aside`, which the command's writes left
  // at the end.
  std::rewind(aside);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, aside)) > 0;) {
    said.append(buffer, got);
  }
  std::fclose(aside);
  // Failure lines come after all standard output, whatever order they were produced in.
  said += failed;
  std::string sentence = said;
  while (!sentence.empty() && sentence.back() == '\n') sentence.pop_back();
  // A noted outcome decides the kind even if the status is not kOk; the status is returned
  // unchanged either way.
  if (sHasNoted) {
    report(sNoted, sentence, linesOf(said));
  } else {
    reportOwn(status == kOk ? done : appdata::Kind::failed, appdata::Changed::nothing, sentence,
              linesOf(said));
  }
  return status;
}

}  // namespace cli
