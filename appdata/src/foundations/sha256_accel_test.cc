// SPDX-License-Identifier: MIT
// Every SHA-256 path on this machine must give the portable digest.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "test_util.h"

namespace appdata {
// Hooks in sha256_accel.cc, declared here because they exist only for tests.
const char* sha256CompressName();
bool sha256CompressHardware(std::uint32_t h[8], const std::uint8_t* data, std::size_t count);
bool sha256CompressTwoHardware(std::uint32_t h1[8], const std::uint8_t* first, std::uint32_t h2[8],
                               const std::uint8_t* second, std::size_t count);
void sha256ForcePortable(bool on);
}  // namespace appdata

namespace {

using appdata::sha256Bytes;

// Runs `body` once on the best path and once on the portable path.
class EveryPath : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { appdata::sha256ForcePortable(GetParam()); }
  void TearDown() override { appdata::sha256ForcePortable(false); }
};

std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

TEST_P(EveryPath, StandardVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrs"
       "mnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sha256Bytes(c.message.data(), c.message.size()), c.digest)
        << c.message.size() << " bytes";
  }
}

TEST_P(EveryPath, PiecemealFeedingMatchesOneCall) {
  // Pieces that leave the waiting block part-full, full, and hand runs of
  // whole blocks from odd addresses to the compression.
  const std::vector<std::uint8_t> data = randomBytes(20000, 7);
  const std::string whole = sha256Bytes(data.data(), data.size());
  const std::size_t pieces[] = {1, 63, 64, 65, 0, 127, 4096, 3, 128, 1000, 55, 56, 9};
  appdata::Sha256 state;
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t piece =
        std::min(pieces[i % (sizeof pieces / sizeof pieces[0])], data.size() - at);
    state.update(data.data() + at, piece);
    at += piece;
  }
  EXPECT_EQ(state.hex(), whole);
}

TEST_P(EveryPath, FileDigestMatchesStandardTool) {
  // An independent implementation as the referee, over a size that is not a
  // whole number of read buffers or blocks.
  if (!appdata_test::haveTool("sha256sum")) GTEST_SKIP() << "sha256sum is missing";
  appdata_test::TempDir tmp;
  const std::vector<std::uint8_t> data = randomBytes(3 * 131072 + 77, 11);
  {
    std::ofstream out(tmp / "data.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  std::string output;
  ASSERT_EQ(appdata_test::run("sha256sum " + appdata_test::shellQuote(tmp / "data.bin"), &output),
            0);
  EXPECT_EQ(appdata::sha256File(tmp / "data.bin"), output.substr(0, 64));
}

// Two digests fed at once, `a` and `b` each in pieces of the sizes in
// `pieces` (taken in turn), as the export's two lanes feed them.
std::pair<std::string, std::string> bothDigests(const std::uint8_t* a, std::size_t sizeA,
                                                const std::uint8_t* b, std::size_t sizeB,
                                                const std::vector<std::size_t>& pieces) {
  appdata::Sha256 first, second;
  std::size_t atA = 0, atB = 0;
  for (std::size_t i = 0; atA < sizeA || atB < sizeB; ++i) {
    const std::size_t piece = pieces[i % pieces.size()];
    const std::size_t takeA = std::min(piece, sizeA - atA);
    const std::size_t takeB = std::min(pieces[(i + 1) % pieces.size()], sizeB - atB);
    appdata::updateBoth(first, a + atA, takeA, second, b + atB, takeB);
    atA += takeA;
    atB += takeB;
  }
  return {first.hex(), second.hex()};
}

TEST_P(EveryPath, TwoStreamsGiveEachMessagesOwnDigestOnEveryLength) {
  const std::vector<std::uint8_t> data = randomBytes(2 * 4096 + 64, 13);
  const std::uint8_t* a = data.data() + 1;     // odd starts, apart from each other
  const std::uint8_t* b = data.data() + 4103;  // so that equal lengths differ in content
  std::vector<std::string> single(4097);
  std::vector<std::string> singleB(4097);
  for (std::size_t length = 0; length <= 4096; ++length) {
    single[length] = sha256Bytes(a, length);
    singleB[length] = sha256Bytes(b, length);
  }
  for (std::size_t length = 0; length <= 4096; ++length) {
    // In one call each: the same length (every block paired), and the rest
    // of 4,096 (the longer goes on alone after the common blocks).
    for (std::size_t other : {length, 4096 - length}) {
      const auto both = bothDigests(a, length, b, other, {4096});
      ASSERT_EQ(both.first, single[length]) << length << " bytes beside " << other;
      ASSERT_EQ(both.second, singleB[other]) << other << " bytes beside " << length;
    }
  }
  // Pieces that leave either state's waiting block part-full while the other's
  // is empty or full, so pairs start from every mix of the two.
  const std::vector<std::size_t> pieces = {1, 63, 64, 65, 0, 127, 4096, 3, 128, 1000, 55, 56, 9};
  for (std::size_t length = 0; length <= 4096; length += 7) {
    const auto both = bothDigests(a, length, b, 4096 - length, pieces);
    ASSERT_EQ(both.first, single[length]) << length << " bytes in pieces";
    ASSERT_EQ(both.second, singleB[4096 - length]) << 4096 - length << " bytes in pieces";
  }
}

TEST_P(EveryPath, TwoStreamsOnMegabyteBuffers) {
  // Sizes that are no whole number of blocks or of the 1 MiB pieces the
  // writer reads, one much longer than the other.
  const std::vector<std::uint8_t> a = randomBytes(3 * (1u << 20) + 17, 17);
  const std::vector<std::uint8_t> b = randomBytes((1u << 20) + 1, 19);
  const auto both = bothDigests(a.data(), a.size(), b.data(), b.size(), {1u << 20});
  EXPECT_EQ(both.first, sha256Bytes(a.data(), a.size()));
  EXPECT_EQ(both.second, sha256Bytes(b.data(), b.size()));
  const auto swapped = bothDigests(b.data(), b.size(), a.data(), a.size(), {(1u << 20) - 5});
  EXPECT_EQ(swapped.first, both.second);
  EXPECT_EQ(swapped.second, both.first);
}

INSTANTIATE_TEST_SUITE_P(Sha256, EveryPath, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Portable") : std::string("Best");
                         });

bool cpuinfoHasFlag(const std::string& flag) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) == 0)
      return (line + " ").find(" " + flag + " ") != std::string::npos;
  }
  return false;
}

