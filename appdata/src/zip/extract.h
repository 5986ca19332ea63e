// SPDX-License-Identifier: MIT
// Unpacking one entry, verified on the way: the public extractZip and
// extractZipToStream, and unpackEntry for a caller that holds the directory.
#ifndef APPDATA_SRC_ZIP_EXTRACT_H_
#define APPDATA_SRC_ZIP_EXTRACT_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "foundations/progress.h"
#include "zip/directory.h"

namespace appdata {

// Where unpackEntry puts an entry, and how. The bytes go to `into` when it is
// given, else to `take` when that is given, else to the file `dest`.
struct UnpackOptions {
  std::string dest;             // made new; whatever stands there is replaced
  std::string* into = nullptr;  // emptied first, then filled
  // Handed the bytes piece by piece as they are read, none kept; they are
  // verified only once the call returns true.
  const std::function<void(const char* data, std::size_t size)>* take = nullptr;
  std::FILE* archive = nullptr;  // the zip, opened once by a caller unpacking many entries
  bool makeFolder = true;        // false: the caller made dest's folder
  // True: dest's data, and the folders made for it, durable when the call
  // returns (dest's own entry is the caller's to sync). False: the caller
  // makes them durable later (syncTree), or drops them.
  bool sync = true;
  std::string* digest = nullptr;      // receives the SHA-256 of the bytes unpacked
  BytesProgress* progress = nullptr;  // counts the bytes unpacked
};

// extractZip into memory inside another operation's step (reading a
// backup's readme): that step and its percentage stand.
bool extractZipInStep(const std::string& zip, const std::string& name, std::string& into,
                      std::string& err);

// extractZip on a directory read before (readZipDirectory, or one entry's
// part of it): the same checks and reasons, and what `options` asks. On
// failure a file at `dest` may hold part of the entry.
bool unpackEntry(const std::string& zip, const ZipDirectory& directory, const std::string& name,
                 const UnpackOptions& options, Reason& err);
// The same with the reason in English, for callers that give no outcome yet.
bool unpackEntry(const std::string& zip, const ZipDirectory& directory, const std::string& name,
                 const UnpackOptions& options, std::string& err);

// An entry to unpack into a file the caller made (createScratchFile), so
// that the caller sees each file made before it judges the next name.
struct EntryToFile {
  std::string name;           // the entry's name
  std::FILE* file = nullptr;  // closed by unpackToFiles, whatever happens
  std::string digest;         // receives the SHA-256 of the bytes unpacked
};

// unpackEntry for `count` (one or two) entries into their files, from
// `archive` opened once, with no sync; two are read together (readEntryPair)
// so that their digests are taken at once. Each is verified as unpackEntry
// verifies it, and `err` is the reason it would give for the first that
// fails, in order. `buffer` is the caller's, kept from call to call.
bool unpackToFiles(std::FILE* archive, const ZipDirectory& directory, EntryToFile* entries,
                   std::size_t count, std::vector<unsigned char>& buffer, Reason& err);
// The same with the reason in English, for callers that give no outcome yet.
bool unpackToFiles(std::FILE* archive, const ZipDirectory& directory, EntryToFile* entries,
                   std::size_t count, std::vector<unsigned char>& buffer, std::string& err);

}  // namespace appdata

#endif  // APPDATA_SRC_ZIP_EXTRACT_H_
