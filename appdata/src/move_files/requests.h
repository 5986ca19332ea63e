// SPDX-License-Identifier: MIT
// Requests for the next start: requestImport, requestRestore and
// importedMarker, declared in the public header; and the text that tells one
// staged move from another, in the record staging leaves beside the staged
// files and in the import request made for them.
#ifndef APPDATA_SRC_MOVE_FILES_REQUESTS_H_
#define APPDATA_SRC_MOVE_FILES_REQUESTS_H_

#include <appdata/appdata.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace appdata {

// The staged move as the record in the staging folder holds it: "from CODE",
// "files N", then "C NAME" for each conflict, each line ended by "\n".
std::string stagedRecord(const Staged& staged);

// One staged file as the record lists it, after its other lines: "F " + the
// SHA-256 in 64 lower-case hex digits + " " + the size + " " + the name +
// "\n". The import checks each staged file against these lines.
struct StagedFile {
  std::string digest;  // hex
  std::uint64_t size = 0;
  std::string name;
};
std::string stagedFileLine(const unsigned char (&digest)[32], std::uint64_t size,
                           std::string_view name);
// The line (without its "\n") read back; false for any other line.
bool readStagedFileLine(std::string_view line, StagedFile& file);

// The import request for that move: the record with the user's choice, "use
// moved" or "use mine", after its first line.
std::string importRequest(const Staged& staged, bool useMoved);

}  // namespace appdata

#endif  // APPDATA_SRC_MOVE_FILES_REQUESTS_H_
