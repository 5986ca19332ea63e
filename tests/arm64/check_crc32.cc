// SPDX-License-Identifier: MIT
// Checks the CRC-32 of a cross-built library without a test framework against
// a bitwise reference: the standard check value, every length 0..4096 from odd
// starts, and a long run fed in uneven pieces. Usage: check_crc32 [PATH], where
// PATH is the path the processor must take ("pclmul128", "armv8", "zlib", ...).
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "foundations/crc32.h"

namespace appdata {
const char* crc32PathName();
}  // namespace appdata

namespace {

std::uint32_t reference(const unsigned char* data, std::size_t size) {
  std::uint32_t running = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    running ^= data[i];
    for (int bit = 0; bit < 8; ++bit)
      running = (running >> 1) ^ (0xEDB88320u & (0u - (running & 1u)));
  }
  return ~running;
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  const std::string path = appdata::crc32PathName();
  if (argc > 1 && path != argv[1]) {
    std::printf("FAIL: took the %s path, not %s\n", path.c_str(), argv[1]);
    ++failures;
  }
  const unsigned char digits[] = "123456789";
  if (appdata::crc32Update(0, digits, 9) != 0xCBF43926u) {
    std::printf("FAIL: check value of \"123456789\"\n");
    ++failures;
  }
  std::mt19937 random(7);
  std::vector<unsigned char> data(4096 + 16);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  for (std::size_t start : {0u, 1u, 3u, 8u, 13u}) {
    for (std::size_t length = 0; length <= 4096 && failures < 10; ++length) {
      if (appdata::crc32Update(0, data.data() + start, length) !=
          reference(data.data() + start, length)) {
        std::printf("FAIL: length %zu from offset %zu\n", length, start);
        ++failures;
      }
    }
  }
  std::vector<unsigned char> run(1 << 20);
  for (auto& byte : run) byte = static_cast<unsigned char>(random());
  const std::size_t pieces[] = {1, 7, 64, 4095, 65536, 3};
  std::uint32_t crc = 0;
  for (std::size_t at = 0, i = 0; at < run.size(); ++i) {
    const std::size_t piece = std::min(pieces[i % 6], run.size() - at);
    crc = appdata::crc32Update(crc, run.data() + at, piece);
    at += piece;
  }
  if (crc != reference(run.data(), run.size())) {
    std::printf("FAIL: pieces of a 1 MiB run\n");
    ++failures;
  }
  std::printf("crc32 (%s): %s\n", path.c_str(), failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
