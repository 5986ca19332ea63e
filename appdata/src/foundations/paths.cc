#include "foundations/paths.h"

#include "foundations/names.h"

namespace appdata {

std::string inFolder(const std::string& folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder).append("/").append(name);
  return path;
}

std::string journalPath(const Places& places) { return inFolder(places.stateDir, names::kJournal); }

std::string importRequestPath(const Places& places) {
  return inFolder(places.stateDir, names::kImportRequest);
}

std::string restoreRequestPath(const Places& places) {
  return inFolder(places.stateDir, names::kRestoreRequest);
}

std::string firstStartMarkerPath(const Places& places) {
  return inFolder(places.stateDir, names::kFirstStartMarker);
}

std::string stagedRecordPath(const Places& places) {
  return inFolder(places.stagingDir, names::kStagedRecord);
}

std::string restoreFolderPath(const Places& places) {
  return inFolder(places.stagingDir, names::kRestoreFolder);
}

std::string preparedLibraryPath(const Places& places) {
  return inFolder(places.stagingDir, names::kPreparedLibrary);
}

std::string nameProbesPath(const Places& places) {
  return inFolder(places.stagingDir, names::kNameProbes);
}

}  // namespace appdata
