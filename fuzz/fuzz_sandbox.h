// SPDX-License-Identifier: MIT
// A private scratch folder for one fuzzing process, and small file helpers.
// Every target works only inside it, so a fault that writes through a hostile
// name lands in a place the target can see and refuse.
#ifndef APPDATA_FUZZ_FUZZ_SANDBOX_H_
#define APPDATA_FUZZ_FUZZ_SANDBOX_H_

#include <appdata/appdata.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace appdata_fuzz {

// <tmp>/appdata-fuzz-<name>-<pid>; made once, removed at exit.
inline const std::string& sandboxRoot(const char* name) {
  static const std::string root = [name] {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty()) base = "/tmp";
    std::string dir = base + "/appdata-fuzz-" + name + "-" + std::to_string(getpid());
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    static std::string removeAtExit;
    removeAtExit = dir;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    return dir;
  }();
  return root;
}

inline void writeBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
}

inline void writeString(const std::string& path, const std::string& text) {
  writeBytes(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Names of every entry below `root`, one per line, sorted: a cheap picture of
// a folder to compare before and after an operation.
inline std::string listing(const std::string& root) {
  std::string out;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(root, ec), end;
  std::vector<std::string> names;
  while (!ec && it != end) {
    names.push_back(it->path().string());
    it.increment(ec);
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) out += n + "\n";
  return out;
}

// Stops the run loudly: libFuzzer records the input that got here.
[[noreturn]] inline void violated(const char* what) {
  std::fprintf(stderr, "appdata fuzz invariant violated: %s\n", what);
  std::abort();
}

}  // namespace appdata_fuzz

#endif  // APPDATA_FUZZ_FUZZ_SANDBOX_H_
