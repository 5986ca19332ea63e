// SPDX-License-Identifier: MIT
#include "output.h"

#include <cstdio>

namespace cli {

std::string gProgram = "appdata";

int usageError(const std::string& message, const char* command) {
  std::fprintf(stderr, "%s: %s\n", gProgram.c_str(), message.c_str());
  if (command != nullptr) {
    std::fprintf(stderr, "Try '%s %s --help'.\n", gProgram.c_str(), command);
  } else {
    std::fprintf(stderr, "Try '%s --help'.\n", gProgram.c_str());
  }
  return kUsage;
}

void say(const std::string& sentence) { std::printf("%s\n", sentence.c_str()); }

// Null sends sayFailed to standard error. The string belongs to whoever sets the pointer and must
// outlive its use here.
std::string* gFailedLines = nullptr;

void sayFailed(const std::string& sentence) {
  if (gFailedLines != nullptr) {
    gFailedLines->append(sentence).append("\n");
    return;
  }
  // What was said before it comes before it, also when both go to one file.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", sentence.c_str());
}

// Unlike sayFailed, this writes to standard error even while gFailedLines is set, and it doesn't
// flush standard output first.
void complain(const std::string& sentence) {
  std::fprintf(stderr, "%s: %s\n", gProgram.c_str(), sentence.c_str());
}

// Only exactly 1 takes `one`, so a count of 0 reads "0 files".
std::string plural(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace cli
