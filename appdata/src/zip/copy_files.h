// SPDX-License-Identifier: MIT
// Copying files into an archive as stored entries, each read once, its
// CRC-32 (and SHA-256, when asked) taken as it is copied; two files at a time
// when both digests are wanted, so that the two SHA-256 chains overlap.
#ifndef APPDATA_SRC_ZIP_COPY_FILES_H_
#define APPDATA_SRC_ZIP_COPY_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/name_list.h"
#include "foundations/sha256.h"
#include "zip/archive_out.h"

namespace appdata {

// The files to copy into an archive, held compactly: the names once, in a
// list the caller keeps, and the rest made from them as each file is copied.
struct ZipSources {
  const NameList* names = nullptr;  // with their sizes, where known
  // Each file is `root` + "/" + its name, or the same place of `paths` when
  // that is given.
  std::string root;
  const NameList* paths = nullptr;
  std::string entryPrefix;      // each entry is named this and the file's name
  bool showEntryNames = false;  // reasons name the entry, not the file's name

  std::size_t count() const { return names == nullptr ? 0 : names->size(); }
  std::string entryName(std::size_t index) const;
  std::string path(std::size_t index) const;
  std::string shown(std::size_t index) const;
};

// Copies every file of `sources` into `archive` from its offset on, in order,
// recording each in `archive.copied`, and each file's SHA-256 into `digests`
// when given. A file that can't be read, whose size isn't the one listed
// (when known), or that changes while it is read, fails the copy with
// `reason` naming it; so does a write that fails.
bool copyFiles(ArchiveOut& archive, const ZipSources& sources, std::vector<Sha256Digest>* digests,
               Reason& reason);

}  // namespace appdata

#endif  // APPDATA_SRC_ZIP_COPY_FILES_H_
