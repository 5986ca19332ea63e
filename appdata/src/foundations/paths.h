// Where the library's fixed files lie: one function makes each path from the
// places and a name of names.h, so that the writer of a file and its reader
// find the same file.
#ifndef APPDATA_SRC_FOUNDATIONS_PATHS_H_
#define APPDATA_SRC_FOUNDATIONS_PATHS_H_

#include <appdata/appdata.h>

#include <string>
#include <string_view>

namespace appdata {

// folder + "/" + name.
std::string inFolder(const std::string& folder, std::string_view name);

// ---- In the state folder ------------------------------------------------------
std::string journalPath(const Places& places);
std::string importRequestPath(const Places& places);
std::string restoreRequestPath(const Places& places);
std::string firstStartMarkerPath(const Places& places);
// The import marker's is importedMarker, in the public header (move_files/requests.cc).

// ---- In the staging folder ----------------------------------------------------
std::string stagedRecordPath(const Places& places);
std::string restoreFolderPath(const Places& places);
std::string preparedLibraryPath(const Places& places);
std::string nameProbesPath(const Places& places);

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_PATHS_H_
