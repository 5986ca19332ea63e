// CRC-32 (the zip polynomial) on the fastest path this processor has: carry-
// less multiply folding on x86-64 (chosen at run time by cpuid), the ARMv8 CRC32
// instructions on arm64 (chosen at compile time, where the target has them),
// and zlib's crc32 otherwise. zlib stays the reference: every path must match it.
#include "internal.h"

#include <zlib.h>

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define APPDATA_CRC32_X86 1
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__aarch64__) && defined(__ARM_FEATURE_CRC32)
#define APPDATA_CRC32_ARM 1
#include <arm_acle.h>
#endif

namespace appdata {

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

APPDATA_CRC_TARGET inline __m128i load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// One folding step: the lane times x^k (both halves), plus the next 128 bits.
APPDATA_CRC_TARGET inline __m128i fold(__m128i lane, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x11), _mm_clmulepi64_si128(lane, k, 0x00)),
                       next);
}

// Folds four 128-bit lanes over the data, then down to one and reduces it
// (the bit-reflected constants for the polynomial 0xEDB88320). `size` is a
// multiple of 16 and at least 64; `crc` is the raw (inverted) register.
APPDATA_CRC_TARGET std::uint32_t foldCrc(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(data + 16);
  __m128i x3 = load(data + 32);
  __m128i x4 = load(data + 48);
  data += 64;
  size -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  for (; size >= 64; data += 64, size -= 64) {
    x1 = fold(x1, k, load(data));
    x2 = fold(x2, k, load(data + 16));
    x3 = fold(x3, k, load(data + 32));
    x4 = fold(x4, k, load(data + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = fold(x1, k, x2);
  x1 = fold(x1, k, x3);
  x1 = fold(x1, k, x4);
  for (; size >= 16; data += 16, size -= 16) x1 = fold(x1, k, load(data));

  // 128 bits to 64, then Barrett reduction to 32.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), _mm_srli_si128(x1, 4));
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  __m128i x2r = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  x2r = _mm_clmulepi64_si128(_mm_and_si128(x2r, low32), k, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2r), 1));
}

bool cpuHasFolding() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & (1u << 1)) != 0 && (ecx & (1u << 19)) != 0;  // PCLMULQDQ, SSE4.1
}

std::uint32_t hardwareCrc(std::uint32_t crc, const unsigned char* data, std::size_t size, bool& done) {
  static const bool folding = cpuHasFolding();
  done = folding;
  if (!folding) return crc;
  if (size >= 64) {
    const std::size_t body = size & ~static_cast<std::size_t>(15);
    crc = ~foldCrc(~crc, data, body);
    data += body;
    size -= body;
  }
  return zlibCrc(crc, data, size);
}

#elif defined(APPDATA_CRC32_ARM)

std::uint32_t hardwareCrc(std::uint32_t crc, const unsigned char* data, std::size_t size, bool& done) {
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

}  // namespace appdata
