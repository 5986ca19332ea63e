// SPDX-License-Identifier: MIT
#include "foundations/read_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "foundations/files.h"

namespace appdata {

// Supplies what a whole-file read needs: a descriptor that is not a folder, a buffer sized to the
// file and a read that survives signals. If both allocations fail, the buffer has null data and
// size 0.
PageBuffer::PageBuffer(std::size_t size) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t alignment = page > 0 ? static_cast<std::size_t>(page) : 4096;
  void* memory = nullptr;
  if (::posix_memalign(&memory, alignment, size) == 0) {
    data_ = static_cast<unsigned char*>(memory);
    size_ = size;
  } else {
    // Aligned memory is an optimisation; ordinary memory still reads right.
    data_ = static_cast<unsigned char*>(std::malloc(size));
    size_ = data_ != nullptr ? size : 0;
  }
}

PageBuffer::~PageBuffer() { std::free(data_); }

// Rounds up to the next page strictly above the file size: 4095 gives 4096, but 4096 gives 8192,
// leaving room for the read to come up short at the end.
std::size_t readBufferSize(std::uint64_t fileSize) {
  constexpr std::uint64_t kPage = 4096;
  const std::uint64_t wanted = (fileSize / kPage + 1) * kPage;
  return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kReadSize));
}

int openForReadingFd(const std::string& path, struct stat* info) {
  int fd = openRetried(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat own;
  struct stat* status = info != nullptr ? info : &own;
  const bool looked = ::fstat(fd, status) == 0;
  if (!looked || S_ISDIR(status->st_mode)) {
    // errno says why, for the reason that names the file.
    const int error = looked ? EISDIR : errno;
    ::close(fd);
    // Set again after close, which may overwrite errno.
    errno = error;
    return -1;
  }
  return fd;
}

long readSome(int fd, unsigned char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, data, size);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

}  // namespace appdata
