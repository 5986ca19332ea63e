// SPDX-License-Identifier: MIT
#include "foundations/sha256.h"

#include <appdata/appdata.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundations/platform.h"
#include "foundations/read_buffer.h"

namespace appdata {

namespace {

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t loadBigEndian(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

inline std::uint32_t bigSigma0(std::uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline std::uint32_t bigSigma1(std::uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
inline std::uint32_t smallSigma0(std::uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline std::uint32_t smallSigma1(std::uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }
inline std::uint32_t choose(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return z ^ (x & (y ^ z));
}
inline std::uint32_t majority(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return (x & y) | (z & (x | y));
}

// The schedule lives in a rolling window of 16 words. The round macro renames
// the working variables instead of shifting them: four rounds move the names
// four places on, so eight (four, then four on the names moved) leave them
// where they started.
#define APPDATA_SHA256_ROUND(a, b, c, d, e, f, g, hh, i)                                   \
  do {                                                                                     \
    std::uint32_t t1 = hh + bigSigma1(e) + choose(e, f, g) + kSha256Rounds[i] + w[(i)&15]; \
    std::uint32_t t2 = bigSigma0(a) + majority(a, b, c);                                   \
    d += t1;                                                                               \
    hh = t1 + t2;                                                                          \
  } while (0)

#define APPDATA_SHA256_FOUR(a, b, c, d, e, f, g, hh, i)     \
  do {                                                      \
    APPDATA_SHA256_ROUND(a, b, c, d, e, f, g, hh, (i));     \
    APPDATA_SHA256_ROUND(hh, a, b, c, d, e, f, g, (i) + 1); \
    APPDATA_SHA256_ROUND(g, hh, a, b, c, d, e, f, (i) + 2); \
    APPDATA_SHA256_ROUND(f, g, hh, a, b, c, d, e, (i) + 3); \
  } while (0)

#define APPDATA_SHA256_EIGHT(i)                            \
  do {                                                     \
    APPDATA_SHA256_FOUR(a, b, c, d, e, f, g, hh, (i));     \
    APPDATA_SHA256_FOUR(e, f, g, hh, a, b, c, d, (i) + 4); \
  } while (0)

#define APPDATA_SHA256_EXPAND(i) \
  (w[(i)&15] += smallSigma1(w[((i)-2) & 15]) + w[((i)-7) & 15] + smallSigma0(w[((i)-15) & 15]))

#define APPDATA_SHA256_EXPAND_FOUR(i) \
  do {                                \
    APPDATA_SHA256_EXPAND((i));       \
    APPDATA_SHA256_EXPAND((i) + 1);   \
    APPDATA_SHA256_EXPAND((i) + 2);   \
    APPDATA_SHA256_EXPAND((i) + 3);   \
  } while (0)

}  // namespace

void sha256CompressPortable(std::uint32_t h[8], const std::uint8_t* data, std::size_t count) {
  for (; count > 0; --count, data += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = loadBigEndian(data + 4 * i);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    std::uint32_t e = h[4], f = h[5], g = h[6], hh = h[7];
    APPDATA_SHA256_EIGHT(0);
    APPDATA_SHA256_EIGHT(8);
    for (int i = 16; i < 64; i += 16) {
      APPDATA_SHA256_EXPAND_FOUR(i);
      APPDATA_SHA256_EXPAND_FOUR(i + 4);
      APPDATA_SHA256_EIGHT(i);
      APPDATA_SHA256_EXPAND_FOUR(i + 8);
      APPDATA_SHA256_EXPAND_FOUR(i + 12);
      APPDATA_SHA256_EIGHT(i + 8);
    }
    // The working variables are added back into the chaining words.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
    h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
}

#undef APPDATA_SHA256_EXPAND_FOUR
#undef APPDATA_SHA256_EXPAND
#undef APPDATA_SHA256_EIGHT
#undef APPDATA_SHA256_FOUR
#undef APPDATA_SHA256_ROUND

Sha256::Sha256() : pending{} { std::memcpy(h, kInitial, sizeof h); }

void Sha256::block(const std::uint8_t* data) { sha256Compress(h, data, 1); }

namespace {

// Tops up the waiting block from `bytes`, compressing it once full; the bytes
// taken. Takes nothing when no block is waiting.
std::size_t topUp(Sha256& state, const std::uint8_t* bytes, std::size_t size) {
  if (state.used == 0 || size == 0) return 0;
  const std::size_t take = std::min<std::size_t>(64 - static_cast<std::size_t>(state.used), size);
  std::memcpy(state.pending + state.used, bytes, take);
  state.used += take;
  if (state.used == 64) {
    state.block(state.pending);
    state.used = 0;
  }
  return take;
}

// Compresses the whole blocks of what follows a topped-up block, straight
// from the caller's buffer in one long run, and keeps the rest waiting.
void absorb(Sha256& state, const std::uint8_t* bytes, std::size_t size) {
  if (size >= 64) {
    const std::size_t blocks = size / 64;
    sha256Compress(state.h, bytes, blocks);
    bytes += blocks * 64;
    size -= blocks * 64;
  }
  if (size > 0) {
    std::memcpy(state.pending, bytes, size);
    state.used = size;
  }
}

}  // namespace

void Sha256::update(const void* data, std::size_t size) {
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
  total += size;
  const std::size_t taken = topUp(*this, bytes, size);
  if (used > 0) return;  // all of it went into the waiting block
  absorb(*this, bytes + taken, size - taken);
}

void updateBoth(Sha256& first, const void* a, std::size_t sizeA, Sha256& second, const void* b,
                std::size_t sizeB) {
  const std::uint8_t* bytesA = static_cast<const std::uint8_t*>(a);
  const std::uint8_t* bytesB = static_cast<const std::uint8_t*>(b);
  first.total += sizeA;
  second.total += sizeB;
  std::size_t taken = topUp(first, bytesA, sizeA);
  bytesA += taken;
  sizeA -= taken;
  taken = topUp(second, bytesB, sizeB);
  bytesB += taken;
  sizeB -= taken;
  // A state whose block still waits has no bytes left over: it pairs nothing.
  const std::size_t common = std::min(sizeA / 64, sizeB / 64);
  if (common > 0) {
    sha256CompressTwo(first.h, bytesA, second.h, bytesB, common);
    bytesA += common * 64;
    sizeA -= common * 64;
    bytesB += common * 64;
    sizeB -= common * 64;
  }
  if (first.used == 0) absorb(first, bytesA, sizeA);
  if (second.used == 0) absorb(second, bytesB, sizeB);
}

Sha256Digest Sha256::finish() {
  const std::uint64_t bits = total * 8;
  // 0x80, zeros up to byte 56 of a block, then the length: one or two blocks.
  std::uint8_t padding[72] = {0x80};
  std::size_t zeroEnd =
      used < 56 ? 56 - static_cast<std::size_t>(used) : 120 - static_cast<std::size_t>(used);
  for (int i = 0; i < 8; ++i) {
    padding[zeroEnd + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  }
  update(padding, zeroEnd + 8);
  Sha256Digest digest;
  for (std::size_t word = 0; word < 8; ++word) {
    for (std::size_t byte = 0; byte < 4; ++byte) {
      digest[4 * word + byte] = static_cast<std::uint8_t>(h[word] >> (24 - 8 * byte));
    }
  }
  return digest;
}

std::string hexOf(const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(64, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0xf];
  }
  return text;
}

std::string sha256Bytes(const void* data, std::size_t size) {
  Sha256 state;
  state.update(data, size);
  return state.hex();
}

std::string sha256File(const std::string& path) {
  struct stat info;
  const int fd = openForReadingFd(path, &info);
  if (fd < 0) return std::string();
  const auto fileSize = static_cast<std::uint64_t>(S_ISREG(info.st_mode) ? info.st_size : 0);
  adviseSequential(fd, fileSize);
  PageBuffer buffer(S_ISREG(info.st_mode) ? readBufferSize(fileSize) : kReadSize);
  Sha256 state;
  long got = 0;
  while ((got = readSome(fd, buffer.data(), buffer.size())) > 0) {
    state.update(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  // A digest of the part read before an error would be a false one.
  if (got < 0) return std::string();
  return state.hex();
}

}  // namespace appdata
