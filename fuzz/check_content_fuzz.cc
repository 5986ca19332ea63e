// SPDX-License-Identifier: MIT
// checkContent on arbitrary names and contents: it judges, never fails hard
// and never changes the file it looks at.
#include <appdata/appdata.h>

#include <cstdint>
#include <string>

#include "fuzz_sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& root = appdata_fuzz::sandboxRoot("content");
  // The first byte picks a name the check knows; with a NUL in the input the
  // bytes before it are the name instead.
  static const char* const kNames[] = {
      "settings.txt", "card.gci",    "CARD.GCI", "sub/settings.txt",
      "Settings.txt", "library.txt", ".gci",     "a.GcI"};
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string name, content;
  const auto nul = input.find('\0');
  if (nul != std::string::npos) {
    name = input.substr(0, nul);
    content = input.substr(nul + 1);
  } else if (!input.empty()) {
    name = kNames[static_cast<unsigned char>(input[0]) % (sizeof kNames / sizeof kNames[0])];
    content = input.substr(1);
  }
  const std::string path = root + "/file";
  appdata_fuzz::writeString(path, content);
  const std::string verdict = appdata::checkContent(name, path);
  std::string after;
  {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) appdata_fuzz::violated("checkContent removed the file");
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) after.append(buffer, got);
    std::fclose(file);
  }
  if (after != content) appdata_fuzz::violated("checkContent changed the file");
  // Every verdict is one of the known reasons (the name comes back as given).
  const bool known = verdict.empty() || verdict == name + " isn't a whole memory card file" ||
                     verdict == name + " isn't a Vantrel save" ||
                     verdict == "settings.txt can't be read" ||
                     verdict == "settings.txt has a line that isn't a setting";
  if (!known) appdata_fuzz::violated("checkContent gave a reason of its own");
  (void)appdata::checkContent(name, root + "/missing");
  return 0;
}
