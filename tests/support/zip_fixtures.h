// SPDX-License-Identifier: MIT
// Zip archives built byte by byte for the zip tests, so that every field a
// case depends on is visible in the test: members (an entry's stored bytes
// and its record), a builder that lays them out, and the records themselves.
#ifndef APPDATA_TESTS_SUPPORT_ZIP_FIXTURES_H_
#define APPDATA_TESTS_SUPPORT_ZIP_FIXTURES_H_

#include <appdata/appdata.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace appdata_test {

// What the reader says of a file with no end record.
inline const char kNoEnd[] = "it isn't a whole zip file (cut short?)";

inline std::uint32_t crcOf(const std::string& data) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                          reinterpret_cast<const Bytef*>(data.data()),
                                          static_cast<uInt>(data.size())));
}

// Raw deflate (no zlib header), as zip stores it.
inline std::string rawDeflate(const std::string& data, int level = 9) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Raw deflate of `count` zero bytes, streamed so the zeros never sit in memory.
inline std::string deflatedZeros(std::size_t count) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[65536];
  while (true) {
    const std::size_t piece = std::min(count, zeros.size());
    count -= piece;
    s.next_in = reinterpret_cast<Bytef*>(&zeros[0]);
    s.avail_in = static_cast<uInt>(piece);
    const int flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
    int result;
    do {
      s.next_out = reinterpret_cast<Bytef*>(buffer);
      s.avail_out = sizeof buffer;
      result = deflate(&s, flush);
      out.append(buffer, sizeof buffer - s.avail_out);
    } while (s.avail_out == 0);
    if (flush == Z_FINISH) {
      EXPECT_EQ(result, Z_STREAM_END);
      break;
    }
  }
  deflateEnd(&s);
  return out;
}

// One entry as it will sit in a fixture: its stored bytes and its record.
struct Member {
  std::string name;
  std::string packed;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
  std::uint16_t flags = 0x0800;
  std::uint16_t madeBy = 20;
  std::uint32_t external = 0;
};

inline Member stored(const std::string& name, const std::string& content) {
  return Member{name, content, 0, crcOf(content), static_cast<std::uint32_t>(content.size())};
}

inline Member deflated(const std::string& name, const std::string& content) {
  return Member{name, rawDeflate(content), 8, crcOf(content),
                static_cast<std::uint32_t>(content.size())};
}

inline void commonFields(std::string& out, const Member& m) {
  le16(out, 20);
  le16(out, m.flags);
  le16(out, m.method);
  le16(out, 0);
  le16(out, 0x0021);
  le32(out, m.crc);
  le32(out, static_cast<std::uint32_t>(m.packed.size()));
  le32(out, m.size);
  le16(out, static_cast<std::uint32_t>(m.name.size()));
  le16(out, 0);
}

inline std::string localRecord(const Member& m) {
  std::string out;
  le32(out, 0x04034b50);
  commonFields(out, m);
  return out + m.name + m.packed;
}

inline std::string centralRecord(const Member& m, std::uint32_t offset) {
  std::string out;
  le32(out, 0x02014b50);
  le16(out, m.madeBy);
  commonFields(out, m);
  le16(out, 0);
  le16(out, 0);
  le16(out, 0);
  le32(out, m.external);
  le32(out, offset);
  return out + m.name;
}

inline std::string endRecord(std::uint32_t count, std::uint32_t centralSize,
                             std::uint32_t centralOffset, std::uint32_t commentLength = 0) {
  std::string out;
  le32(out, 0x06054b50);
  le16(out, 0);
  le16(out, 0);
  le16(out, count);
  le16(out, count);
  le32(out, centralSize);
  le32(out, centralOffset);
  le16(out, commentLength);
  return out;
}

// Local records first, then the central records in the order added.
struct ZipBuilder {
  std::string body;
  std::string central;
  std::uint32_t count = 0;

  std::uint32_t add(const Member& m) {
    const std::uint32_t offset = addLocal(m);
    addCentral(m, offset);
    return offset;
  }
  std::uint32_t addLocal(const Member& m) {
    const auto offset = static_cast<std::uint32_t>(body.size());
    body += localRecord(m);
    return offset;
  }
  void addCentral(const Member& m, std::uint32_t offset) {
    central += centralRecord(m, offset);
    ++count;
  }
  std::string finish(const std::string& after = "") const {
    return body + central +
           endRecord(count, static_cast<std::uint32_t>(central.size()),
                     static_cast<std::uint32_t>(body.size())) +
           after;
  }
};

inline std::vector<std::string> namesIn(const std::string& zip) {
  std::vector<appdata::ZipItem> items;
  std::string err;
  EXPECT_TRUE(appdata::listZip(zip, items, err)) << err;
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  return names;
}

inline std::uintmax_t sizeOf(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// A sparse file of `size` bytes: takes no room on disk, reads as zeros.
inline bool makeSparse(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}

// A stored entry as our writer records it: made on Unix (host byte 3) as a
// regular file of mode 0644, the UTF-8 flag only on a name that is UTF-8.
inline Member written(const std::string& name, const std::string& content, bool utf8 = true) {
  Member m = stored(name, content);
  m.madeBy = 0x0314;
  m.external = 0100644u << 16;
  m.flags = utf8 ? 0x0800 : 0;
  return m;
}

}  // namespace appdata_test

#endif  // APPDATA_TESTS_SUPPORT_ZIP_FIXTURES_H_
