// SPDX-License-Identifier: MIT
// The stored-zip writer: every file read once, the archive read back whole
// before it takes its name. writeZip, its simple form, is public.
#ifndef APPDATA_SRC_ZIP_WRITER_H_
#define APPDATA_SRC_ZIP_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/paths.h"
#include "foundations/sha256.h"
#include "zip/copy_files.h"
#include "zip/directory.h"

namespace appdata {

// The bytes one stored entry adds to an archive: its local and central
// headers, its name twice and its `size` bytes of data.
std::uint64_t storedEntryLength(std::size_t nameSize, std::uint64_t size);

// The length of an archive of no entries: its end record.
std::uint64_t emptyArchiveLength();

// Why an archive of `entries` entries and `length` bytes (the empty archive
// and every storedEntryLength) can't be a zip at all: zipTooManyFiles or
// zipTooBigInAll, naming the archive by `what` (archiveBackup: "the backup
// would hold more than 65,535 files, more than a zip can hold"). Empty when
// it can.
Reason zipCapacityProblem(std::uint64_t entries, std::uint64_t length, ReasonCode what);

// zipCapacityProblem, then whether the archive fits on the file system that
// `zip` is to be written on (roomNeeded: "it needs 812 MB, 301 MB are
// free"): asked before a byte is read or written.
Reason zipFitProblem(const std::string& zip, std::uint64_t entries, std::uint64_t length,
                     ReasonCode what);

// An entry written first in the archive but made last, from the SHA-256 of
// every file as it was copied (in the order of the files): its place of
// exactly `size` bytes is kept while the files go in. `make` hands its text
// to `put` piece by piece, so that no more of it is held at once than a piece.
struct LateEntry {
  using Put = std::function<void(std::string_view piece)>;
  std::string name;
  std::size_t size = 0;
  std::function<void(const std::vector<Sha256Digest>& digests, const Put& put)> make;
};

// writeZip reading each file once. Entries in order: `late` (when given),
// `texts`, `files`. Every file is read once, taking its CRC-32 (and its
// SHA-256 into `digests`, when given) as it is copied; a file whose size isn't
// the one listed, or that changes while it is read, fails the archive with
// "NAME changed while it was being read". The archive is read back whole
// before it takes its name, as with writeZip; `readBack`, when given,
// receives the directory that read-back verified (without byName), so that
// a caller needing the sizes and CRC-32s reads none of it again. An archive
// that zipFitProblem refuses (as "the zip") is refused before anything is made.
bool writeZipOf(const std::string& zip, const ZipSources& files, const Pairs& texts,
                const LateEntry* late, std::vector<Sha256Digest>* digests, Reason& err,
                ZipDirectory* readBack = nullptr);
// The same with the reason in English, for callers that give no outcome yet.
bool writeZipOf(const std::string& zip, const ZipSources& files, const Pairs& texts,
                const LateEntry* late, std::vector<Sha256Digest>* digests, std::string& err);

}  // namespace appdata

#endif  // APPDATA_SRC_ZIP_WRITER_H_
