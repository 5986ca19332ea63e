// SPDX-License-Identifier: MIT
// Small helpers for the tests: a temporary folder per test, whole-file I/O,
// and running a shell command.
#ifndef APPDATA_SRC_TEST_UTIL_H_
#define APPDATA_SRC_TEST_UTIL_H_

#include <appdata/appdata.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_places.h"

namespace appdata_test {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A test with its own temporary folder and a set of places inside it.
class WithTempDir : public ::testing::Test {
 protected:
  TempDir tmp;
  // placesBelow(tmp): tmp/Saves, tmp/Backups, tmp/State, tmp/Staging, tmp/release.txt
  appdata::Places places() const { return placesBelow(tmp.path()); }
};

// Writes `content` to `path`, making its folders. Fails the test on error.
void put(const std::string& path, const std::string& content);
// The whole file, or "<missing>" when it can't be read.
std::string slurp(const std::string& path);
bool exists(const std::string& path);
// Every regular file below `root`: relative name -> content, sorted. The
// library's lock file ("lock" in a folder "State") and its record of a staged
// move (".quillory-staged.txt") are left out.
std::vector<std::pair<std::string, std::string>> snapshot(const std::string& root);

// Puts `content` at `name` in the staging folder as staging leaves a staged
// file: the folder marked as staging's, and the file's size and SHA-256 in
// the record beside it (a line it had for that name replaced).
void stageByHand(const std::string& stagingDir, const std::string& name,
                 const std::string& content);

// The entry names of a zip in its order, and one entry's content, read back
// through the library; a failure to read fails the test.
std::vector<std::string> entryNames(const std::string& zip);
std::string entryText(const std::string& zip, const std::string& name);

// Runs `command` through /bin/sh; returns its exit status (-1 if it couldn't run).
int run(const std::string& command, std::string* output = nullptr);
// True when `tool` is on PATH.
bool haveTool(const std::string& tool);
// Quotes `text` for the shell.
std::string shellQuote(const std::string& text);

// Unreadable folders that stay unreadable when the tests run as root: as root
// the work runs as user nobody (uid 65534), to whom `root` is handed over;
// otherwise as the user running the tests.
//
// Hands every file below `root` (and `root` itself) to the user the work runs as.
void handOver(const std::string& root);
// Makes the folder or file `path` unreadable to the work: owned by root, mode
// 0700, or mode 0 when the tests don't run as root.
void lockAway(const std::string& path);
// Runs `work` in a forked child as that user and returns the text it returned
// ("<child failed>" when it died or couldn't drop its privileges).
std::string asUnprivileged(const std::function<std::string()>& work);

// What `work` printed on standard output (the library's log lines).
template <typename Work>
std::string stdoutOf(Work work) {
  testing::internal::CaptureStdout();
  work();
  return testing::internal::GetCapturedStdout();
}

// A memory card file that the content check accepts.
inline std::string card(char fill) { return "Q7V" + std::string(61 + 8192, fill); }

// Little-endian helpers for building zip fixtures byte by byte.
void le16(std::string& out, std::uint32_t v);
void le32(std::string& out, std::uint32_t v);

}  // namespace appdata_test

#endif  // APPDATA_SRC_TEST_UTIL_H_
