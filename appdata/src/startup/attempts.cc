// SPDX-License-Identifier: MIT
#include "startup/attempts.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/paths.h"
#include "foundations/state_files.h"
#include "startup/common.h"

namespace appdata {
namespace {

using Counts = std::vector<std::pair<std::string, int>>;

// The counts as the file holds them: its header line, then "STEP N" lines.
// False when the file is there but isn't ours or can't be read: it is then
// neither trusted nor written over.
bool readCounts(const Places& places, Counts& counts) {
  counts.clear();
  const StateFile there = lookAtStateFile(places, names::kAttempts);
  // No file yet counts as a good read of no counts, so the first countAttempt can go on to create
  // it.
  if (there == StateFile::absent) return true;
  std::string text;
  if (there != StateFile::ours ||
      readWhole(inState(places, names::kAttempts), text) != Read::whole) {
    return false;
  }
  bool header = true;
  forEachLine(text, [&](const std::string& line) {
    if (header) {
      header = false;
      return;
    }
    const std::size_t blank = line.rfind(' ');
    // Takes one to three characters after the last blank: "import 3" passes (blank at 6, size 8),
    // "import 1234" doesn't (6 + 4 < 11). That keeps std::stoi below from overflowing. The empty
    // piece after the last line feed has no blank and is dropped here too.
    if (blank == std::string::npos || blank + 1 == line.size() || blank + 4 < line.size()) return;
    const std::string number = line.substr(blank + 1);
    if (number.find_first_not_of("0123456789") != std::string::npos) return;
    counts.emplace_back(line.substr(0, blank), std::stoi(number));
  });
  return true;
}

bool writeCounts(const Places& places, const Counts& counts) {
  const std::string path = inState(places, names::kAttempts);
  // No counts means no file, rather than one with only its header.
  if (counts.empty()) {
    removeQuietly(path);
    return true;
  }
  std::string text = std::string(names::kAttemptsHeader) + "\n";
  for (const auto& count : counts) text += count.first + " " + std::to_string(count.second) + "\n";
  return writeText(path, text);
}

}  // namespace

int attemptsAt(const Places& places, std::string_view step) {
  Counts counts;
  // The result can be ignored: a failed read leaves `counts` empty, so the answer is 0.
  readCounts(places, counts);
  for (const auto& count : counts) {
    if (count.first == step) return count.second;
  }
  return 0;
}

int countAttempt(const Places& places, std::string_view step) {
  Counts counts;
  if (!readCounts(places, counts)) return 0;
  int now = 0;
  for (auto& count : counts) {
    if (count.first == step) now = ++count.second;
  }
  // A matching line was raised to at least 1, so 0 here means that `step` has no line yet.
  if (now == 0) counts.emplace_back(std::string(step), now = 1);
  if (!writeCounts(places, counts)) {
    std::printf("[appdata] the starts in %s can't be counted\n", std::string(step).c_str());
    // The count still on disk: with 2 there, `now` is 3 and 2 is returned. atStart tells by a
    // result no higher than attemptsAt gave before that the start wasn't counted.
    return now - 1;
  }
  return now;
}

void clearAttempts(const Places& places, std::string_view step) {
  Counts counts;
  if (!readCounts(places, counts)) return;
  const std::size_t before = counts.size();
  for (auto it = counts.begin(); it != counts.end();) {
    // erase returns the entry after the removed one, so the loop goes on from there and repeated
    // lines of one step all go.
    it = it->first == step ? counts.erase(it) : it + 1;
  }
  if (counts.size() != before) writeCounts(places, counts);
}

}  // namespace appdata
