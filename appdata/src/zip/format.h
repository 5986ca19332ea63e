// SPDX-License-Identifier: MIT
// The zip format as the writer makes it and the reader takes it: signatures,
// record sizes, field values, little-endian fields, and the one struct for a
// record of the central directory.
#ifndef APPDATA_SRC_ZIP_FORMAT_H_
#define APPDATA_SRC_ZIP_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace appdata {

// ---- Records ---------------------------------------------------------------------

// What opens a record, and the length of its fixed part.
struct RecordKind {
  std::uint32_t signature;
  std::size_t size;
};
inline constexpr RecordKind kLocalHeader{0x04034b50, 30};
inline constexpr RecordKind kCentralHeader{0x02014b50, 46};
inline constexpr RecordKind kEndRecord{0x06054b50, 22};
inline constexpr RecordKind kZip64Locator{0x07064b50, 20};
// The end record plus the longest comment it can announce.
constexpr std::size_t kTailSize = kEndRecord.size + 65536;

// ---- Field values ------------------------------------------------------------------

constexpr std::uint16_t kZipVersion = 20;
// "Made by" a Unix host (upper byte 3): readers then trust the UTF-8 flag and
// take the file mode from the upper 16 bits of the external attributes.
constexpr std::uint16_t kMadeByUnix = (3 << 8) | kZipVersion;
constexpr std::uint32_t kRegularFileMode = 0100644;  // S_IFREG, rw-r--r--
// General-purpose flags, and compression methods.
enum : std::uint16_t { kFlagEncrypted = 0x0001, kFlagUtf8Name = 0x0800 };
enum : std::uint16_t { kMethodStored = 0, kMethodDeflated = 8 };
// Every entry is written at 00:00:00 on 1 January 1980.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = 0x0021;
// What a ZIP64 archive writes in a field whose real value lies elsewhere.
constexpr std::uint16_t kCountMarker = 0xffff;
constexpr std::uint32_t kSizeMarker = 0xffffffff;
// The CRC-32 of nothing, where every CRC-32 starts (zlib's crc32(0, Z_NULL, 0)).
constexpr std::uint32_t kEmptyCrc = 0;

// The most entries the end record can count without ZIP64.
constexpr std::uint32_t kMostEntries = 0xffff;
// Keeps every offset and size we write within 32 bits, with room to spare.
constexpr std::uint64_t kLargestEnd = 0xFFFFFBF0;
// The piece in which data is inflated, and stored data read without a buffer
// of the caller's.
constexpr std::size_t kZipChunkSize = 65536;

// ---- Little-endian fields --------------------------------------------------------
inline void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

inline void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

inline std::uint16_t get16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t get32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(get16(bytes)) |
         (static_cast<std::uint32_t>(get16(bytes + 2)) << 16);
}

// ---- A central-directory record -----------------------------------------------------

// The fields of one central-directory record that reading an entry takes. Its
// name is held apart: in a ZipDirectory, names[nameAt, nameAt + nameLength);
// while the directory is read, in the reader's buffer.
struct ZipRecord {
  std::uint32_t crc = 0;
  std::uint32_t packedSize = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;  // of its local header
  std::uint32_t nameAt = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;  // general-purpose bits; kFlagEncrypted marks encryption
};

}  // namespace appdata

#endif  // APPDATA_SRC_ZIP_FORMAT_H_
