// SPDX-License-Identifier: MIT
// Checks the SHA-256 paths of a cross-built library without a test framework:
// the standard vectors, the hardware path against the portable one on every
// length 0..4096 from odd starts, and two digests fed at once against one at
// a time, on every length 0..4096 and on megabyte buffers, on each path.
// Usage: check_sha256 EXPECTED_PATH
#include <appdata/appdata.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundations/sha256.h"

namespace appdata {
// Runs the same checks twice, first on the path the library chose and then with the portable one
// forced, and afterwards compares hardware and portable code directly. These declarations give the
// program access to the library's path name, its raw compression functions and the switch between
// paths. The switch outlasts the call that sets it, so main has to turn it off again before
// anything that should run on the chosen path. Mismatches are added up in one counter, which
// decides the final line and the exit status.
const char* sha256CompressName();
bool sha256CompressHardware(std::uint32_t h[8], const std::uint8_t* data, std::size_t count);
bool sha256CompressTwoHardware(std::uint32_t h1[8], const std::uint8_t* first, std::uint32_t h2[8],
                               const std::uint8_t* second, std::size_t count);
void sha256ForcePortable(bool on);
}  // namespace appdata

namespace {

int failures = 0;

// A failed check is printed and counted but doesn't stop the run, so one run can report several
// mismatches.
void expect(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("FAIL: %s\n", what.c_str());
    ++failures;
  }
}

// `path` only labels the messages; the caller must already have put that path in force.
void standardVectors(const char* path) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // The lengths 0, 3, 56, 112 and 1,000,000 meet different padding cases. Padding takes at least 9
  // bytes, so 56 + 9 = 65 spills into a second 64-byte block, while 112 + 9 = 121 still fits in
  // two. A million bytes is exactly 15,625 blocks, so its padding fills a block of its own.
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
    expect(appdata::sha256Bytes(c.message.data(), c.message.size()) == c.digest,
           std::string(path) + " path, standard vector of " + std::to_string(c.message.size()) +
               " bytes");
  }
}

// Both digests of `a` and `b` fed at once, in one call.
std::pair<std::string, std::string> bothDigests(const std::uint8_t* a, std::size_t sizeA,
                                                const std::uint8_t* b, std::size_t sizeB) {
  appdata::Sha256 first, second;
  appdata::updateBoth(first, a, sizeA, second, b, sizeB);
  return {first.hex(), second.hex()};
}

