// SPDX-License-Identifier: MIT
// The stored-zip writer: every file read once, the archive read back whole
// before it takes its name. writeZip, its simple form, is public.
#ifndef APPDATA_SRC_ZIP_WRITER_H_
#define APPDATA_SRC_ZIP_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundations/paths.h"

namespace appdata {

constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

// A file to copy into an archive.
struct ZipSource {
  std::string name;                   // the entry's name
  std::string path;                   // the file
  std::uint64_t size = kUnknownSize;  // the size it was listed with, when known
  std::string shown;                  // how a reason names it; the entry name when empty
};

// An entry written first in the archive but made last, from the SHA-256 of
// every file as it was copied (in the order of the files): its place of
// exactly `size` bytes is kept while the files go in.
struct LateEntry {
  std::string name;
  std::size_t size = 0;
  std::function<std::string(const std::vector<std::string>& digests)> make;
};

// writeZip reading each file once. Entries in order: `late` (when given),
// `texts`, `files`. Every file is read once, taking its CRC-32 (and its
// SHA-256 into `digests`, when given) as it is copied; a file whose size isn't
// the one listed, or that changes while it is read, fails the archive with
// "NAME changed while it was being read". The archive is read back whole
// before it takes its name, as with writeZip.
bool writeZipOf(const std::string& zip, const std::vector<ZipSource>& files, const Pairs& texts,
                const LateEntry* late, std::vector<std::string>* digests, std::string& err);

}  // namespace appdata

#endif  // APPDATA_SRC_ZIP_WRITER_H_
