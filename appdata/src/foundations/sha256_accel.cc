// SPDX-License-Identifier: MIT
// Chooses the SHA-256 compression for this processor: the SHA extensions on
// x86-64 (picked at run time, since not every x86-64 has them), the ARMv8 SHA-2
// instructions on arm64 (picked at compile time: the target says whether they
// exist, and every Apple arm64 has them), and the portable code otherwise.
// Each hardware path also compresses two messages at once, their rounds
// interleaved group by group. Every path must give the portable result bit for
// bit.
#include <atomic>

#include "foundations/sha256.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define APPDATA_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__aarch64__) && \
    (defined(__ARM_FEATURE_SHA2) || defined(__ARM_FEATURE_CRYPTO) || defined(__APPLE__))
#define APPDATA_SHA256_ARM 1
#include <arm_neon.h>
#endif

namespace appdata {

// Internal hooks for the tests, which declare them themselves.
const char* sha256CompressName();
bool sha256CompressHardware(std::uint32_t h[8], const std::uint8_t* data, std::size_t count);
bool sha256CompressTwoHardware(std::uint32_t h1[8], const std::uint8_t* first, std::uint32_t h2[8],
                               const std::uint8_t* second, std::size_t count);
void sha256ForcePortable(bool on);

namespace {

using CompressFn = void (*)(std::uint32_t*, const std::uint8_t*, std::size_t);
using CompressTwoFn = void (*)(std::uint32_t*, const std::uint8_t*, std::uint32_t*,
                               const std::uint8_t*, std::size_t);

struct HardwarePaths {
  CompressFn one = nullptr;
  CompressTwoFn two = nullptr;
};

#if defined(APPDATA_SHA256_X86)

#define APPDATA_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds. The schedule vectors w[0..3] hold the message words of groups
// g, g+1, g+2, g+3 (indices mod 4); as they are used up, sha256msg1/msg2
// turn them into the words of later groups.
template <int g>
APPDATA_SHA_TARGET inline __attribute__((always_inline)) void shaNiGroup(__m128i& abef,
                                                                         __m128i& cdgh,
                                                                         __m128i (&w)[4]) {
  __m128i wk = _mm_add_epi32(
      w[g % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256Rounds + 4 * g)));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  if constexpr (g >= 3 && g <= 14) {
    __m128i& next = w[(g + 1) % 4];
    next = _mm_add_epi32(next, _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4));
    next = _mm_sha256msg2_epu32(next, w[g % 4]);
  }
  wk = _mm_shuffle_epi32(wk, 0x0e);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
  if constexpr (g >= 1 && g <= 12) {
    w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], w[g % 4]);
  }
}

template <int... g>
APPDATA_SHA_TARGET inline __attribute__((always_inline)) void shaNiRounds(__m128i& abef,
                                                                          __m128i& cdgh,
                                                                          __m128i (&w)[4]) {
  (shaNiGroup<g>(abef, cdgh, w), ...);
}

// The instructions keep the state as (A,B,E,F) and (C,D,G,H).
struct ShaNiState {
  __m128i abef;
  __m128i cdgh;
};

APPDATA_SHA_TARGET inline __attribute__((always_inline)) ShaNiState shaNiLoad(
    const std::uint32_t* h) {
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  return {_mm_alignr_epi8(cdab, efgh, 8), _mm_blend_epi16(efgh, cdab, 0xf0)};
}

APPDATA_SHA_TARGET inline __attribute__((always_inline)) void shaNiStore(const ShaNiState& state,
                                                                         std::uint32_t* h) {
  const __m128i feba = _mm_shuffle_epi32(state.abef, 0x1b);
  const __m128i dchg = _mm_shuffle_epi32(state.cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// The block's sixteen message words, big-endian in memory, as four vectors.
APPDATA_SHA_TARGET inline __attribute__((always_inline)) void shaNiWords(const std::uint8_t* data,
                                                                         __m128i (&w)[4]) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  for (int i = 0; i < 4; ++i) {
    w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                            byteSwap);
  }
}

