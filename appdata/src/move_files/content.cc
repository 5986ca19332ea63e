// SPDX-License-Identifier: MIT
#include "move_files/content.h"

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

Reason contentFault(const std::string& name, const std::string& path) {
  if (endsWith(asciiLower(name), ".gci")) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size < 64 || (size - 64) % 8192 != 0)
      return because(ReasonCode::contentNotWholeCard, {name});
    unsigned char head[4] = {0, 0, 0, 0};
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
      const std::size_t got = std::fread(head, 1, sizeof head, file);
      (void)got;  // a short read leaves zeros, which fail the test below
      std::fclose(file);
    }
    if (head[0] == 'Q' && head[1] == '7' && head[2] == 'V') return Reason();
    return because(ReasonCode::contentNotASave, {name});
  }

  if (name == names::kSettings) {
    std::string text;
    if (!readText(path, text)) return because(ReasonCode::contentSettingsUnreadable);
    std::size_t start = 0;
    while (true) {
      const std::size_t lineEnd = text.find('\n', start);
      std::string line =
          text.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      const std::size_t equals = line.find('=');
      const bool fine =
          line.empty() || line[0] == '#' || (equals != std::string::npos && equals > 0);
      if (!fine) return because(ReasonCode::contentSettingsLine);
      if (lineEnd == std::string::npos) break;
      start = lineEnd + 1;
    }
  }
  return Reason();
}

std::string checkContent(const std::string& name, const std::string& path) {
  return contentFault(name, path).text();
}

}  // namespace appdata
