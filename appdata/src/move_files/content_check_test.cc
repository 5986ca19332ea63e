// SPDX-License-Identifier: MIT
// The content checks: memory cards and settings judged by what their names
// promise.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "move_fixtures.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace appdata_test;

namespace {

// Runs a table of names and contents through checkContent and compares the exact message, where an
// empty one means accepted. Each row is written to disk, judged, then read back to show that
// judging left it alone. Paths that hold no regular file can't be rows, so they follow the loop as
// separate checks.
TEST_F(MoveFiles, ContentChecksJudgeMemoryCardsAndSettings) {
  struct Case {
    const char* what;
    std::string name;
    std::string content;
    std::string problem;
  };
  // 3 + 60 = 63 bytes, one short of the smallest card. The opening bytes are right, so only the
  // size can be at fault.
  const std::string header63 = std::string("Q7V") + std::string(60, '\0');
  // Rows sit close to the edges of each rule. Dropping the first byte of a one-block card leaves
  // 8255 bytes and also loses the 'Q', yet the size message is expected because size is judged
  // first. The "GALE" row has a whole size, so it gets as far as the opening bytes. The last rows
  // hold text that would fail as settings, under names that aren't exactly the settings name.
  const Case cases[] = {
      {"card of header only", "card.gci", memoryCard(0), ""},
      {"card of one block", "card.gci", memoryCard(1), ""},
      {"card of two blocks", "saves/card.gci", memoryCard(2), ""},
      {"card with any fourth byte", "card.gci", memoryCard(1, std::string("Q7V\xff", 4)), ""},
      {"63 bytes", "card.gci", header63, "card.gci isn't a whole memory card file"},
      {"65 bytes", "card.gci", memoryCard(0) + "x", "card.gci isn't a whole memory card file"},
      {"block short by one", "card.gci", memoryCard(1).substr(1),
       "card.gci isn't a whole memory card file"},
      {"block long by one", "card.gci", memoryCard(1) + "x",
       "card.gci isn't a whole memory card file"},
      {"empty card", "card.gci", "", "card.gci isn't a whole memory card file"},
      {"other game", "card.gci", memoryCard(1, "GALE"), "card.gci isn't a Vantrel save"},
      {"third byte differs", "card.gci", memoryCard(1, "Q7W"), "card.gci isn't a Vantrel save"},
      {"upper-case suffix keeps its case", "Saves/CARD.GCI", memoryCard(1, "XXXX"),
       "Saves/CARD.GCI isn't a Vantrel save"},
      {"mixed-case suffix", "Card.Gci", memoryCard(0) + "x",
       "Card.Gci isn't a whole memory card file"},
      {"suffix alone", ".gci", memoryCard(0, "nope"), ".gci isn't a Vantrel save"},
      {"not quite the suffix", "card.gcix", "anything", ""},
      {"settings: key and value", "settings.txt", "volume=3\nname=Ann Lee\n", ""},
      {"settings: empty value", "settings.txt", "volume=\n", ""},
      {"settings: comment", "settings.txt", "# comment\n", ""},
      {"settings: blanks before key", "settings.txt", "   volume=3\n", ""},
      {"settings: trailing blanks and CRs", "settings.txt", "volume=3 \r\r \n", ""},
      {"settings: only blanks and CRs", "settings.txt", " \r \r\n\n", ""},
      {"settings: empty file", "settings.txt", "", ""},
      {"settings: blank line between", "settings.txt", "a=1\n\nb=2", ""},
      {"settings: starts with =", "settings.txt", "a=1\n=3\n",
       "settings.txt has a line that isn't a setting"},
      {"settings: blanks before #", "settings.txt", "  # note\n",
       "settings.txt has a line that isn't a setting"},
      {"settings: a single tab", "settings.txt", "\t\n",
       "settings.txt has a line that isn't a setting"},
      {"settings: last line without =", "settings.txt", "a=1\nlast",
       "settings.txt has a line that isn't a setting"},
      {"settings: word only", "settings.txt", "volume\n",
       "settings.txt has a line that isn't a setting"},
      {"settings in a sub-folder", "saves/settings.txt", "not a setting\n", ""},
      {"settings in capitals", "Settings.txt", "not a setting\n", ""},
      {"other file", "library.txt", "=\n\t\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row uses this one path, so the verdict can depend only on the name passed in, and
    // "saves/card.gci" needs no folder on disk.
    const std::string path = tmp / "file";
    put(path, c.content);
    EXPECT_EQ(appdata::checkContent(c.name, path), c.problem);
    EXPECT_EQ(slurp(path), c.content);  // judged, never changed
  }
  // A missing card is reported as not whole rather than unreadable, since ENOENT is among the
  // errors let through to the size verdict.
  EXPECT_EQ(appdata::checkContent("card.gci", tmp / "missing"),
            "card.gci isn't a whole memory card file");
  // Settings have no such exception: a missing file is a failed read.
  EXPECT_EQ(appdata::checkContent("settings.txt", tmp / "missing"), "settings.txt can't be read");
  // A folder has no file size to judge, so it gets the same answer as a missing card.
  fs::create_directories(tmp / "folder.gci");
  EXPECT_EQ(appdata::checkContent("folder.gci", tmp / "folder.gci"),
            "folder.gci isn't a whole memory card file");
}

}  // namespace