APPDATA_SHA_TARGET void compressShaNi(std::uint32_t* h, const std::uint8_t* data,
                                      std::size_t count) {
  ShaNiState state = shaNiLoad(h);
  for (; count > 0; --count, data += 64) {
    const ShaNiState before = state;
    __m128i w[4];
    shaNiWords(data, w);
    shaNiRounds<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>(state.abef, state.cdgh, w);
    state.abef = _mm_add_epi32(state.abef, before.abef);
    state.cdgh = _mm_add_epi32(state.cdgh, before.cdgh);
  }
  shaNiStore(state, h);
}

// Four rounds of one message, then four of the other: each group waits on the
// one before it of its own message only, so the two chains fill each other's
// gaps.
template <int... g>
APPDATA_SHA_TARGET inline __attribute__((always_inline)) void shaNiRoundsTwo(ShaNiState& x,
                                                                             __m128i (&wx)[4],
                                                                             ShaNiState& y,
                                                                             __m128i (&wy)[4]) {
  ((shaNiGroup<g>(x.abef, x.cdgh, wx), shaNiGroup<g>(y.abef, y.cdgh, wy)), ...);
}

APPDATA_SHA_TARGET void compressShaNiTwo(std::uint32_t* h1, const std::uint8_t* first,
                                         std::uint32_t* h2, const std::uint8_t* second,
                                         std::size_t count) {
  ShaNiState x = shaNiLoad(h1);
  ShaNiState y = shaNiLoad(h2);
  for (; count > 0; --count, first += 64, second += 64) {
    const ShaNiState xBefore = x;
    const ShaNiState yBefore = y;
    __m128i wx[4], wy[4];
    shaNiWords(first, wx);
    shaNiWords(second, wy);
    shaNiRoundsTwo<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>(x, wx, y, wy);
    x.abef = _mm_add_epi32(x.abef, xBefore.abef);
    x.cdgh = _mm_add_epi32(x.cdgh, xBefore.cdgh);
    y.abef = _mm_add_epi32(y.abef, yBefore.abef);
    y.cdgh = _mm_add_epi32(y.cdgh, yBefore.cdgh);
  }
  shaNiStore(x, h1);
  shaNiStore(y, h2);
}

bool cpuHasShaNi() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  const bool sse41 = (ecx & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

HardwarePaths hardwarePaths() {
  static const HardwarePaths chosen =
      cpuHasShaNi() ? HardwarePaths{compressShaNi, compressShaNiTwo} : HardwarePaths{};
  return chosen;
}
const char* const kHardwareName = "sha-ni";

#elif defined(APPDATA_SHA256_ARM)

// Four rounds on the schedule vectors w[0..3] (groups g..g+3, indices mod 4);
// while more groups follow, the used-up vector becomes the words of group g+4.
template <int g>
inline __attribute__((always_inline)) void armGroup(uint32x4_t& abcd, uint32x4_t& efgh,
                                                    uint32x4_t (&w)[4]) {
  const uint32x4_t wk = vaddq_u32(w[g % 4], vld1q_u32(kSha256Rounds + 4 * g));
  if constexpr (g < 12) {
    w[g % 4] =
        vsha256su1q_u32(vsha256su0q_u32(w[g % 4], w[(g + 1) % 4]), w[(g + 2) % 4], w[(g + 3) % 4]);
  }
  const uint32x4_t abcdBefore = abcd;
  abcd = vsha256hq_u32(abcd, efgh, wk);
  efgh = vsha256h2q_u32(efgh, abcdBefore, wk);
}

template <int... g>
inline __attribute__((always_inline)) void armRounds(uint32x4_t& abcd, uint32x4_t& efgh,
                                                     uint32x4_t (&w)[4]) {
  (armGroup<g>(abcd, efgh, w), ...);
}

// Four message words, big-endian in the block.
inline __attribute__((always_inline)) uint32x4_t armWords(const std::uint8_t* at) {
  return vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(at)));
}

void compressArm(std::uint32_t* h, const std::uint8_t* data, std::size_t count) {
  uint32x4_t abcd = vld1q_u32(h);
  uint32x4_t efgh = vld1q_u32(h + 4);
  for (; count > 0; --count, data += 64) {
    const uint32x4_t abcdBefore = abcd;
    const uint32x4_t efghBefore = efgh;
    uint32x4_t w[4] = {armWords(data), armWords(data + 16), armWords(data + 32),
                       armWords(data + 48)};
    armRounds<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>(abcd, efgh, w);
    abcd = vaddq_u32(abcd, abcdBefore);
    efgh = vaddq_u32(efgh, efghBefore);
  }
  vst1q_u32(h, abcd);
  vst1q_u32(h + 4, efgh);
}

