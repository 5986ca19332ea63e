// Chooses the SHA-256 compression for this processor.
#include "internal.h"

namespace appdata {

void sha256Compress(std::uint32_t h[8], const std::uint8_t* data, std::size_t count) {
  sha256CompressPortable(h, data, count);
}

}  // namespace appdata
