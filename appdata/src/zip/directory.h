// SPDX-License-Identifier: MIT
// The central directory: read record by record through one fixed buffer and
// checked whole, or held compactly for many lookups. listZip is public.
#ifndef APPDATA_SRC_ZIP_DIRECTORY_H_
#define APPDATA_SRC_ZIP_DIRECTORY_H_

#include <appdata/appdata.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zip/format.h"

namespace appdata {

// Takes the records of a central directory as walkDirectory reads them.
class RecordVisitor {
 public:
  // Before the first record: the most records the directory can hold.
  virtual void expect(std::size_t most) = 0;
  // Each record in order; `name` points into the reader's buffer and holds
  // only until the next call. `record.nameAt` means nothing here.
  virtual void record(const ZipRecord& record, std::string_view name) = 0;

 protected:
  ~RecordVisitor() = default;
};

// Reads the central directory of `zip` and checks all of it, handing every
// record in order to `visitor`. Nothing is kept per record here, so a caller
// after one name allocates nothing for the others. `centralOffset` receives
// where the directory starts (local headers must lie before it). On false
// `err` holds the reason, and what was visited is to be thrown away.
bool walkDirectory(const std::string& zip, RecordVisitor& visitor, std::uint64_t& centralOffset,
                   Reason& err);
// The same on the zip open as `in`, which a caller keeps for reading its
// entries: what is read later is of the very file whose directory this is.
bool walkDirectory(int in, RecordVisitor& visitor, std::uint64_t& centralOffset, Reason& err);

// A zip's central directory read once, so that unpacking many of its entries
// costs one directory read rather than one per entry. Held compactly, since a
// move may hold tens of thousands of entries: a record of fixed fields for
// each, and every name once, one after another.
struct ZipDirectory {
  std::vector<ZipRecord> records;  // in directory order
  std::string names;
  std::uint64_t centralOffset = 0;           // local headers lie before it
  std::vector<std::uint32_t> sortedOffsets;  // every entry's local-header offset
  // Indices of `records` ordered by name, equal names by their place in the
  // directory: four bytes an entry rather than a second copy of every name.
  std::vector<std::uint32_t> byName;

  std::size_t count() const { return records.size(); }
  std::string_view nameOf(std::size_t index) const {
    return std::string_view(names).substr(records[index].nameAt, records[index].nameLength);
  }
  // The entry's name and size, as a listing gives them.
  ZipItem itemAt(std::size_t index) const;
  // Appends a record named `name`; sortedOffsets and byName are the caller's.
  void add(const ZipRecord& record, std::string_view name);
};

// Reads the central directory of `zip` into `directory`, with the reasons of
// walkDirectory; byName is left empty, for a reader that takes every entry in
// directory order.
bool readZipRecords(const std::string& zip, ZipDirectory& directory, Reason& err);
bool readZipRecords(int in, ZipDirectory& directory, Reason& err);

// Fills byName for `directory` as read by readZipRecords: from memory, no
// second read of the zip.
void indexByName(ZipDirectory& directory);

// readZipRecords with the index by name, for lookups.
bool readZipDirectory(const std::string& zip, ZipDirectory& directory, Reason& err);
// The same with the reason in English, for callers that give no outcome yet.
bool readZipDirectory(const std::string& zip, ZipDirectory& directory, std::string& err);

// The first entry in the directory named exactly `name` into `record`; false
// when there is none.
bool findEntry(const ZipDirectory& directory, std::string_view name, ZipRecord& record);

}  // namespace appdata

#endif  // APPDATA_SRC_ZIP_DIRECTORY_H_
