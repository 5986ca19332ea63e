// Helpers shared by the library's units. Not installed; tests may include it.
#ifndef APPDATA_SRC_INTERNAL_H_
#define APPDATA_SRC_INTERNAL_H_

#include <appdata/appdata.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundations/carried_names.h"
#include "foundations/crc32.h"
#include "foundations/destinations.h"
#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/places.h"
#include "foundations/progress.h"
#include "foundations/read_buffer.h"
#include "foundations/sha256.h"
#include "foundations/skip_rules.h"
#include "foundations/sync.h"
#include "foundations/text.h"
#include "foundations/user_files.h"
#include "foundations/work_lock.h"
#include "zip/check.h"
#include "zip/directory.h"
#include "zip/extract.h"
#include "zip/format.h"
#include "zip/writer.h"

namespace appdata {

// ---- Backups (backups.cc) ---------------------------------------------------

// The first of base + ".zip", base + "-2.zip", ... for which neither the name
// nor the name + ".part" is a regular file in `dir`.
std::string freeName(const std::string& dir, const std::string& base);

// What a backup of the user folder holds, for the changes made after it.
struct BackupMade {
  std::string name;                   // file name in backupDir; empty when none was made
  std::vector<std::string> held;      // relative names it holds, sorted by byte value
  std::vector<std::string> tooLarge;  // relative names left out for their size
  bool unreadable = false;            // failed because part of the user folder can't be read
};

// `backup` without the check of the places; fills `made`. On failure
// `made.name` is empty and `err` says why.
bool backupUserFolder(const Places& places, const std::string& label, BackupMade& made,
                      std::string& err);

// True when `backup` holds the relative name.
bool holds(const BackupMade& backup, const std::string& name);

}  // namespace appdata

// ---- Start-up work: declared beside its units ---------------------------------
#include "startup/import.h"
#include "startup/journal.h"
#include "startup/restore.h"

#endif  // APPDATA_SRC_INTERNAL_H_
