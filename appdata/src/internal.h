// SPDX-License-Identifier: MIT
// Every internal header of the library at once, for the units and tests that
// want them all. Not installed.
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

#include "backups/backup_list.h"
#include "backups/make_backup.h"
#include "backups/needed.h"
#include "backups/pins.h"
#include "backups/prune.h"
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
#include "foundations/space.h"
#include "foundations/state_files.h"
#include "foundations/sync.h"
#include "foundations/text.h"
#include "foundations/user_files.h"
#include "foundations/work_lock.h"
#include "zip/check.h"
#include "zip/directory.h"
#include "zip/extract.h"
#include "zip/format.h"
#include "zip/writer.h"

// ---- Start-up work: declared beside its units ---------------------------------
#include "startup/attempts.h"
#include "startup/import.h"
#include "startup/journal.h"
#include "startup/journal_places.h"
#include "startup/leftovers.h"
#include "startup/restore.h"

#endif  // APPDATA_SRC_INTERNAL_H_
