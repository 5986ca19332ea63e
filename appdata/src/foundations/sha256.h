// SPDX-License-Identifier: MIT
// SHA-256: the incremental digest, its portable compression (sha256.cc) and
// the accelerated ones (sha256_accel.cc), which share one table of round
// constants; and two independent digests fed at once, in one thread.
#ifndef APPDATA_SRC_FOUNDATIONS_SHA256_H_
#define APPDATA_SRC_FOUNDATIONS_SHA256_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace appdata {

// A digest as its 32 bytes, for lists that hold one a file.
using Sha256Digest = std::array<std::uint8_t, 32>;

// Its 64 lower-case hex digits.
std::string hexOf(const Sha256Digest& digest);

// Incremental SHA-256; one digest per state: `finish` or `hex` spends it.
struct Sha256 {
  std::uint32_t h[8];
  std::uint8_t pending[64];
  std::uint64_t used = 0;   // bytes waiting in `pending`, 0..63 between calls
  std::uint64_t total = 0;  // bytes fed so far

  Sha256();
  void update(const void* data, std::size_t size);
  Sha256Digest finish();
  std::string hex() { return hexOf(finish()); }
  // Compresses one 64-byte block into `h`.
  void block(const std::uint8_t* data);
};

// `first.update(a, sizeA)` and `second.update(b, sizeB)`, with the blocks the
// two have in common compressed in pairs, one of each message at a time: one
// message's rounds are a chain, each waiting on the one before, so the SHA
// units sit idle half the time unless a second chain fills the gaps. The
// digests are exactly those of the two updates.
void updateBoth(Sha256& first, const void* a, std::size_t sizeA, Sha256& second, const void* b,
                std::size_t sizeB);

// Compresses `count` consecutive 64-byte blocks into the chaining words `h`
// on the fastest path this processor has (sha256_accel.cc); every path gives
// the same result as the portable one.
void sha256Compress(std::uint32_t h[8], const std::uint8_t* data, std::size_t count);
// The portable FIPS 180-4 compression, the reference for the others.
void sha256CompressPortable(std::uint32_t h[8], const std::uint8_t* data, std::size_t count);
// sha256Compress on two messages at once: `count` blocks of `first` into
// `h1`, as many of `second` into `h2`, their rounds interleaved where the
// processor's path allows it; the results are those of two separate calls.
void sha256CompressTwo(std::uint32_t h1[8], const std::uint8_t* first, std::uint32_t h2[8],
                       const std::uint8_t* second, std::size_t count);

// The 64 round constants (FIPS 180-4, 4.2.2). Aligned for the vector loads of
// the accelerated paths; constant, so the portable rounds fold them in.
alignas(16) inline constexpr std::uint32_t kSha256Rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_SHA256_H_
