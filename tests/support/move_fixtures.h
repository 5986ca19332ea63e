// SPDX-License-Identifier: MIT
// Move files built by hand for the move-file tests (the writer, the content
// checks, staging, requests): a list's lines, memory cards, and a fixture
// that makes a move file of exactly the entries a case names.
#ifndef APPDATA_TESTS_SUPPORT_MOVE_FIXTURES_H_
#define APPDATA_TESTS_SUPPORT_MOVE_FIXTURES_H_

#include <appdata/appdata.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

namespace appdata_test {

using Files = std::vector<std::pair<std::string, std::string>>;

inline std::string digestOf(const std::string& content) {
  return appdata::sha256Bytes(content.data(), content.size());
}

// The list's line for a file of this content.
inline std::string fileLine(const std::string& content, const std::string& name) {
  return digestOf(content) + " " + std::to_string(content.size()) + " " + name + "\n";
}

// The list's first two lines.
inline std::string header(const std::string& code) {
  return "quillory-move 1\nfrom " + code + "\n";
}

// A memory card file of `blocks` blocks after its header.
inline std::string memoryCard(std::size_t blocks, const std::string& head = "Q7VE") {
  std::string card = head;
  card.resize(64 + blocks * 8192, '\x5a');
  return card;
}

// Every file below `root` except those under `leaveOut` + "/".
inline Files snapshotWithout(const std::string& root, const std::string& leaveOut) {
  Files kept;
  for (auto& file : snapshot(root)) {
    if (file.first.rfind(leaveOut + "/", 0) != 0) kept.push_back(file);
  }
  return kept;
}

class MoveFiles : public WithTempDir {
 protected:
  std::string move = tmp / "move.zip";

  // A move file made of content entries, in the order given; no manifest is
  // added for the caller.
  void makeZip(const std::string& path, const Files& entries) {
    std::string err;
    ASSERT_TRUE(appdata::writeZip(path, {}, entries, err)) << err;
  }

  void makeMove(const std::string& manifest, const Files& saves) {
    Files entries{{"quillory-move.txt", manifest}};
    for (const auto& [name, content] : saves) entries.emplace_back("Saves/" + name, content);
    makeZip(move, entries);
  }

  // Leaves the staging folder as a staging that filled `staged` leaves it, so
  // that a request may be made for a record built by hand.
  void stagedAs(const appdata::Places& p, const appdata::Staged& staged) {
    std::string record =
        "from " + staged.code + "\nfiles " + std::to_string(staged.fileCount) + "\n";
    for (const auto& name : staged.conflicts) record += "C " + name + "\n";
    put(p.stagingDir + "/.quillory-staged.txt", record);
    put(p.stagingDir + "/.quillory-staging", "");
  }

  // Stages `zip` expecting a refusal with `reason`; also proves that the
  // staging folder is gone and nothing else under the test folder changed.
  void expectRefused(const std::string& zip, const std::string& reason) {
    const auto p = places();
    put(p.stagingDir + "/leftover", "from an earlier staging");
    put(p.stagingDir + "/.quillory-staging", "");
    put(p.userDir + "/a", "mine");
    put(p.userDir + "/settings.txt", "volume=1\n");
    const auto before = snapshotWithout(tmp.path(), "Staging");
    appdata::Staged staged;
    std::string err;
    EXPECT_FALSE(appdata::stageImport(p, zip, staged, err));
    EXPECT_EQ(err, reason);
    EXPECT_FALSE(exists(p.stagingDir));
    EXPECT_EQ(snapshotWithout(tmp.path(), "Staging"), before);
    // As data: refused, nothing changed, with that reason.
    put(p.stagingDir + "/leftover", "from an earlier staging");
    put(p.stagingDir + "/.quillory-staging", "");
    appdata::Outcome outcome;
    EXPECT_FALSE(appdata::stageImport(p, zip, staged, outcome));
    EXPECT_EQ(outcome.kind, appdata::Kind::refused);
    EXPECT_EQ(outcome.changed, appdata::Changed::nothing);
    EXPECT_EQ(outcome.sentence(), reason);
    EXPECT_FALSE(exists(p.stagingDir));
  }
};

}  // namespace appdata_test

#endif  // APPDATA_TESTS_SUPPORT_MOVE_FIXTURES_H_
