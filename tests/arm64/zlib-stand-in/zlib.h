// SPDX-License-Identifier: MIT
// The two pieces of zlib that the CRC-32 code falls back on, for a cross build
// that has no arm64 zlib to link: a plain bitwise CRC-32 of the zip polynomial.
#ifndef APPDATA_TESTS_ARM64_ZLIB_STAND_IN_H_
#define APPDATA_TESTS_ARM64_ZLIB_STAND_IN_H_

typedef unsigned long uLong;
typedef unsigned int uInt;
typedef unsigned char Bytef;
#define Z_NULL 0

static inline uLong crc32(uLong crc, const Bytef* data, uInt size) {
  if (data == Z_NULL) return 0;
  unsigned int running = ~static_cast<unsigned int>(crc);
  for (uInt i = 0; i < size; ++i) {
    running ^= data[i];
    for (int bit = 0; bit < 8; ++bit)
      running = (running >> 1) ^ (0xEDB88320u & (0u - (running & 1u)));
  }
  return ~running;
}

#endif  // APPDATA_TESTS_ARM64_ZLIB_STAND_IN_H_
