// SPDX-License-Identifier: MIT
// Tracing a test's own work: one of this program's disabled tests run again
// under strace, and the trace it leaves read back as calls.
//
// A test that wants to see the system calls of some work puts the work in a
// disabled test (TEST(Suite, DISABLED_WorkForTrace)) that reads its folder
// from traceTarget(), then runs it with traceSelf and looks at the calls.
#ifndef APPDATA_TESTS_SUPPORT_SELF_TRACE_H_
#define APPDATA_TESTS_SUPPORT_SELF_TRACE_H_

#include <cstddef>
#include <string>
#include <vector>

namespace appdata_test {

// One system call as strace -f -y printed it.
struct TracedCall {
  int pid = 0;
  std::string name;               // "openat", "fsync", "rename", ...
  std::vector<std::string> args;  // each argument as printed
  // Per argument, the path it names, or "": a quoted string (taken from the
  // descriptor before it when relative, as openat's), or a descriptor's path.
  std::vector<std::string> paths;
  std::string result;      // what follows " = ": "0", "3</a/b>", "-1 EIO (...)"
  long long returned = 0;  // the number the call returned
  std::string resultPath;  // the path of a descriptor it returned
  bool injected = false;   // strace injected its error or signal

  // The path of argument `i`, or "".
  const std::string& path(std::size_t i) const;
  bool failed() const { return returned < 0; }
  // True when an argument, or the descriptor returned, names `path`.
  bool names(const std::string& path) const;
};

// A run of a disabled test under strace.
struct Trace {
  bool ran = false;    // false when strace is missing or may not trace here: skip
  std::string whyNot;  // why it didn't run
  int status = -1;     // the traced program's exit status (0: the test passed)
  std::string output;  // what the program and strace printed
  std::string log;     // the trace as strace wrote it
  std::vector<TracedCall> calls;

  // The calls named `name`, in order.
  std::vector<TracedCall> of(const std::string& name) const;
  std::size_t count(const std::string& name) const;
};

// Runs the disabled test `test` ("Suite.DISABLED_Name") of this program again
// under `strace -f -qq -y` with `options` ("-e trace=fsync,rename", an
// injection, -P ...), with `target` in the environment for traceTarget().
Trace traceSelf(const std::string& test, const std::string& target, const std::string& options);

// The shell command that traceSelf runs, writing the trace to `traceFile`
// and the program's output to `outputFile`, for a caller that runs it itself
// (in the background, say).
std::string traceSelfCommand(const std::string& test, const std::string& target,
                             const std::string& options, const std::string& traceFile,
                             const std::string& outputFile);

// The calls in a trace file's text (strace -f, with or without -y).
std::vector<TracedCall> parseTrace(const std::string& log);

// In the traced disabled test: the target traceSelf was given. Fails the
// test, and gives "", when the test wasn't started by traceSelf.
std::string traceTarget();

}  // namespace appdata_test

#endif  // APPDATA_TESTS_SUPPORT_SELF_TRACE_H_
