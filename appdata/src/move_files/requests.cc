// SPDX-License-Identifier: MIT
#include "move_files/requests.h"

#include <string>
#include <string_view>

#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/operation.h"
#include "foundations/paths.h"
#include "foundations/work_lock.h"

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

}  // namespace

std::string stagedRecord(const Staged& staged) { return stagedText(staged, {}); }

std::string importRequest(const Staged& staged, bool useMoved) {
  return stagedText(staged, useMoved ? "moved" : "mine");
}

bool requestImport(const Places& places, const Staged& staged, bool useMoved, std::string& err) {
  if (!placesApart(places, err)) return false;
  const WorkLock lock(places);
  if (!lockHeld(lock, err)) return false;
  // Between staging and this request another staging may have replaced the
  // staged files, or a start removed them: a request now would bring in
  // other files, or none, than those the user was asked about.
  std::string record;
  if (readWhole(inStaging(places, names::kStagedRecord), record) != Read::whole ||
      record != stagedRecord(staged)) {
    err = "the staged files aren't there any more (stage the move file again)";
    return false;
  }
  if (!writeText(inState(places, names::kImportRequest), importRequest(staged, useMoved))) {
    err = "the move couldn't be written down";
    return false;
  }
  return true;
}

bool requestRestore(const Places& places, const std::string& name, std::string& err) {
  if (!placesApart(places, err)) return false;
  if (name.find('/') != std::string::npos || !isFile(places.backupDir + "/" + name)) {
    err = "that backup isn't there";
    return false;
  }
  const WorkLock lock(places);
  if (!lockHeld(lock, err)) return false;
  if (!writeText(inState(places, names::kRestoreRequest), name)) {
    err = "the restore couldn't be written down";
    return false;
  }
  return true;
}

std::string importedMarker(const Places& places, const std::string& code) {
  return inState(
      places,
      std::string(names::kImportedMarkerPrefix).append(code).append(names::kImportedMarkerSuffix));
}

}  // namespace appdata