// Two streams against one on the path in use: every length 0..4096 beside the
// same length and beside the rest of 4,096, and two megabyte buffers.
void twoStreams(const char* path, const std::vector<std::uint8_t>& data,
                const std::vector<std::uint8_t>& large) {
  const std::uint8_t* a = data.data() + 1;
  // The first stream ends at offset 4097 at the latest, so the two never share bytes and a mix-up
  // between them can show. The second ends by 4103 + 4096 = 8199, inside the 8,256 bytes main
  // allocates.
  const std::uint8_t* b = data.data() + 4103;
  for (std::size_t length = 0; length <= 4096; ++length) {
    const std::string single = appdata::sha256Bytes(a, length);
    // Length 100, for example, is paired with 100 and then with 3,996, so the streams end together
    // in one case and far apart in the other.
    for (std::size_t other : {length, 4096 - length}) {
      const auto both = bothDigests(a, length, b, other);
      if (both.first != single || both.second != appdata::sha256Bytes(b, other)) {
        expect(false, std::string(path) + " path, two streams of " + std::to_string(length) +
                          " and " + std::to_string(other) + " bytes");
        // One mismatch ends the whole function, the megabyte check included, instead of printing
        // thousands of similar lines.
        return;
      }
    }
  }
  // The first stream has 3,145,745 bytes and this one 1,048,577, so about two thirds of the longer
  // one is left when the shorter runs out.
  const std::size_t shorter = (1u << 20) + 1;
  const auto both = bothDigests(large.data(), large.size(), large.data() + 3, shorter);
  expect(both.first == appdata::sha256Bytes(large.data(), large.size()) &&
             both.second == appdata::sha256Bytes(large.data() + 3, shorter),
         std::string(path) + " path, two streams on megabyte buffers");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s EXPECTED_PATH\n", argv[0]);
    return 2;
  }
  // Read before the portable path is forced, so it names the library's own choice.
  const std::string chosen = appdata::sha256CompressName();
  std::printf("path: %s\n", chosen.c_str());
  expect(chosen == argv[1], std::string("expected the ") + argv[1] + " path, got " + chosen);

  // Fixed seeds give the same bytes on every run, so a reported length and offset can be
  // reproduced.
  std::mt19937 random(3);
  std::vector<std::uint8_t> data(2 * 4096 + 64);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> large(3 * (1u << 20) + 17);
  for (auto& byte : large) byte = static_cast<std::uint8_t>(random());

  standardVectors(chosen.c_str());
  twoStreams(chosen.c_str(), data, large);
  appdata::sha256ForcePortable(true);
  standardVectors("portable");
  twoStreams("portable", data, large);
  appdata::sha256ForcePortable(false);
  std::uint32_t probe[8] = {};
  // Zero blocks give it nothing to compress, so the call serves only for its answer. On false the
  // direct comparisons are skipped without counting as a failure.
  if (appdata::sha256CompressHardware(probe, data.data(), 0)) {
    for (std::size_t start : {0u, 1u, 3u, 7u, 13u}) {
      for (std::size_t length = 0; length <= 4096; ++length) {
        appdata::sha256ForcePortable(true);
        const std::string portable = appdata::sha256Bytes(data.data() + start, length);
        appdata::sha256ForcePortable(false);
        const std::string best = appdata::sha256Bytes(data.data() + start, length);
        if (best != portable) {
          expect(false,
                 "length " + std::to_string(length) + " from offset " + std::to_string(start));
          // Leaves only the loop over lengths; the next start offset is still tried. The switch is
          // already off here.
          break;
        }
      }
    }
    for (std::size_t blocks = 0; blocks <= 64; ++blocks) {
      std::uint32_t portable[8], hardware[8];
      // One random word goes to both arrays, so the two paths start from equal states. Random
      // words also reach states other than SHA-256's fixed initial one.
      for (int i = 0; i < 8; ++i) portable[i] = hardware[i] = static_cast<std::uint32_t>(random());
      appdata::sha256CompressPortable(portable, data.data() + 5, blocks);
      appdata::sha256CompressHardware(hardware, data.data() + 5, blocks);
      expect(std::memcmp(portable, hardware, sizeof portable) == 0,
             "compression of " + std::to_string(blocks) + " blocks from new chaining words");
      std::uint32_t portable2[8], hardware1[8], hardware2[8];
      for (int i = 0; i < 8; ++i) {
        // The first message goes on from the state just computed and the second from new random
        // words, so results swapped between the two would be noticed.
        hardware1[i] = portable[i];
        portable2[i] = hardware2[i] = static_cast<std::uint32_t>(random());
      }
      std::uint32_t portable1[8];
      std::memcpy(portable1, portable, sizeof portable1);
      appdata::sha256CompressPortable(portable1, data.data() + 7, blocks);
      appdata::sha256CompressPortable(portable2, data.data() + 4101, blocks);
      appdata::sha256CompressTwoHardware(hardware1, data.data() + 7, hardware2, data.data() + 4101,
                                         blocks);
      expect(std::memcmp(portable1, hardware1, sizeof portable1) == 0 &&
                 std::memcmp(portable2, hardware2, sizeof portable2) == 0,
             "two-message compression of " + std::to_string(blocks) + " blocks");
    }
  }
  std::printf("%s\n", failures == 0 ? "all paths agree" : "MISMATCH");
  return failures == 0 ? 0 : 1;
}
