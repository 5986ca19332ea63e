// SPDX-License-Identifier: MIT
// An archive being written: its scratch file, the buffer file data is copied
// through, where it has got to, and the pieces every entry is written with
// (local and central headers, writes at an offset, write-back as it goes).
#ifndef APPDATA_SRC_ZIP_ARCHIVE_OUT_H_
#define APPDATA_SRC_ZIP_ARCHIVE_OUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/read_buffer.h"
#include "outcomes/outcome.h"

namespace appdata {

// What the central directory needs of a copied file beyond its name: twelve
// bytes a file, so that tens of thousands of them cost little.
struct CopiedEntry {
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;  // of its local header
};

struct ArchiveOut {
  std::FILE* out = nullptr;
  // Page-aligned: the kernel copies a file into it twice as fast as into
  // memory 16 bytes off (what malloc gives).
  PageBuffer buffer{kReadSize};
  // The central records of the entries that aren't copied files (texts, the
  // late entry), in order; the files' are made from `copied` at the end.
  std::string central;
  std::vector<CopiedEntry> copied;  // one a file, in the order of the files
  std::uint32_t count = 0;
  // 64 bits so that the size guard sees the true position even past 4 GiB.
  std::uint64_t offset = 0;
  std::uint64_t copiedBytes = 0;
  std::uint64_t total = 0;
  // Bytes of the archive already handed to the kernel for write-back.
  std::uint64_t writeBackFrom = 0;
  std::string joined;  // a small file's header and data, written as one
};

// Why an archive fails when a write does.
inline Reason writeFailure() { return because(ReasonCode::writeDiskFull); }

std::string localHeader(std::string_view name, std::uint32_t crc, std::uint32_t size);
void appendCentralHeader(std::string& central, std::string_view name, std::uint32_t crc,
                         std::uint32_t size, std::uint32_t offset);

// Writes all of `size` bytes (after `header`, when given) at `offset` of the
// archive, past its stdio buffer: the caller has flushed that.
bool writeAt(ArchiveOut& archive, std::uint64_t offset, const void* data, std::size_t size,
             std::string_view header = {});

// Starts write-back of the archive below `end` that hasn't been started yet,
// once 8 MiB have gathered, so the disk works while the next files are read
// and the final sync has little left to wait for. Where write-back can't be
// started (foundations/sync.h), the sync does it all.
void startWriteBack(ArchiveOut& archive, std::uint64_t end);

// The share of the file data copied so far, as progress up to 90%.
void reportCopied(const ArchiveOut& archive);

}  // namespace appdata

#endif  // APPDATA_SRC_ZIP_ARCHIVE_OUT_H_
