// SPDX-License-Identifier: MIT
// Checking what is about to be moved into the user folder against what was
// checked before: the staged files against staging's record (size and
// SHA-256), and what a restore unpacked against the backup's sizes and
// CRC-32s. A file is opened without following a link on its way, and must
// be a plain file; a second check also finds the very file of the first.
#ifndef APPDATA_SRC_STARTUP_STAGED_CHECK_H_
#define APPDATA_SRC_STARTUP_STAGED_CHECK_H_

#include <appdata/appdata.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace appdata {

// What a file was when it was checked: the same device, inode, size and
// change time later is the same file with the same bytes (any write moves
// the change time on, and nobody can set it back).
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t changedSeconds = 0, changedNanoseconds = 0;
  bool operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
  }
};
// The stamp of the file whose status is `info`.
FileStamp stampOf(const struct stat& info);
// Each staged file's stamp as it was checked, by its relative name.
using CheckedIdentities = std::map<std::string, FileStamp>;

// What a check of the files came to.
enum class FileCheck {
  same,       // every file is as it was checked
  changed,    // one is missing, added, changed or no plain file: `file` names it
  unreadable  // one can't be read now (it may be at a later start)
};
struct CheckResult {
  FileCheck outcome = FileCheck::same;
  // For `changed`: how (checkedFile...), or importRecordGone when staging's
  // record isn't there at all.
  ReasonCode what = ReasonCode::none;
  std::string file;  // the file it is about
  int error = 0;     // for `unreadable`: the system's error
};

// Checks the staged files, `listed` (the staging folder's listing), against
// staging's record. The first check reads every file whole and fills
// `identities`; a later one (`first` false) finds each file to be the very
// one checked then, by its stamp, without reading it again.
CheckResult checkStagedFiles(const Places& places, const std::vector<std::string>& listed,
                             CheckedIdentities& identities, bool first);

// What a restore expects of one unpacked file.
struct UnpackedFile {
  std::string name;  // relative to the user folder (and to the unpacking folder)
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// Checks the files unpacked below `unpackDir` against the backup's sizes and
// CRC-32s.
CheckResult checkUnpackedFiles(const std::string& unpackDir,
                               const std::vector<UnpackedFile>& files);

}  // namespace appdata

#endif  // APPDATA_SRC_STARTUP_STAGED_CHECK_H_
