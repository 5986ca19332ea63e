// SPDX-License-Identifier: MIT
// Reading an entry's data: where it lies, verified as it streams to where it
// goes; and checking every entry of an archive. checkZip is public.
#ifndef APPDATA_SRC_ZIP_CHECK_H_
#define APPDATA_SRC_ZIP_CHECK_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/progress.h"
#include "foundations/read_buffer.h"
#include "foundations/sha256.h"
#include "zip/directory.h"
#include "zip/format.h"

namespace appdata {

// Where an entry's bytes go as they are read: nowhere (a check), or any of
// a text (appended to), a file, a digest and a function handed each piece.
struct EntrySink {
  std::string* text = nullptr;
  std::FILE* file = nullptr;
  Sha256* digest = nullptr;
  const std::function<void(const char* data, std::size_t size)>* take = nullptr;
  BytesProgress* progress = nullptr;  // counts the bytes read out
};

// Checks where the entry `record`, named `name`, of `directory` lies in the
// zip open as `in` (its local header, and that its data ends before the next
// entry begins), then reads its data, verifies it and hands it to `sink`.
// Never produces more than one byte past the recorded size, so a small entry
// can't inflate into gigabytes. Returns the reason, empty when whole; the
// bytes handed on are verified only then.
Reason readEntry(std::FILE* in, const ZipDirectory& directory, const ZipRecord& record,
                 std::string_view name, const EntrySink& sink);

// One of two entries read together by readEntryPair, and where its bytes go.
struct PairedEntry {
  ZipRecord record;
  std::string_view name;
  EntrySink sink;
  Reason reason;  // empty when it was read whole
};

// readEntry on two entries of `directory` at once. When both are stored and
// both sinks take a digest, their data is read in turns through `buffer`
// (made as large as it needs to be; a caller reading many pairs keeps it) and
// both digests are fed by updateBoth, so that the two SHA-256 chains overlap;
// otherwise they are read one after the other. Each entry gets the checks
// and the reason readEntry gives it; the second is read only when the first
// is whole, or read with it. Returns the first reason in order, empty when
// both are whole.
Reason readEntryPair(std::FILE* in, const ZipDirectory& directory, PairedEntry& first,
                     PairedEntry& second, std::vector<unsigned char>& buffer);

// checkZip reading stored data through `buffer` (page-aligned; the writer
// lends its own, so a read-back takes no second one). With `report`, the
// bytes read out move the percentage from 0 to 100. `kept`, when given,
// receives the directory the check read (records and names, without byName)
// when the archive is whole, so that its reader needn't read it again.
Reason checkZipThrough(const std::string& zip, int expected, const PageBuffer& buffer,
                       bool report = false, ZipDirectory* kept = nullptr);

// checkZip inside another operation's step (a restore's): that step and its
// percentage stand. The reason, none when the archive is whole.
Reason checkZipInStep(const std::string& zip, int expected);
// The same on the zip open as `in` (made unbuffered here), which the caller
// keeps to unpack from: `directory` receives what the check read, when the
// archive is whole (without byName).
Reason checkZipInStep(std::FILE* in, ZipDirectory& directory);

}  // namespace appdata

#endif  // APPDATA_SRC_ZIP_CHECK_H_
