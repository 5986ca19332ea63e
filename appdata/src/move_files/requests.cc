// SPDX-License-Identifier: MIT
#include "move_files/requests.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/operation.h"
#include "foundations/paths.h"
#include "foundations/state_files.h"
#include "foundations/text.h"
#include "foundations/work_lock.h"
#include "outcomes/outcome.h"

namespace appdata {

namespace {

// The record, with a "use" line when `choice` isn't empty.
std::string stagedText(const Staged& staged, std::string_view choice) {
  std::string text = "from " + staged.code + "\n";
  if (!choice.empty()) text.append("use ").append(choice).append("\n");
  text += "files " + std::to_string(staged.fileCount) + "\n";
  for (const std::string& name : staged.conflicts) text += "C " + name + "\n";
  return text;
}

// Why the request `name` can't be written now: a change waits to be finished
// first, or a file of someone else's stands at its name. None when it can.
Reason requestBlocked(const Places& places, std::string_view name) {
  Reason why = unfinishedChangeReason(places);
  if (!why.empty()) return why;
  if (lookAtStateFile(places, name) == StateFile::foreign) {
    return because(ReasonCode::stateFileInTheWay, {inState(places, name)});
  }
  return Reason();
}

}  // namespace

std::string stagedRecord(const Staged& staged) { return stagedText(staged, {}); }

std::string stagedFileLine(const unsigned char (&digest)[32], std::uint64_t size,
                           std::string_view name) {
  static const char kHex[] = "0123456789abcdef";
  std::string line = "F ";
  for (unsigned char byte : digest) {
    line += kHex[byte >> 4];
    line += kHex[byte & 15];
  }
  return line.append(" ").append(std::to_string(size)).append(" ").append(name).append("\n");
}

bool readStagedFileLine(std::string_view line, StagedFile& file) {
  constexpr std::size_t kDigestAt = 2, kSizeAt = kDigestAt + 64 + 1;
  if (!startsWith(line, "F ") || line.size() <= kSizeAt || line[kSizeAt - 1] != ' ') return false;
  const std::size_t sizeEnd = line.find(' ', kSizeAt);
  if (sizeEnd == std::string_view::npos || sizeEnd == kSizeAt || sizeEnd - kSizeAt > 19 ||
      sizeEnd + 1 == line.size()) {
    return false;
  }
  std::uint64_t size = 0;
  for (std::size_t i = kSizeAt; i < sizeEnd; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    size = size * 10 + static_cast<std::uint64_t>(line[i] - '0');
  }
  file.digest.assign(line.substr(kDigestAt, 64));
  file.size = size;
  file.name.assign(line.substr(sizeEnd + 1));
  return true;
}

std::string importRequest(const Staged& staged, bool useMoved) {
  return stagedText(staged, useMoved ? "moved" : "mine");
}

bool requestImport(const Places& places, const Staged& staged, bool useMoved, Outcome& outcome) {
  if (!placesApart(places, outcome)) return false;
  const WorkLock lock(places);
  if (!lockHeld(lock, outcome)) return false;
  // Between staging and this request another staging may have replaced the
  // staged files, or a start removed them: a request now would bring in
  // other files, or none, than those the user was asked about.
  // The record is this move's lines followed by its staged files' lines.
  std::string record;
  const std::string head = stagedRecord(staged);
  if (readWhole(inStaging(places, names::kStagedRecord), record) != Read::whole ||
      record.compare(0, head.size(), head) != 0 ||
      (record.size() > head.size() && record.compare(head.size(), 2, "F ") != 0)) {
    outcome = outcomeOf(Kind::refused, Changed::nothing, because(ReasonCode::requestStagedGone));
    return false;
  }
  Reason blocked = requestBlocked(places, names::kImportRequest);
  if (!blocked.empty()) {
    outcome = outcomeOf(Kind::refused, Changed::nothing, std::move(blocked));
    return false;
  }
  if (!writeText(inState(places, names::kImportRequest), importRequest(staged, useMoved))) {
    outcome =
        outcomeOf(Kind::failed, Changed::nothing, because(ReasonCode::requestImportNotWritten));
    return false;
  }
  outcome = outcomeOf(Kind::changed, Changed::all, Reason());
  return true;
}

bool requestImport(const Places& places, const Staged& staged, bool useMoved, std::string& err) {
  Outcome outcome;
  if (requestImport(places, staged, useMoved, outcome)) return true;
  err = outcome.sentence();
  return false;
}

bool requestRestore(const Places& places, const std::string& name, Outcome& outcome) {
  if (!placesApart(places, outcome)) return false;
  // The name is read back as the request's whole text. A link is no backup:
  // the restore at start opens the backup without following one, so a
  // request for it could only fail there. A backup that can't be looked at
  // (its folder can't be read) may well be there: that is no missing one.
  const std::string backupPath = places.backupDir + "/" + name;
  struct stat info;
  const bool looked = isRestoreRequestText(name) && ::lstat(backupPath.c_str(), &info) == 0;
  if (isRestoreRequestText(name) && !looked && errno != ENOENT && errno != ENOTDIR) {
    outcome = outcomeOf(Kind::failed, Changed::nothing,
                        because(ReasonCode::requestBackupUnreadable, {name, errno}));
    return false;
  }
  if (!looked || !S_ISREG(info.st_mode)) {
    outcome = outcomeOf(Kind::refused, Changed::nothing, because(ReasonCode::requestBackupMissing));
    return false;
  }
  const WorkLock lock(places);
  if (!lockHeld(lock, outcome)) return false;
  Reason blocked = requestBlocked(places, names::kRestoreRequest);
  if (!blocked.empty()) {
    outcome = outcomeOf(Kind::refused, Changed::nothing, std::move(blocked));
    return false;
  }
  if (!writeText(inState(places, names::kRestoreRequest), name)) {
    outcome =
        outcomeOf(Kind::failed, Changed::nothing, because(ReasonCode::requestRestoreNotWritten));
    return false;
  }
  outcome = outcomeOf(Kind::changed, Changed::all, Reason());
  return true;
}

bool requestRestore(const Places& places, const std::string& name, std::string& err) {
  Outcome outcome;
  if (requestRestore(places, name, outcome)) return true;
  err = outcome.sentence();
  return false;
}

std::string importedMarker(const Places& places, const std::string& code) {
  return inState(
      places,
      std::string(names::kImportedMarkerPrefix).append(code).append(names::kImportedMarkerSuffix));
}

}  // namespace appdata
