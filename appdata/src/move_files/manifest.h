// SPDX-License-Identifier: MIT
// The move file's list of files (quillory-move.txt): its lines as the writer
// writes them and as staging reads them back.
//
// The list is text: "quillory-move 1", then "from " and the release code,
// then a line per file: its SHA-256 as 64 lower-case hex digits, its size in
// decimal and its name, with one blank between them. Every line ends in "\n".
#ifndef APPDATA_SRC_MOVE_FILES_MANIFEST_H_
#define APPDATA_SRC_MOVE_FILES_MANIFEST_H_

#include <appdata/appdata.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace appdata {

// Far above any real list: a zip holds at most 65,535 entries, and a line is
// a digest, a size and a name.
constexpr std::uint32_t kLargestManifest = 64u << 20;

// The first two lines of the list of a move from release `code`.
std::string manifestHead(const std::string& code);

// The line of one file.
std::string manifestLine(const std::string& digest, std::uint64_t size, const std::string& name);

// The length of that line, known before the digest is.
std::size_t manifestLineSize(std::uint64_t size, const std::string& name);

// The move's list of files, held small: staging a move of tens of thousands
// of files needs its list and the zip's directory, and nothing else by the
// file. Each name is kept once, ended by a zero byte (no accepted name holds
// one), the digest as its 32 bytes.
class FileList {
 public:
  struct Item {
    std::uint64_t size = 0;
    std::uint32_t nameAt = 0;
    unsigned char digest[32] = {};
    bool digestKnown = false;  // false: the list gave no digest that any file could have
    std::uint8_t marks = 0;    // free for the caller: staging marks how it judged the name
  };

  void reserve(std::size_t items, std::size_t nameBytes) {
    items_.reserve(items);
    names_.reserve(nameBytes);
  }

  void add(const std::string& name, std::string_view digest, std::uint64_t size);

  // Orders the items by unsigned byte value of their names and keeps, of
  // names listed more than once, the last line's.
  void settle();

  std::string_view name(const Item& item) const {
    return std::string_view(names_.data() + item.nameAt);
  }

  // True when a settled list holds `wanted`.
  bool holds(std::string_view wanted) const;

  std::vector<Item>& items() { return items_; }

 private:
  std::vector<Item> items_;
  std::string names_;
};

// True when the listed digest is the one `hex` spells.
bool sameDigest(const FileList::Item& item, const std::string& hex);

// Reads the move's list as it is unpacked, a line at a time, into `files`:
// no more of it is held than one line. The first problem is kept and the
// rest of the list is only read through, so that damage found at its end
// still comes first.
class ListReader {
 public:
  explicit ListReader(FileList& files) : files_(files) {}

  // The next piece of the list.
  void take(const char* data, std::size_t size);

  // Called once after the last piece.
  void finish();

  // The release code of the second line.
  const std::string& code() const { return code_; }
  // The first problem, as a reason; empty when there was none.
  const Reason& fault() const { return fault_; }

 private:
  void line(std::string_view text);

  FileList& files_;
  std::string partial_;
  std::string name_;
  std::string code_;
  Reason fault_;
  std::size_t lines_ = 0;
};

}  // namespace appdata

#endif  // APPDATA_SRC_MOVE_FILES_MANIFEST_H_
