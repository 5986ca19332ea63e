// SPDX-License-Identifier: MIT
// The fast CRC-32 must give zlib's result for every length, start and split.
#include <zlib.h>

#include <random>
#include <vector>

#include "internal.h"
#include "test_util.h"

namespace appdata {
const char* crc32PathName();
void crc32ForceNarrow(bool on);
}  // namespace appdata

namespace {

std::uint32_t zlibCrc(const unsigned char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

// Each path the processor offers: the best one, and the 128-bit folding
// where a wider one would be taken.
class Crc32Paths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { appdata::crc32ForceNarrow(GetParam()); }
  void TearDown() override { appdata::crc32ForceNarrow(false); }
  std::string path() const { return appdata::crc32PathName(); }
};

INSTANTIATE_TEST_SUITE_P(BestAndNarrow, Crc32Paths, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "narrow" : "best";
                         });

TEST_P(Crc32Paths, MatchesZlibOnEveryLengthAndStart) {
  if (GetParam()) {
    EXPECT_NE(path(), "vpclmul512");
  }
  std::mt19937 random(9);
  std::vector<unsigned char> data(4096 + 64);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  for (std::size_t start : {0u, 1u, 5u, 8u, 15u, 16u, 33u, 63u}) {
    for (std::size_t length = 0; length <= 4096; ++length) {
      ASSERT_EQ(appdata::crc32Update(0, data.data() + start, length),
                zlibCrc(data.data() + start, length))
          << "length " << length << " from offset " << start << " on " << path();
    }
  }
}

TEST_P(Crc32Paths, MatchesZlibOnLargeBuffersAndChainedCalls) {
  std::mt19937 random(21);
  std::vector<unsigned char> data(4 * 1048576 + 300);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  const std::size_t lengths[] = {1048576, 1048576 + 16, 1048576 + 255, 2 * 1048576 + 7,
                                 4 * 1048576};
  for (std::size_t start : {0u, 3u, 64u, 200u}) {
    for (std::size_t length : lengths) {
      ASSERT_EQ(appdata::crc32Update(0, data.data() + start, length),
                zlibCrc(data.data() + start, length))
          << "length " << length << " from offset " << start << " on " << path();
    }
  }
  // A running CRC carried from one call to the next, across every length at
  // which the wide path starts or leaves off.
  for (std::size_t split = 0; split <= 1100; ++split) {
    const std::size_t length = 2 * 1100 + 13;
    const std::uint32_t head = appdata::crc32Update(0, data.data() + 7, split);
    ASSERT_EQ(appdata::crc32Update(head, data.data() + 7 + split, length - split),
              zlibCrc(data.data() + 7, length))
        << "split at " << split << " on " << path();
  }
  // All ones and all zeros, where a lost carry or lane would still hide in
  // random bytes.
  for (unsigned char fill : {0x00, 0xff}) {
    std::vector<unsigned char> same(70000, fill);
    ASSERT_EQ(appdata::crc32Update(0, same.data(), same.size()), zlibCrc(same.data(), same.size()))
        << "bytes " << int(fill) << " on " << path();
  }
}

TEST_P(Crc32Paths, PiecesChainLikeOneCall) {
  std::mt19937 random(4);
  std::vector<unsigned char> data(3 * 1048576 + 77);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  const std::size_t pieces[] = {1, 63, 64, 65, 1048576, 17, 4096, 100000};
  std::uint32_t crc = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t piece = std::min(pieces[i % 8], data.size() - at);
    crc = appdata::crc32Update(crc, data.data() + at, piece);
    at += piece;
  }
  EXPECT_EQ(crc, zlibCrc(data.data(), data.size()));
  // The standard check value of CRC-32.
  const unsigned char digits[] = "123456789";
  EXPECT_EQ(appdata::crc32Update(0, digits, 9), 0xCBF43926u);
}

}  // namespace
