// SPDX-License-Identifier: MIT
#include "startup/staged_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "foundations/crc32.h"
#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/paths.h"
#include "foundations/read_buffer.h"
#include "foundations/sha256.h"
#include "foundations/skip_rules.h"
#include "foundations/text.h"
#include "move_files/requests.h"
#include "startup/common.h"

namespace appdata {

namespace {

// The file lines of the record, by name.
std::vector<StagedFile> recordedFiles(const std::string& record) {
  std::vector<StagedFile> files;
  forEachLine(record, [&](const std::string& line) {
    StagedFile file;
    if (readStagedFileLine(line, file)) files.push_back(std::move(file));
  });
  // The binary search in checkStagedFiles needs this order by name.
  std::sort(files.begin(), files.end(),
            [](const StagedFile& a, const StagedFile& b) { return a.name < b.name; });
  return files;
}

CheckResult changed(ReasonCode how, const std::string& file) {
  CheckResult result;
  result.outcome = FileCheck::changed;
  result.what = how;
  result.file = file;
  return result;
}

// A failed read doesn't show that the file changed, so it gets its own outcome and carries the
// errno for the message.
CheckResult unreadable(const std::string& file, int error) {
  CheckResult result;
  result.outcome = FileCheck::unreadable;
  result.file = file;
  result.error = error;
  return result;
}

// Opens `name` below the folder `root` for reading, following no link on the
// way or at its end: -1 with errno set otherwise (ELOOP or ENOTDIR for a link).
int openBelow(const std::string& root, const std::string& name) {
  // O_NOFOLLOW guards only the last part of a path, so the name is walked one part at a time, each
  // opened relative to the folder before it. For "sub/b.txt", "sub" is opened below the root as a
  // folder, then "b.txt" below that.
  FdHandle folder(openRetried(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return -1;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = name.find('/', at);
    const std::string part =
        name.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (slash == std::string::npos) {
      // O_NONBLOCK keeps a named pipe from holding up the open until a writer comes; the caller
      // rejects it by its type afterwards.
      return openAtRetried(folder.get(), part.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    const int next =
        openAtRetried(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    folder.reset(next);
    at = slash + 1;
  }
}

// Checks the file `name` below `root`: a plain file of `size` bytes, read
// whole into `digest` (the caller judges it) unless that is null. `stamp`
// receives what it is; `sameBytes`, whether its size was read to its end.
template <typename Digest>
CheckResult checkOne(const std::string& root, const std::string& name, std::uint64_t size,
                     Digest* digest, FileStamp& stamp, bool& sameBytes) {
  sameBytes = false;
  FdHandle file(openBelow(root, name));
  if (file.get() < 0) {
    if (errno == ENOENT) return changed(ReasonCode::checkedFileGone, name);
    // Something is there but of the wrong kind: a link, a non-folder in the middle of the path, or
    // for ENXIO something like a socket.
    if (errno == ELOOP || errno == ENOTDIR || errno == ENXIO)
      return changed(ReasonCode::checkedFileNotPlain, name);
    return unreadable(name, errno);
  }
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return unreadable(name, errno);
  if (!S_ISREG(info.st_mode)) return changed(ReasonCode::checkedFileNotPlain, name);
  // Taken from the open descriptor, so it describes the file being read even if the name is
  // replaced meanwhile, and before the first read, so a later write doesn't slip into it.
  stamp = stampOf(info);
  if (stamp.size != size) return changed(ReasonCode::checkedFileChanged, name);
  // Without a digest the stamp is the whole result; `sameBytes` stays false and says nothing here.
  if (digest == nullptr) return CheckResult();
  PageBuffer buffer(readBufferSize(size));
  std::uint64_t total = 0;
  long got = 0;
  while ((got = readSome(file.get(), buffer.data(), buffer.size())) > 0) {
    digest->feed(buffer.data(), static_cast<std::size_t>(got));
    total += static_cast<std::uint64_t>(got);
  }
  if (got < 0) return unreadable(name, errno);
  // A file that grew or shrank during the reading still returns the "same" outcome, so callers
  // that pass a digest must test this flag too.
  sameBytes = total == size;
  return CheckResult();
}

// ShaFeed and CrcFeed give both checksums the one `feed` call that checkOne expects, so staged and
// unpacked files share its opening and reading.
struct ShaFeed {
  Sha256 state;
  void feed(const unsigned char* data, std::size_t size) { state.update(data, size); }
};
struct CrcFeed {
  std::uint32_t crc = 0;
  void feed(const unsigned char* data, std::size_t size) { crc = crc32Update(crc, data, size); }
};

}  // namespace

// Device and inode tell which file it is. The change time is used because, unlike the modification
// time, a program can't simply set it back after writing.
FileStamp stampOf(const struct stat& info) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.changedSeconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  stamp.changedNanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
  return stamp;
}

// With `first` set, every recorded file that isn't skipped is read and hashed, and its stamp is
// kept in `identities`. Without it, contents aren't read: the stamps must equal the ones kept, so
// the same map has to come from an earlier first pass. The first problem found ends the check.
CheckResult checkStagedFiles(const Places& places, const std::vector<std::string>& listed,
                             CheckedIdentities& identities, bool first) {
  std::string record;
  const Read read = readWhole(inStaging(places, names::kStagedRecord), record);
  if (read == Read::failed) return unreadable(std::string(names::kStagedRecord), errno);
  if (read == Read::none) return changed(ReasonCode::importRecordGone, std::string());
  const std::vector<StagedFile> recorded = recordedFiles(record);
  const auto find = [&recorded](const std::string& name) {
    const auto it = std::lower_bound(
        recorded.begin(), recorded.end(), name,
        [](const StagedFile& file, const std::string& wanted) { return file.name < wanted; });
    return it != recorded.end() && it->name == name;
  };
  // This catches files that were added; ones that went missing fail to open in the loop below.
  // With a.gci and b.txt recorded but a.gci and c.txt listed, c.txt is reported here as added.
  for (const std::string& name : listed) {
    if (!find(name)) return changed(ReasonCode::checkedFileAdded, name);
  }
  for (const StagedFile& file : recorded) {
    // A file the listing leaves behind is never moved in, whatever it is.
    if (skipped(file.name)) continue;
    ShaFeed digest;
    FileStamp stamp;
    bool sameBytes = false;
    const CheckResult result = checkOne(places.stagingDir, file.name, file.size,
                                        first ? &digest : nullptr, stamp, sameBytes);
    if (result.outcome != FileCheck::same) return result;
    if (first) {
      if (!sameBytes || digest.state.hex() != file.digest) {
        return changed(ReasonCode::checkedFileChanged, file.name);
      }
      // Kept only once the digest agrees, so a later pass compares against a file whose bytes
      // matched the record.
      identities[file.name] = stamp;
      continue;
    }
    const auto was = identities.find(file.name);
    // A recorded name with no stamp from the first pass counts as changed.
    if (was == identities.end() || !(was->second == stamp)) {
      return changed(ReasonCode::checkedFileChanged, file.name);
    }
  }
  return CheckResult();
}

// Here size and CRC-32 come from the caller's list, not from a record on disk. No name is skipped,
// no stamp is kept, and an empty list passes.
CheckResult checkUnpackedFiles(const std::string& unpackDir,
                               const std::vector<UnpackedFile>& files) {
  for (const UnpackedFile& file : files) {
    CrcFeed crc;
    FileStamp stamp;
    bool sameBytes = false;
    const CheckResult result = checkOne(unpackDir, file.name, file.size, &crc, stamp, sameBytes);
    if (result.outcome != FileCheck::same) return result;
    if (!sameBytes || crc.crc != file.crc)
      return changed(ReasonCode::checkedFileChanged, file.name);
  }
  return CheckResult();
}

}  // namespace appdata
