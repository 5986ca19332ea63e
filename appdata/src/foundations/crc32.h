// SPDX-License-Identifier: MIT
// The zip CRC-32 (crc32_accel.cc).
#ifndef APPDATA_SRC_FOUNDATIONS_CRC32_H_
#define APPDATA_SRC_FOUNDATIONS_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace appdata {

// zlib's crc32 (the zip CRC-32: start from 0, feed pieces in order) on the
// fastest path this processor has; every path gives zlib's result.
std::uint32_t crc32Update(std::uint32_t crc, const unsigned char* data, std::size_t size);

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_CRC32_H_