TEST(Sha256Paths, ChoosesTheHardwarePathThisProcessorHas) {
  const std::string name = appdata::sha256CompressName();
#if defined(__x86_64__)
  if (!std::ifstream("/proc/cpuinfo")) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
  EXPECT_EQ(name, cpuinfoHasFlag("sha_ni") ? "sha-ni" : "portable");
#elif defined(__aarch64__) && \
    (defined(__ARM_FEATURE_SHA2) || defined(__ARM_FEATURE_CRYPTO) || defined(__APPLE__))
  EXPECT_EQ(name, "armv8");
#else
  EXPECT_EQ(name, "portable");
#endif
  appdata::sha256ForcePortable(true);
  EXPECT_STREQ(appdata::sha256CompressName(), "portable");
  appdata::sha256ForcePortable(false);
  EXPECT_EQ(appdata::sha256CompressName(), name);
}

TEST(Sha256Paths, HardwareAgreesWithPortableOnEveryLengthAndStart) {
  const std::vector<std::uint8_t> data = randomBytes(4096 + 16, 3);
  std::uint32_t probe[8] = {};
  if (!appdata::sha256CompressHardware(probe, data.data(), 0)) {
    GTEST_SKIP() << "this processor has no SHA-256 instructions; only the portable path runs";
  }
  // Whole digests: every length 0..4096 from an aligned and from odd starts.
  for (std::size_t start : {0u, 1u, 3u, 7u, 13u}) {
    for (std::size_t length = 0; length <= 4096; ++length) {
      const std::uint8_t* at = data.data() + start;
      appdata::sha256ForcePortable(true);
      const std::string portable = sha256Bytes(at, length);
      appdata::sha256ForcePortable(false);
      const std::string best = sha256Bytes(at, length);
      ASSERT_EQ(best, portable) << "length " << length << " from offset " << start;
    }
  }
  // The compression itself, from chaining words that are not the initial ones,
  // over runs of 0 to 64 blocks.
  std::mt19937 random(5);
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t blocks = 0; blocks <= 64; ++blocks) {
      std::uint32_t portable[8], hardware[8];
      for (int i = 0; i < 8; ++i) portable[i] = hardware[i] = static_cast<std::uint32_t>(random());
      appdata::sha256CompressPortable(portable, data.data() + start, blocks);
      ASSERT_TRUE(appdata::sha256CompressHardware(hardware, data.data() + start, blocks));
      ASSERT_EQ(std::memcmp(portable, hardware, sizeof portable), 0)
          << blocks << " blocks from offset " << start;
    }
  }
}

TEST(Sha256Paths, TwoStreamHardwareAgreesWithPortable) {
  const std::vector<std::uint8_t> data = randomBytes(2 * 4096 + 32, 23);
  std::uint32_t probe[8] = {};
  if (!appdata::sha256CompressTwoHardware(probe, data.data(), probe, data.data(), 0)) {
    GTEST_SKIP() << "this processor has no SHA-256 instructions; only the portable path runs";
  }
  // From chaining words that are not the initial ones, odd starts for each
  // message, and runs of 0 to 64 block pairs.
  std::mt19937 random(29);
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t blocks = 0; blocks <= 64; ++blocks) {
      std::uint32_t portable1[8], portable2[8], hardware1[8], hardware2[8];
      for (int i = 0; i < 8; ++i) {
        portable1[i] = hardware1[i] = static_cast<std::uint32_t>(random());
        portable2[i] = hardware2[i] = static_cast<std::uint32_t>(random());
      }
      const std::uint8_t* first = data.data() + start;
      const std::uint8_t* second = data.data() + 4096 + 2 * start + 1;
      appdata::sha256CompressPortable(portable1, first, blocks);
      appdata::sha256CompressPortable(portable2, second, blocks);
      ASSERT_TRUE(appdata::sha256CompressTwoHardware(hardware1, first, hardware2, second, blocks));
      ASSERT_EQ(std::memcmp(portable1, hardware1, sizeof portable1), 0)
          << blocks << " blocks of the first message from offset " << start;
      ASSERT_EQ(std::memcmp(portable2, hardware2, sizeof portable2), 0)
          << blocks << " blocks of the second message from offset " << start;
    }
  }
}

}  // namespace
