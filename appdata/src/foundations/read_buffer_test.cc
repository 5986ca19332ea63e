// SPDX-License-Identifier: MIT
// The read buffers: page-aligned, and sized to see a file's end in one pass.
#include "foundations/read_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ReadBuffer, PageAlignedAndBounded) {
  for (std::size_t size : {std::size_t{1}, std::size_t{4096}, appdata::kReadSize}) {
    appdata::PageBuffer buffer(size);
    ASSERT_EQ(buffer.size(), size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 4096, 0u) << size;
  }
  EXPECT_EQ(appdata::readBufferSize(0), 4096u);
  EXPECT_EQ(appdata::readBufferSize(4095), 4096u);
  EXPECT_EQ(appdata::readBufferSize(4096), 8192u);
  EXPECT_EQ(appdata::readBufferSize(std::uint64_t{1} << 40), appdata::kReadSize);
}

}  // namespace
