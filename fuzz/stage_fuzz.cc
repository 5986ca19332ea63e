// SPDX-License-Identifier: MIT
// Arbitrary bytes as a picked move file, staged into a sandbox: staging may
// refuse, but it never touches the user folder and never writes anywhere but
// the staging folder (and the folders' lock in the state folder), whatever
// the names inside say.
#include <appdata/appdata.h>

#include <cstdint>
#include <string>

#include "fuzz_sandbox.h"
#include "test_places.h"

namespace {

// Everything except the staging folder's own entries.
std::string outsideStaging(const std::string& root, const std::string& staging) {
  std::string kept;
  const std::string all = appdata_fuzz::listing(root);
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\n', start);
    const std::string line = all.substr(start, end - start);
    if (line != staging && line.compare(0, staging.size() + 1, staging + "/") != 0)
      kept += line + "\n";
    start = end + 1;
  }
  return kept;
}

std::string userDigests(const std::string& userDir) {
  std::string out;
  for (const auto& name : appdata::listUserFiles(userDir))
    out += name + " " + appdata::sha256File(userDir + "/" + name) + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Deep enough that a climb of a few steps still lands inside the sandbox.
  const std::string& sandbox = appdata_fuzz::sandboxRoot("stage");
  const std::string root = sandbox + "/a/b/c";
  static const bool made = [&] {
    std::error_code ec;
    std::filesystem::create_directories(root + "/Saves/sub", ec);
    appdata_fuzz::writeString(root + "/Saves/settings.txt", "volume=3\n");
    appdata_fuzz::writeString(root + "/Saves/library.txt", "/discs/game.iso\n");
    appdata_fuzz::writeString(root + "/Saves/sub/card.gci", std::string(64, 'Q'));
    // Staging takes the folders' lock in the state folder; make that file
    // once here, so that every run compares against a sandbox that has it.
    appdata::dropStaging(appdata_test::placesBelow(root));
    return true;
  }();
  (void)made;
  const appdata::Places places = appdata_test::placesBelow(root);
  const std::string moveFile = root + "/move.zip";
  appdata_fuzz::writeBytes(moveFile, data, size);

  const std::string before = outsideStaging(sandbox, places.stagingDir);
  const std::string userBefore = userDigests(places.userDir);
  appdata::Staged staged;
  std::string err;
  const bool ok = appdata::stageImport(places, moveFile, staged, err);
  if (outsideStaging(sandbox, places.stagingDir) != before)
    appdata_fuzz::violated("staging wrote outside the staging folder");
  if (userDigests(places.userDir) != userBefore)
    appdata_fuzz::violated("staging changed the user folder");
  if (!ok) {
    if (err.empty()) appdata_fuzz::violated("staging failed without a reason");
    std::error_code ec;
    if (std::filesystem::exists(places.stagingDir, ec))
      appdata_fuzz::violated("a failed staging left its folder behind");
  } else if (staged.code != "jp" && staged.code != "eu" && staged.code != "us") {
    appdata_fuzz::violated("staging accepted an unknown release");
  }
  appdata::dropStaging(places);
  return 0;
}
