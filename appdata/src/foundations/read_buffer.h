// SPDX-License-Identifier: MIT
// Reading whole files fast: the read size, a page-aligned buffer, and reads
// retried on interruption.
#ifndef APPDATA_SRC_FOUNDATIONS_READ_BUFFER_H_
#define APPDATA_SRC_FOUNDATIONS_READ_BUFFER_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace appdata {

// The size of one read of a whole file. Measured on the page cache: 1 MiB
// reads spend a quarter less time in the kernel than 128 KiB ones.
constexpr std::size_t kReadSize = 1u << 20;

// Memory aligned to a page. The kernel copies from the page cache into such a
// buffer fastest: a destination 16 bytes off a 32-byte boundary doubled the
// system time of reading a file, 8 bytes off made it five times longer.
class PageBuffer {
 public:
  explicit PageBuffer(std::size_t size);
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The buffer for reading a file of `fileSize` bytes whole: one page more than
// the file (so the end is seen in the same pass), at most kReadSize.
std::size_t readBufferSize(std::uint64_t fileSize);

// Opens `path` for reading; -1, with errno saying why (EISDIR for a folder),
// when it can't be opened or is a folder. The file's status goes to `info`
// when given.
int openForReadingFd(const std::string& path, struct stat* info);

// read(2) retried on EINTR: the bytes read, 0 at the end, -1 on an error.
long readSome(int fd, unsigned char* data, std::size_t size);

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_READ_BUFFER_H_
