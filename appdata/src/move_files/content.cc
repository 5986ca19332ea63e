// SPDX-License-Identifier: MIT
#include "move_files/content.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/text.h"
#include "outcomes/outcome.h"

namespace fs = std::filesystem;

namespace appdata {

// Judges a file by its name and returns the first fault found, or an empty Reason. Card names,
// matched in any case, are tested for size and then for their opening bytes; the settings name is
// matched exactly and its text read line by line. Any other name passes without the file being
// opened. Nothing is written.
Reason contentFault(const std::string& name, const std::string& path) {
  if (endsWith(asciiLower(name), ".gci")) {
    // Nothing, or a folder, is no card; a file that is there but can't be
    // read is said so, not judged by what wasn't read.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    const int error = ec.value();
    if (ec && error != ENOENT && error != ENOTDIR && error != EISDIR) {
      return because(ReasonCode::fileUnreadable, {name, error});
    }
    // Size must be 64 + n * 8192 with n from 0: 64 and 8256 pass, 65 leaves a remainder of 1.
    if (ec || size < 64 || (size - 64) % 8192 != 0) {
      return because(ReasonCode::contentNotWholeCard, {name});
    }
    unsigned char head[4] = {0, 0, 0, 0};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return because(ReasonCode::fileUnreadable, {name, errno});
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    // Saved before fclose, which may overwrite errno.
    const int readError = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (got != sizeof head && readError != 0) {
      return because(ReasonCode::fileUnreadable, {name, readError});
    }
    // The fourth byte is free.
    if (head[0] == 'Q' && head[1] == '7' && head[2] == 'V') return Reason();
    return because(ReasonCode::contentNotASave, {name});
  }

  if (name == names::kSettings) {
    std::string text;
    const Read read = readWhole(path, text);
    if (read == Read::failed) return because(ReasonCode::fileUnreadable, {name, errno});
    if (read != Read::whole) return because(ReasonCode::contentSettingsUnreadable);
    std::size_t start = 0;
    while (true) {
      const std::size_t lineEnd = text.find('\n', start);
      std::string line =
          text.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      const std::size_t equals = line.find('=');
      // Only trailing blanks and CRs were trimmed, so "  # note" fails: its first character is a
      // blank and it has no '='. "=3" fails with equals at 0.
      const bool fine =
          line.empty() || line[0] == '#' || (equals != std::string::npos && equals > 0);
      if (!fine) return because(ReasonCode::contentSettingsLine);
      if (lineEnd == std::string::npos) break;
      // After a final newline start equals text.size(); substr then gives an empty line, which
      // passes.
      start = lineEnd + 1;
    }
  }
  return Reason();
}

std::string checkContent(const std::string& name, const std::string& path) {
  return contentFault(name, path).text();
}

}  // namespace appdata
