// The text rules: prefixes and suffixes compare bytes exactly.
#include "foundations/text.h"

#include <gtest/gtest.h>

namespace {

TEST(EndsWith, ComparesBytesExactly) {
  const struct {
    const char* text;
    const char* suffix;
    bool expected;
  } cases[] = {
      {"name.part", ".part", true}, {"name.part", "", true},     {"", "", true},
      {"art", ".part", false},      {"NAME.ISO", ".iso", false}, {"x.iso", "x.iso", true},
      {"x.isox", ".iso", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appdata::endsWith(c.text, c.suffix), c.expected) << c.text << " / " << c.suffix;
  }
}

}  // namespace
