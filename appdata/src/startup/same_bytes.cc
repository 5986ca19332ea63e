// SPDX-License-Identifier: MIT
#include "startup/same_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "foundations/files.h"
#include "foundations/read_buffer.h"
#include "zip/extract.h"

namespace appdata {

// The user file is opened and checked for kind and size first, so a mismatch there costs no
// unpacking. The entry is then unpacked into a callback that reads as many bytes from the user
// file as each chunk holds and compares the two. A failure on either side counts as "not the
// same".
bool sameAsEntry(std::FILE* archive, const ZipDirectory& directory, const std::string& name,
                 const ZipRecord& entry, const std::string& userPath) {
  const FdHandle file(openRetried(userPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != entry.size) {
    return false;
  }
  bool same = true;
  std::vector<unsigned char> mine;
  const std::function<void(const char*, std::size_t)> compare = [&](const char* data,
                                                                    std::size_t size) {
    // The callback has no way to stop the unpacking, so chunks after the first difference are
    // simply ignored.
    if (!same) return;
    mine.resize(size);
    std::size_t got = 0;
    // One read may bring less than asked for; an early end or an error leaves `got` short and so
    // counts as a difference.
    while (got < size) {
      const long piece = readSome(file.get(), mine.data() + got, size - got);
      if (piece <= 0) break;
      got += static_cast<std::size_t>(piece);
    }
    same = got == size && std::memcmp(mine.data(), data, size) == 0;
  };
  UnpackOptions options;
  options.take = &compare;
  options.archive = archive;
  std::string err;
  if (!unpackEntry(std::string(), directory, name, options, err) || !same) return false;
  // Nothing may follow: the file grew while it was compared.
  unsigned char more = 0;
  return readSome(file.get(), &more, 1) == 0;
}

}  // namespace appdata
