// SPDX-License-Identifier: MIT
// Generated user folders with nasty but legal names: whatever the export says
// it wrote stages and imports back byte for byte, or the export refused,
// naming the file. On the temporary folder and, when it can be mounted, on
// the folding file system of tests/testfs.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "internal.h"
#include "test_mount.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;
using Files = std::vector<std::pair<std::string, std::string>>;

namespace {

// Pieces names are made of: letters of both cases, dots and blanks where they
// are legal, the bytes shells and other systems treat specially, composed and
// decomposed accents, other scripts and emoji.
const char* const kPieces[] = {
    "a",
    "B",
    "slot",
    "Save",
    " ",
    ".",
    "..",
    "...",
    "-",
    "_",
    "#",
    "%",
    "'",
    "\"",
    "\\",
    ":",
    "~",
    "*",
    "?",
    "[x]",
    "{y}",
    "$HOME",
    "&",
    ";",
    "=",
    "+",
    ",",
    "@",
    "!",
    "\xc3\xa9",                  // é composed
    "e\xcc\x81",                 // é decomposed
    "\xc3\x9c",                  // Ü
    "\xe6\x97\xa5\xe6\x9c\xac",  // 日本
    "\xf0\x9f\x8e\xae",          // a game controller
    "\xe2\x84\xaa",              // the Kelvin sign
    "\x7f",                      // DEL: not a control byte to the name rule
};

std::string component(std::mt19937& random) {
  std::string part;
  const int pieces = 1 + static_cast<int>(random() % 6);
  for (int i = 0; i < pieces; ++i) part += kPieces[random() % (sizeof kPieces / sizeof kPieces[0])];
  if (random() % 20 == 0) part += std::string(150 + random() % 80, 'L');  // long, below 255 bytes
  if (part == "." || part == "..") part += "x";
  return part;
}

// Top-level names the receiving app keeps for itself or treats by content;
// they have tests of their own.
bool ownName(const std::string& top) {
  std::string lower;
  for (char c : top) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* prefix :
       {"flight_record", "memory_record", "imgui.ini", "library.txt", "settings.txt"}) {
    if (lower.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

struct Tree {
  Files files;  // name -> content, as generated
};

Tree generate(std::uint32_t seed) {
  std::mt19937 random(seed);
  Tree tree;
  const int count = 1 + static_cast<int>(random() % 12);
  std::vector<std::string> folders = {""};
  for (int i = 0; i < count; ++i) {
    std::string folder = folders[random() % folders.size()];
    if (random() % 3 == 0) {
      std::string deeper = folder + component(random) + "/";
      if (folder.empty() && ownName(deeper)) continue;
      folders.push_back(deeper);
      folder = deeper;
    }
    std::string leaf = component(random);
    if (random() % 4 == 0) leaf += random() % 2 ? ".dat" : ".GCI";
    if (random() % 25 == 0) leaf.insert(leaf.size() / 2, 1, static_cast<char>(1 + random() % 31));
    const std::string name = folder + leaf;
    if (folder.empty() && ownName(leaf)) continue;
    std::string content;
    const std::string lower = name.size() >= 4 ? name.substr(name.size() - 4) : name;
    if (lower == ".GCI" || lower == ".gci") {
      content = "Q7V" + std::string(61 + 8192 * (1 + random() % 2), static_cast<char>(random()));
    } else {
      content.resize(random() % 3000);
      for (char& c : content) c = static_cast<char>(random());
    }
    tree.files.emplace_back(name, content);
  }
  return tree;
}

void roundTrip(const std::string& base, std::uint32_t seed) {
  SCOPED_TRACE("tree " + std::to_string(seed));
  const Tree tree = generate(seed);
  const std::string old = base + "/old-" + std::to_string(seed);
  for (const auto& [name, content] : tree.files) {
    // A name the file system can't take (a folder and a file of one name,
    // or names it folds together) is simply not made; the tree is what is there.
    std::error_code ec;
    fs::create_directories(fs::path(old + "/" + name).parent_path(), ec);
    if (ec) continue;
    std::FILE* file = std::fopen((old + "/" + name).c_str(), "wb");
    if (file == nullptr) continue;
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
  }
  // A name with a line feed or a tab is left out of the move file, and said
  // so; every other name, whatever control bytes it holds, comes back.
  Files expected;
  std::vector<std::string> uncarried;
  for (const auto& entry : snapshot(old)) {
    if (appdata::skipped(entry.first)) continue;
    if (appdata::isCarriedName(entry.first)) {
      expected.push_back(entry);
    } else {
      uncarried.push_back(entry.first);
    }
  }

  const std::string move = base + "/move-" + std::to_string(seed) + ".zip";
  std::int32_t count = -1;
  std::string err;
  appdata::Reason leftOut;
  testing::internal::CaptureStdout();
  const bool exported = appdata::writeMoveArchive(old, "jp", move, &count, leftOut, err);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(exported) << err;
  EXPECT_EQ(count, static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(leftOut.empty(), uncarried.empty()) << leftOut.text();
  for (const std::string& name : uncarried) {
    EXPECT_NE(leftOut.text().find(appdata::readableName(name)), std::string::npos)
        << leftOut.text();
  }

  const appdata::Places p = placesBelow(base + "/to-" + std::to_string(seed));
  put(p.stateDir + "/backup-before-0.7.0.txt", "made earlier");
  appdata::Staged staged;
  ASSERT_TRUE(appdata::stageImport(p, move, staged, err)) << err;
  EXPECT_EQ(staged.fileCount, count);
  ASSERT_TRUE(appdata::requestImport(p, staged, true, err)) << err;
  testing::internal::CaptureStdout();
  const std::string said = appdata::atStart(p);
  testing::internal::GetCapturedStdout();
  if (expected.empty()) {
    EXPECT_EQ(said, "The move found nothing to bring in. Nothing was changed.");
  } else {
    EXPECT_EQ(said.rfind("Moved your Quillory (JP) saves and settings here (" +
                             std::to_string(count) + " files",
                         0),
              0u)
        << said;
  }
  EXPECT_EQ(snapshot(p.userDir), expected);
}

TEST(RoundTripProperty, GeneratedFoldersComeBackByteForByte) {
  TempDir dir;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) roundTrip(dir.path(), seed);
}

TEST(RoundTripProperty, GeneratedFoldersComeBackOnAFoldingFileSystem) {
  TempDir dir;
  TestMount mount(dir.path(), kFolding);
  if (!mount.unavailable().empty()) GTEST_SKIP() << mount.unavailable();
  for (std::uint32_t seed = 101; seed <= 112; ++seed) roundTrip(mount.root(), seed);
}

}  // namespace
