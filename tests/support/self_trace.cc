// SPDX-License-Identifier: MIT
#include "self_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "test_util.h"

namespace appdata_test {

namespace {

// Runs one of this program's own tests again under strace and turns the log into calls that a test
// can search. traceSelf runs the shell command with its files in a scratch folder and hands the
// log to parseTrace, which joins calls that strace printed in two halves and passes each whole
// line to parseCall. From there splitArgs, descriptorPath and unescape lead from printed text to
// paths. The target crosses into the second process in the environment variable named here, where
// traceTarget reads it.
const char kTargetVariable[] = "APPDATA_TRACE_TARGET";

int octal(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of text strace escaped as C does (\n, \", \\, \x2f, \057).
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    // One or two hex digits: \x2f gives 2 * 16 + 15 = 47, a slash. Without a digit after it, \x
    // falls to the last branch and gives a plain x.
    if (c == 'x' && i + 2 < text.size() + 1 && hex(text[i + 1]) >= 0) {
      int value = hex(text[++i]);
      if (i + 1 < text.size() && hex(text[i + 1]) >= 0) value = value * 16 + hex(text[++i]);
      out += static_cast<char>(value);
    } else if (octal(c) >= 0) {
      int value = octal(c);
      // Three digits at most, as in C: \0571 gives (0 * 8 + 5) * 8 + 7 = 47, a slash, and the 1
      // stays text.
      for (int k = 0; k < 2 && i + 1 < text.size() && octal(text[i + 1]) >= 0; ++k) {
        value = value * 8 + octal(text[++i]);
      }
      out += static_cast<char>(value);
    } else {
      // The two strings pair up by position; a character not in the first, such as a quote, stands
      // for itself.
      const std::string from = "ntrvfab", to = "\n\t\r\v\f\a\b";
      const std::size_t at = from.find(c);
      out += at == std::string::npos ? c : to[at];
    }
  }
  return out;
}

// "3</a/b>" -> "/a/b"; "" for anything else.
std::string descriptorPath(const std::string& arg) {
  std::size_t digits = 0;
  while (digits < arg.size() && arg[digits] >= '0' && arg[digits] <= '9') ++digits;
  if (digits == 0 || digits + 1 >= arg.size() || arg[digits] != '<' || arg.back() != '>') return "";
  // Drops the digits, the '<' and the last '>': 3</a/b> has 7 characters and 1 digit, so 4 are
  // taken from index 2.
  return unescape(arg.substr(digits + 1, arg.size() - digits - 2));
}

// The arguments between the parentheses that open at `open`, split at the
// commas outside quotes and brackets; `close` receives where they end.
std::vector<std::string> splitArgs(const std::string& line, std::size_t open, std::size_t& close) {
  std::vector<std::string> args;
  std::string current;
  int depth = 0;
  bool quoted = false;
  std::size_t i = open + 1;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      current += c;
      // The escaped character goes along with its backslash, so that \" doesn't end the string.
      if (c == '\\' && i + 1 < line.size()) {
        current += line[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == '<' && !current.empty() && current.back() >= '0' && current.back() <= '9') {
      // A descriptor's path (-y): up to its '>', whatever it holds.
      const std::size_t end = line.find('>', i);
      if (end == std::string::npos) break;
      current += line.substr(i, end - i + 1);
      i = end;
      continue;
    } else if (c == ')' || c == ']' || c == '}') {
      // At depth 0 this closes the call itself; `i` stays on it and becomes `close`.
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      args.push_back(current);
      current.clear();
      // Left in, the space would hide the quote or digit that parseCall expects at the front of an
      // argument.
      if (i + 1 < line.size() && line[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  // "()" gives no arguments, but after a comma the last one is kept even when empty.
  if (!current.empty() || !args.empty()) args.push_back(current);
  close = i;
  return args;
}

// Each argument adds one path, perhaps "", so `args` and `paths` keep the same indexes. Text
// without a parenthesis gives a call with only its pid.
TracedCall parseCall(int pid, const std::string& text) {
  TracedCall call;
  call.pid = pid;
  const std::size_t open = text.find('(');
  if (open == std::string::npos) return call;
  call.name = text.substr(0, open);
  std::size_t close = open;
  call.args = splitArgs(text, open, close);
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    const std::string& arg = call.args[i];
    std::string path;
    if (arg.size() >= 2 && arg.front() == '"') {
      const std::size_t end = arg.rfind('"');  // past it, "..." marks a string cut short
      path = unescape(arg.substr(1, end - 1));
      const std::string at = i > 0 ? call.paths[i - 1] : std::string();
      // Only a descriptor serves as the base: openat(3</a>, "b") gives /a/b, while the second name
      // of rename("a", "b") stays "b".
      if (!path.empty() && path[0] != '/' && !at.empty() &&
          !descriptorPath(call.args[i - 1]).empty()) {
        path = at + "/" + path;
      }
    } else {
      path = descriptorPath(arg);
    }
    call.paths.push_back(path);
  }
  // Starting at `close` keeps a " = " inside an argument from passing for the result.
  const std::size_t equals = text.find(" = ", close);
  if (equals != std::string::npos) {
    call.result = text.substr(equals + 3);
    // Base 0 reads hexadecimal addresses too, and reading stops at the first character that
    // doesn't fit: 3</a/b> gives 3, "-1 EIO" gives -1.
    call.returned = std::strtoll(call.result.c_str(), nullptr, 0);
    call.injected = call.result.find("(INJECTED)") != std::string::npos;
    const std::size_t space = call.result.find(' ');
    call.resultPath = descriptorPath(call.result.substr(0, space));
  }
  return call;
}

std::string selfPath() {
  char self[4096];
  // readlink adds no terminating zero, so the string is built from the length it returns.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "";
  return std::string(self, static_cast<std::size_t>(length));
}

}  // namespace

const std::string& TracedCall::path(std::size_t i) const {
  // Static, so that the reference returned for an index out of range outlives the call.
  static const std::string none;
  return i < paths.size() ? paths[i] : none;
}

bool TracedCall::names(const std::string& wanted) const {
  if (resultPath == wanted) return true;
  for (const std::string& p : paths) {
    if (p == wanted) return true;
  }
  return false;
}

std::vector<TracedCall> Trace::of(const std::string& name) const {
  std::vector<TracedCall> found;
  for (const TracedCall& call : calls) {
    if (call.name == name) found.push_back(call);
  }
  return found;
}

std::size_t Trace::count(const std::string& name) const { return of(name).size(); }

std::vector<TracedCall> parseTrace(const std::string& log) {
  std::vector<TracedCall> calls;
  std::map<int, std::string> unfinished;  // pid -> the call's text so far
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    start = end + 1;
    int pid = 0;
    std::size_t at = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9')
      pid = pid * 10 + (line[at++] - '0');
    while (at < line.size() && line[at] == ' ') ++at;
    line.erase(0, at);
    // Lines with --- report signals and those with +++ the end of a process; neither is a call.
    if (line.empty() || line.rfind("---", 0) == 0 || line.rfind("+++", 0) == 0) continue;
    const std::string cut = " <unfinished ...>";
    // strace cuts a call short when another process's call comes in between, so the first half
    // waits here under its pid. One that never resumes is left out of the result.
    if (line.size() >= cut.size() && line.compare(line.size() - cut.size(), cut.size(), cut) == 0) {
      unfinished[pid] = line.substr(0, line.size() - cut.size());
      continue;
    }
    if (line.rfind("<... ", 0) == 0) {
      const std::size_t resumed = line.find(" resumed>");
      if (resumed == std::string::npos) continue;
      // The 9 skips " resumed>". "fsync(3</a>" and ") = 0" become one line again, and the call is
      // listed where it finished, not where it began.
      line = unfinished[pid] + line.substr(resumed + 9);
      unfinished.erase(pid);
    }
    calls.push_back(parseCall(pid, line));
  }
  return calls;
}

// `options` goes in unquoted so that the shell splits it into arguments; a caller must quote what
// needs it there. Sanitizer options already set are kept in front of the added one.
std::string traceSelfCommand(const std::string& test, const std::string& target,
                             const std::string& options, const std::string& traceFile,
                             const std::string& outputFile) {
  // The leak checker of a sanitizer build can't work under ptrace.
  return "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " +
         std::string(kTargetVariable) + "=" + shellQuote(target) + " strace -f -qq -y -o " +
         shellQuote(traceFile) + " " + options + " " + shellQuote(selfPath()) +
         " --gtest_also_run_disabled_tests --gtest_filter=" + shellQuote(test) + " >" +
         shellQuote(outputFile) + " 2>&1";
}

Trace traceSelf(const std::string& test, const std::string& target, const std::string& options) {
  Trace trace;
  if (!haveTool("strace")) {
    trace.whyNot = "strace is not installed";
    return trace;
  }
  TempDir scratch;
  const std::string log = scratch / "trace.txt";
  const std::string output = scratch / "output.txt";
  trace.status = run(traceSelfCommand(test, target, options, log, output));
  trace.output = slurp(output);
  trace.log = exists(log) ? slurp(log) : std::string();
  // A failure that mentions ptrace leaves `ran` false. Any other still counts as a run, with
  // `status` left for the caller to check.
  if (trace.status != 0 && trace.output.find("ptrace") != std::string::npos) {
    trace.whyNot = "strace may not trace here: " + trace.output;
    return trace;
  }
  trace.ran = true;
  trace.calls = parseTrace(trace.log);
  return trace;
}

std::string traceTarget() {
  const char* target = std::getenv(kTargetVariable);
  if (target == nullptr) {
    // ADD_FAILURE doesn't return, as an ASSERT would, so it can stand in a function that gives a
    // value; the test goes on with "".
    ADD_FAILURE() << "run by traceSelf only (" << kTargetVariable << " isn't set)";
    return "";
  }
  return target;
}

}  // namespace appdata_test
