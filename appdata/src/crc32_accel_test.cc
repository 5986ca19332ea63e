// The fast CRC-32 must give zlib's result for every length, start and split.
#include "internal.h"
#include "test_util.h"

#include <zlib.h>

#include <random>
#include <vector>

namespace {

std::uint32_t zlibCrc(const unsigned char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

TEST(Crc32, MatchesZlibOnEveryLengthAndStart) {
  std::mt19937 random(9);
  // The 16 spare bytes keep the furthest read, offset 15 plus 4096 bytes, inside the buffer.
  std::vector<unsigned char> data(4096 + 16);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  for (std::size_t start : {0u, 1u, 5u, 8u, 15u}) {
    // On x86-64 folding starts at 64 bytes and takes multiples of 16: length 100 folds 96 and
    // leaves 4 to zlib.
    for (std::size_t length = 0; length <= 4096; ++length) {
      ASSERT_EQ(appdata::crc32Update(0, data.data() + start, length), zlibCrc(data.data() + start, length))
          << "length " << length << " from offset " << start;
    }
  }
}

TEST(Crc32, PiecesChainLikeOneCall) {
  std::mt19937 random(4);
  std::vector<unsigned char> data(3 * 1048576 + 77);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  const std::size_t pieces[] = {1, 63, 64, 65, 1048576, 17, 4096, 100000};
  std::uint32_t crc = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    // The sizes repeat, 1,152,882 bytes a round, so the third round's 1048576 is cut to the
    // 839,848 bytes left.
    const std::size_t piece = std::min(pieces[i % 8], data.size() - at);
    // Each result goes back in unchanged, as crc32Update takes and returns the finished CRC, not
    // the inverted register.
    crc = appdata::crc32Update(crc, data.data() + at, piece);
    at += piece;
  }
  EXPECT_EQ(crc, zlibCrc(data.data(), data.size()));
  // The standard check value of CRC-32.
  const unsigned char digits[] = "123456789";
  // Length 9 leaves out the literal's terminating zero.
  EXPECT_EQ(appdata::crc32Update(0, digits, 9), 0xCBF43926u);
}

}  // namespace
