// SPDX-License-Identifier: MIT
// rollForward on an arbitrary journal. Every path the journal names is first
// rewritten into a sandbox, so whatever the text says, nothing outside it can
// be touched; the journal itself must never crash, hang or leak.
#include <appdata/appdata.h>

#include <cstdint>
#include <string>

#include "fuzz_sandbox.h"
#include "internal.h"
#include "test_places.h"

namespace {

// Maps any path to one below `into`: empty, "." and ".." components dropped,
// so nothing can climb out.
std::string intoSandbox(const std::string& into, const std::string& path) {
  std::string out = into;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") out += "/" + part;
    start = end + 1;
  }
  return out;
}

std::string rewrite(const std::string& journal, const std::string& into) {
  std::string out;
  std::size_t start = 0;
  while (start < journal.size()) {
    std::size_t end = journal.find('\n', start);
    const bool lineEnd = end != std::string::npos;
    if (!lineEnd) end = journal.size();
    std::string line = journal.substr(start, end - start);
    const bool move = line.compare(0, 2, "M ") == 0;
    const bool text = line.compare(0, 2, "K ") == 0;
    if (move || text) {
      const std::size_t tab = line.find('\t', 2);
      const std::string first =
          line.substr(2, tab == std::string::npos ? std::string::npos : tab - 2);
      std::string rest = tab == std::string::npos ? std::string() : line.substr(tab + 1);
      if (move) rest = intoSandbox(into, rest);
      line = line.substr(0, 2) + intoSandbox(into, first) +
             (tab == std::string::npos ? "" : "\t" + rest);
    }
    out += line;
    if (lineEnd) out += "\n";
    start = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& sandbox = appdata_fuzz::sandboxRoot("journal");
  const std::string root = sandbox + "/root";
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::filesystem::create_directories(root + "/State", ec);
  std::filesystem::create_directories(root + "/Staging/sub", ec);
  std::filesystem::create_directories(root + "/Saves", ec);
  appdata_fuzz::writeString(root + "/Staging/a.gci", "staged a");
  appdata_fuzz::writeString(root + "/Staging/sub/b.txt", "staged b");
  appdata_fuzz::writeString(root + "/Saves/a.gci", "mine");
  const appdata::Places places = appdata_test::placesBelow(root);

  // Paths like "/x/Staging/a.gci" map to "<root>/x/Staging/a.gci"; the seeds
  // use "/Staging/..." and "/Saves/..." so that moves find real files.
  const std::string journal = rewrite(std::string(reinterpret_cast<const char*>(data), size), root);
  appdata_fuzz::writeString(places.stateDir + "/journal.txt", journal);
  std::string err;
  const bool done = appdata::rollForward(places, err);
  // A second pass must always be harmless.
  std::string again;
  (void)appdata::rollForward(places, again);
  (void)done;
  const std::string outside = appdata_fuzz::listing(sandbox);
  std::size_t start = 0;
  while (start < outside.size()) {
    const std::size_t end = outside.find('\n', start);
    const std::string line = outside.substr(start, end - start);
    if (line.compare(0, root.size(), root) != 0)
      appdata_fuzz::violated("the journal touched a path outside");
    start = end + 1;
  }
  return 0;
}
