// SPDX-License-Identifier: MIT
#include "zip/archive_out.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundations/progress.h"
#include "foundations/sync.h"
#include "foundations/text.h"
#include "zip/format.h"

namespace appdata {

namespace {

// Names that aren't UTF-8 go without the flag: readers that trust it refuse
// the whole archive, or skip the entry, when the bytes don't decode.
std::uint16_t nameFlags(std::string_view name) {
  return static_cast<std::uint16_t>(isUtf8(name) ? kFlagUtf8Name : 0);
}

void putCommonFields(std::string& out, std::uint32_t crc, std::uint32_t size,
                     std::string_view name) {
  put16(out, kZipVersion);
  put16(out, nameFlags(name));
  put16(out, kMethodStored);
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, crc);
  put32(out, size);  // compressed
  put32(out, size);  // uncompressed
  put16(out, static_cast<std::uint32_t>(name.size() & 0xffff));
  put16(out, 0);  // extra field length
}

}  // namespace

std::string localHeader(std::string_view name, std::uint32_t crc, std::uint32_t size) {
  std::string header;
  header.reserve(kLocalHeader.size + name.size());
  put32(header, kLocalHeader.signature);
  putCommonFields(header, crc, size, name);
  header.append(name);
  return header;
}

void appendCentralHeader(std::string& central, std::string_view name, std::uint32_t crc,
                         std::uint32_t size, std::uint32_t offset) {
  put32(central, kCentralHeader.signature);
  put16(central, kMadeByUnix);
  putCommonFields(central, crc, size, name);
  put16(central, 0);                       // comment length
  put16(central, 0);                       // disk number start
  put16(central, 0);                       // internal attributes
  put32(central, kRegularFileMode << 16);  // external attributes
  put32(central, offset);
  central.append(name);
}

namespace {

bool writeAllAt(int fd, std::uint64_t offset, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    offset += static_cast<std::uint64_t>(put);
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

bool writeAt(ArchiveOut& archive, std::uint64_t offset, const void* data, std::size_t size,
             std::string_view header) {
  const int fd = fileno(archive.out);
  const auto* bytes = static_cast<const char*>(data);
  // A small file goes out with its header in one write, as most saves are:
  // copying it beside the header costs less than a second call.
  constexpr std::size_t kJoinedUpTo = 64u << 10;
  if (!header.empty() && size <= kJoinedUpTo) {
    archive.joined.assign(header);
    archive.joined.append(bytes, size);
    return writeAllAt(fd, offset, archive.joined.data(), archive.joined.size());
  }
  return writeAllAt(fd, offset, header.data(), header.size()) &&
         writeAllAt(fd, offset + header.size(), bytes, size);
}

void startWriteBack(ArchiveOut& archive, std::uint64_t end) {
  constexpr std::uint64_t kWindow = 8u << 20;
  if (!canStartWriteBack() || end < archive.writeBackFrom + kWindow) return;
  (void)startWriteBack(fileno(archive.out), archive.writeBackFrom, end - archive.writeBackFrom);
  archive.writeBackFrom = end;
}

void reportCopied(const ArchiveOut& archive) {
  const std::uint64_t percent = archive.total == 0 ? 0 : archive.copiedBytes * 90 / archive.total;
  // A file that grew after it was measured must not push the figure past 90.
  setPercent(static_cast<std::int32_t>(std::min<std::uint64_t>(percent, 90)));
}

}  // namespace appdata
