// SPDX-License-Identifier: MIT
// CRC-32 (the zip polynomial) on the fastest path this processor has: carry-
// less multiply folding on x86-64 (chosen at run time by cpuid), the ARMv8 CRC32
// instructions on arm64 (chosen at compile time, where the target has them),
// and zlib's crc32 otherwise. zlib stays the reference: every path must match it.
#include <zlib.h>

#include <atomic>
#include <cstring>

#include "foundations/crc32.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define APPDATA_CRC32_X86 1
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__aarch64__) && defined(__ARM_FEATURE_CRC32)
#define APPDATA_CRC32_ARM 1
#include <arm_acle.h>
#endif

namespace appdata {

// Internal hooks for the tests and benchmarks, which declare them themselves.
const char* crc32PathName();
void crc32ForceNarrow(bool on);

namespace {

std::uint32_t zlibCrc(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  uLong running = crc;
  while (size > 0) {
    const std::size_t piece = size < (1u << 30) ? size : (1u << 30);  // crc32 takes 32 bits
    running = crc32(running, data, static_cast<uInt>(piece));
    data += piece;
    size -= piece;
  }
  return static_cast<std::uint32_t>(running);
}

#if defined(APPDATA_CRC32_X86)

#define APPDATA_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

// x^(128+32) and x^(128-32) mod P (bit-reflected, shifted left by one) move
// a lane 16 bytes on.
alignas(16) const std::uint64_t kFold16[] = {0x01751997d0, 0x00ccaa009e};

APPDATA_CRC_TARGET inline __m128i load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// One folding step: the lane times x^k (both halves), plus the next 128 bits.
APPDATA_CRC_TARGET inline __m128i fold(__m128i lane, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x11), _mm_clmulepi64_si128(lane, k, 0x00)),
      next);
}

// 128 bits to 64, then Barrett reduction to 32 (the bit-reflected constants
// for the polynomial 0xEDB88320).
APPDATA_CRC_TARGET inline std::uint32_t reduceLane(__m128i x1) {
  alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold16));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x1 =
      _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), _mm_srli_si128(x1, 4));
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  __m128i x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}

// Folds the lane over the rest of the data 16 bytes at a time (`size` a
// multiple of 16), then reduces it.
APPDATA_CRC_TARGET inline std::uint32_t finishFold(__m128i x1, const unsigned char* data,
                                                   std::size_t size) {
  const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold16));
  for (; size >= 16; data += 16, size -= 16) x1 = fold(x1, k, load(data));
  return reduceLane(x1);
}

// Folds four lanes, in the order they cover the data, into the first, then
// finishes as finishFold does.
APPDATA_CRC_TARGET inline std::uint32_t finishLanes(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                                    const unsigned char* data, std::size_t size) {
  const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold16));
  x1 = fold(x1, k, x2);
  x1 = fold(x1, k, x3);
  x1 = fold(x1, k, x4);
  return finishFold(x1, data, size);
}

// Folds the lanes x1 to x4, which hold the first 4 * `step` bytes of `data`,
// over the blocks of 4 * `step` bytes that follow, with the `fold` and `load`
// of their width and `k` moving a lane one block on. Leaves `data` and `size`
// at what no block covers. One macro for the 128-bit and the 512-bit lanes,
// whose functions need targets of their own.
#define APPDATA_CRC_FOLD_LANES(fold, load, k, step)                  \
  do {                                                               \
    for (data += 4 * (step), size -= 4 * (step); size >= 4 * (step); \
         data += 4 * (step), size -= 4 * (step)) {                   \
      x1 = fold(x1, k, load(data));                                  \
      x2 = fold(x2, k, load(data + (step)));                         \
      x3 = fold(x3, k, load(data + 2 * (step)));                     \
      x4 = fold(x4, k, load(data + 3 * (step)));                     \
    }                                                                \
  } while (0)

// Folds four 128-bit lanes over the data, then down to one and reduces it.
// `size` is a multiple of 16 and at least 64; `crc` is the raw (inverted)
// register.
APPDATA_CRC_TARGET std::uint32_t foldCrc(std::uint32_t crc, const unsigned char* data,
                                         std::size_t size) {
  alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(data + 16);
  __m128i x3 = load(data + 32);
  __m128i x4 = load(data + 48);
  const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  APPDATA_CRC_FOLD_LANES(fold, load, k, 16);
  return finishLanes(x1, x2, x3, x4, data, size);
}

#define APPDATA_CRC_WIDE_TARGET \
  __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,vpclmulqdq,pclmul,sse4.1")))

APPDATA_CRC_WIDE_TARGET inline __m512i loadWide(const unsigned char* at) {
  return _mm512_loadu_si512(reinterpret_cast<const void*>(at));
}

// The 128-bit step on four lanes at once.
APPDATA_CRC_WIDE_TARGET inline __m512i foldWide(__m512i lanes, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lanes, k, 0x11),
                                   _mm512_clmulepi64_epi128(lanes, k, 0x00), next, 0x96);
}

