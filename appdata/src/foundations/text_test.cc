// SPDX-License-Identifier: MIT
// The text rules: prefixes and suffixes compare bytes exactly, UTF-8
// sequences are judged as the definition judges them.
#include "foundations/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

namespace {

// The length of the sequence at the start of `bytes` by the definition: the
// code point it decodes to must need exactly that many bytes, and be neither
// a surrogate nor past U+10FFFF.
std::size_t referenceLength(const std::string& bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
  if (length == 0 || lead >= 0xf8 || bytes.size() < length) return 0;
  std::uint32_t point = lead & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xc0) != 0x80) return 0;
    point = (point << 6) | (byte(k) & 0x3f);
  }
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return 0;
  return length;
}

TEST(Utf8SequenceLength, AgreesWithTheDefinition) {
  const unsigned char later[] = {0x00, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xff};
  for (int lead = 0; lead < 256; ++lead) {
    for (int second = 0; second < 256; ++second) {
      for (unsigned char third : later) {
        for (unsigned char fourth : later) {
          const std::string bytes{static_cast<char>(lead), static_cast<char>(second),
                                  static_cast<char>(third), static_cast<char>(fourth)};
          ASSERT_EQ(appdata::utf8SequenceLength(bytes, 0), referenceLength(bytes))
              << lead << " " << second << " " << int{third} << " " << int{fourth};
        }
      }
      // Cut short after the first or second byte.
      const std::string two{static_cast<char>(lead), static_cast<char>(second)};
      ASSERT_EQ(appdata::utf8SequenceLength(two, 0), referenceLength(two)) << lead << " " << second;
    }
    const std::string one(1, static_cast<char>(lead));
    ASSERT_EQ(appdata::utf8SequenceLength(one, 0), referenceLength(one)) << lead;
  }
  EXPECT_EQ(appdata::utf8SequenceLength("a", 1), 0u);
  EXPECT_TRUE(appdata::isUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80"));
  EXPECT_FALSE(appdata::isUtf8("caf\xe9"));
}

}  // namespace