// Four rounds of one message, then four of the other, as on x86-64.
template <int... g>
inline __attribute__((always_inline)) void armRoundsTwo(uint32x4_t (&x)[2], uint32x4_t (&wx)[4],
                                                        uint32x4_t (&y)[2], uint32x4_t (&wy)[4]) {
  ((armGroup<g>(x[0], x[1], wx), armGroup<g>(y[0], y[1], wy)), ...);
}

void compressArmTwo(std::uint32_t* h1, const std::uint8_t* first, std::uint32_t* h2,
                    const std::uint8_t* second, std::size_t count) {
  uint32x4_t x[2] = {vld1q_u32(h1), vld1q_u32(h1 + 4)};
  uint32x4_t y[2] = {vld1q_u32(h2), vld1q_u32(h2 + 4)};
  for (; count > 0; --count, first += 64, second += 64) {
    const uint32x4_t xBefore[2] = {x[0], x[1]};
    const uint32x4_t yBefore[2] = {y[0], y[1]};
    uint32x4_t wx[4] = {armWords(first), armWords(first + 16), armWords(first + 32),
                        armWords(first + 48)};
    uint32x4_t wy[4] = {armWords(second), armWords(second + 16), armWords(second + 32),
                        armWords(second + 48)};
    armRoundsTwo<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>(x, wx, y, wy);
    for (int i = 0; i < 2; ++i) {
      x[i] = vaddq_u32(x[i], xBefore[i]);
      y[i] = vaddq_u32(y[i], yBefore[i]);
    }
  }
  vst1q_u32(h1, x[0]);
  vst1q_u32(h1 + 4, x[1]);
  vst1q_u32(h2, y[0]);
  vst1q_u32(h2 + 4, y[1]);
}

HardwarePaths hardwarePaths() { return {compressArm, compressArmTwo}; }
const char* const kHardwareName = "armv8";

#else

HardwarePaths hardwarePaths() { return {}; }
const char* const kHardwareName = "portable";

#endif

std::atomic<bool> sForcePortable{false};

// The hardware paths, or none when the portable code is forced.
HardwarePaths pathsInUse() {
  if (sForcePortable.load(std::memory_order_relaxed)) return {};
  return hardwarePaths();
}

}  // namespace

void sha256Compress(std::uint32_t h[8], const std::uint8_t* data, std::size_t count) {
  const CompressFn hardware = pathsInUse().one;
  if (hardware != nullptr) {
    hardware(h, data, count);
  } else {
    sha256CompressPortable(h, data, count);
  }
}

void sha256CompressTwo(std::uint32_t h1[8], const std::uint8_t* first, std::uint32_t h2[8],
                       const std::uint8_t* second, std::size_t count) {
  const CompressTwoFn hardware = pathsInUse().two;
  if (hardware != nullptr) {
    hardware(h1, first, h2, second, count);
  } else {
    // The portable rounds already keep the processor busy within one message.
    sha256CompressPortable(h1, first, count);
    sha256CompressPortable(h2, second, count);
  }
}

// Which path sha256Compress takes now: "sha-ni", "armv8" or "portable".
const char* sha256CompressName() {
  return pathsInUse().one == nullptr ? "portable" : kHardwareName;
}

// Runs the hardware path directly; false, `h` untouched, when there is none.
bool sha256CompressHardware(std::uint32_t h[8], const std::uint8_t* data, std::size_t count) {
  const CompressFn hardware = hardwarePaths().one;
  if (hardware == nullptr) return false;
  hardware(h, data, count);
  return true;
}

// Runs the hardware path for two messages directly; false, `h1` and `h2`
// untouched, when there is none.
bool sha256CompressTwoHardware(std::uint32_t h1[8], const std::uint8_t* first, std::uint32_t h2[8],
                               const std::uint8_t* second, std::size_t count) {
  const CompressTwoFn hardware = hardwarePaths().two;
  if (hardware == nullptr) return false;
  hardware(h1, first, h2, second, count);
  return true;
}

// Makes every digest use the portable code (or the best path again), so tests
// and benchmarks can compare whole digests on each path.
void sha256ForcePortable(bool on) { sForcePortable.store(on, std::memory_order_relaxed); }

}  // namespace appdata