// The same CRC 64 bytes to a register: four 512-bit registers of four lanes
// each fold 256 bytes at a time, then fold into one register, whose lanes
// fold into one. `size` is a multiple of 16 and at least 256.
APPDATA_CRC_WIDE_TARGET std::uint32_t foldCrcWide(std::uint32_t crc, const unsigned char* data,
                                                  std::size_t size) {
  // x^(2048+32) and x^(2048-32) mod P (bit-reflected, shifted left by one)
  // move a lane 256 bytes on; x^(512±32) move it 64 bytes on.
  alignas(64) static const std::uint64_t k2048[] = {0x011542778a, 0x01322d1430, 0x011542778a,
                                                    0x01322d1430, 0x011542778a, 0x01322d1430,
                                                    0x011542778a, 0x01322d1430};
  alignas(64) static const std::uint64_t k512[] = {0x0154442bd4, 0x01c6e41596, 0x0154442bd4,
                                                   0x01c6e41596, 0x0154442bd4, 0x01c6e41596,
                                                   0x0154442bd4, 0x01c6e41596};
  const __m512i far = _mm512_load_si512(reinterpret_cast<const void*>(k2048));
  const __m512i near = _mm512_load_si512(reinterpret_cast<const void*>(k512));
  const __m512i first = _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc)));
  __m512i x1 = _mm512_xor_si512(loadWide(data), first);
  __m512i x2 = loadWide(data + 64);
  __m512i x3 = loadWide(data + 128);
  __m512i x4 = loadWide(data + 192);
  APPDATA_CRC_FOLD_LANES(foldWide, loadWide, far, 64);
  x2 = foldWide(x1, near, x2);
  x3 = foldWide(x2, near, x3);
  x4 = foldWide(x3, near, x4);
  alignas(64) unsigned char lanes[64];
  _mm512_store_si512(reinterpret_cast<void*>(lanes), x4);
  return finishLanes(load(lanes), load(lanes + 16), load(lanes + 32), load(lanes + 48), data, size);
}

#undef APPDATA_CRC_FOLD_LANES

bool cpuHasFolding() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & (1u << 1)) != 0 && (ecx & (1u << 19)) != 0;  // PCLMULQDQ, SSE4.1
}

// AVX-512 (F, VL, BW, DQ) with VPCLMULQDQ, and an operating system that saves
// the 512-bit registers.
bool cpuHasWideFolding() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if ((ecx & (1u << 27)) == 0) return false;  // OSXSAVE
  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  // SSE, AVX, opmask, upper halves of ZMM0-15, ZMM16-31.
  if ((xcr0Low & 0xe6) != 0xe6) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool avx512 = (ebx & (1u << 16)) != 0 && (ebx & (1u << 17)) != 0 &&  // F, DQ
                      (ebx & (1u << 30)) != 0 && (ebx & (1u << 31)) != 0;    // BW, VL
  return avx512 && (ecx & (1u << 10)) != 0;                                  // VPCLMULQDQ
}

enum class Folding { none, narrow, wide };

Folding bestFolding() {
  if (!cpuHasFolding()) return Folding::none;
  return cpuHasWideFolding() ? Folding::wide : Folding::narrow;
}

std::atomic<bool> sNarrowOnly{false};

// Below this the wide registers don't pay for their set-up and reduction.
constexpr std::size_t kWideFrom = 512;

std::uint32_t hardwareCrc(std::uint32_t crc, const unsigned char* data, std::size_t size,
                          bool& done) {
  static const Folding folding = bestFolding();
  done = folding != Folding::none;
  if (!done) return crc;
  if (size >= 64) {
    const std::size_t body = size & ~static_cast<std::size_t>(15);
    const bool wide = folding == Folding::wide && body >= kWideFrom &&
                      !sNarrowOnly.load(std::memory_order_relaxed);
    crc = ~(wide ? foldCrcWide(~crc, data, body) : foldCrc(~crc, data, body));
    data += body;
    size -= body;
  }
  return zlibCrc(crc, data, size);
}

const char* pathName() {
  static const Folding folding = bestFolding();
  if (folding == Folding::none) return "zlib";
  return folding == Folding::wide && !sNarrowOnly.load(std::memory_order_relaxed) ? "vpclmul512"
                                                                                  : "pclmul128";
}

void forceNarrow(bool on) { sNarrowOnly.store(on, std::memory_order_relaxed); }

#elif defined(APPDATA_CRC32_ARM)

const char* pathName() { return "armv8"; }
void forceNarrow(bool) {}

std::uint32_t hardwareCrc(std::uint32_t crc, const unsigned char* data, std::size_t size,
                          bool& done) {
  done = true;
  std::uint32_t running = ~crc;
  for (; size >= 8; data += 8, size -= 8) {
    std::uint64_t word;
    std::memcpy(&word, data, 8);  // arm64 here is little-endian, as the instruction expects
    running = __crc32d(running, word);
  }
  for (; size > 0; ++data, --size) running = __crc32b(running, *data);
  return ~running;
}

#else

const char* pathName() { return "zlib"; }
void forceNarrow(bool) {}

std::uint32_t hardwareCrc(std::uint32_t crc, const unsigned char*, std::size_t, bool& done) {
  done = false;
  return crc;
}

#endif

}  // namespace

std::uint32_t crc32Update(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  bool done = false;
  const std::uint32_t fast = hardwareCrc(crc, data, size, done);
  return done ? fast : zlibCrc(crc, data, size);
}

// Which path crc32Update takes now: "vpclmul512", "pclmul128", "armv8" or "zlib".
const char* crc32PathName() { return pathName(); }

// Keeps crc32Update on the 128-bit folding (or the best path again), so tests
// can hold every path against zlib on a processor that has the wide one.
void crc32ForceNarrow(bool on) { forceNarrow(on); }

}  // namespace appdata
