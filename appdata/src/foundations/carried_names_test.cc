// SPDX-License-Identifier: MIT
// Which names can be carried, and how they are shown.
#include "foundations/carried_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(CarriedNames, OneSpellingPerPlaceAndNothingThatClimbs) {
  using appdata::NameFault;
  struct Case {
    std::string name;
    NameFault fault;
  };
  const Case cases[] = {
      // Ordinary names, also those that merely hold dots.
      {"settings.txt", NameFault::none},
      {"saves/slot1.dat", NameFault::none},
      {"save..bak", NameFault::none},
      {"Save 1..2.dat", NameFault::none},
      {"...", NameFault::none},
      {"..x/y..", NameFault::none},
      {".hidden/.x", NameFault::none},
      {"a\\..\\b", NameFault::none},
      {"\xc3\xa9t\xc3\xa9/Caf\x65\xcc\x81.txt", NameFault::none},
      {"del\x7f", NameFault::none},
      // Names that climb or start at the top.
      {"..", NameFault::leavesFolder},
      {"../x", NameFault::leavesFolder},
      {"a/../b", NameFault::leavesFolder},
      {"a/..", NameFault::leavesFolder},
      {"/abs", NameFault::leavesFolder},
      {"/", NameFault::leavesFolder},
      {"", NameFault::leavesFolder},
      {"./../x", NameFault::leavesFolder},
      // Other spellings of a place, which would slip past every rule that compares names.
      {"./settings.txt", NameFault::notUsable},
      {"saves//slot1.dat", NameFault::notUsable},
      {"a/./b", NameFault::notUsable},
      {".", NameFault::notUsable},
      {"saves/", NameFault::notUsable},
      {"saves/.", NameFault::notUsable},
      // The bytes a line can't hold: a line feed ends it, a tab ends a
      // journal's first field, and a NUL ends the name at every system call.
      {"a\nb", NameFault::notUsable},
      {"a\tb", NameFault::notUsable},
      {"dir\n/f", NameFault::notUsable},
      {std::string("a\0b", 3), NameFault::notUsable},
      // Every other control byte is carried as it is, a carriage return at
      // the end of a name too.
      {"a\rb", NameFault::none},
      {"save\r", NameFault::none},
      {"\x01"
       "first",
       NameFault::none},
      {"\x1b[31m", NameFault::none},
      {"dir\x1f/f", NameFault::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appdata::nameFault(c.name), c.fault) << appdata::readableName(c.name);
    EXPECT_EQ(appdata::uncarriedNameReason(c.name).empty(), c.fault == NameFault::none)
        << appdata::readableName(c.name);
  }
  EXPECT_EQ(appdata::uncarriedNameReason("../x"),
            "the name of ../x leads outside the folder and can't be carried");
  EXPECT_EQ(appdata::uncarriedNameReason("a/./b"),
            "the name of a/./b has an empty or \".\" part and can't be carried");
  EXPECT_EQ(appdata::uncarriedNameReason("a\nb"),
            "the name of a\\nb holds a control character and can't be carried");
}

}  // namespace

namespace {

TEST(ReadableName, SpellsOutControlBytesOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"saves/slot1.dat", "saves/slot1.dat"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("\x00\x01\x1b\x1f", 4), "\\x00\\x01\\x1b\\x1f"},
      {"del\x7f \xc3\xa9 \xff", "del\x7f \xc3\xa9 \xff"},
      {"back\\slash", "back\\slash"},
      {"", ""},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(appdata::readableName(name), shown) << shown;
}

}  // namespace
