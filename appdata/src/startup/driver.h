// SPDX-License-Identifier: MIT
// The start driver: needsWork, lookForWork and atStart, declared in the
// public header.
// atStart finishes or drops an interrupted change (journal.h), removes
// backups cut off part way, carries out a waiting restore (restore.h) or
// else a waiting import (import.h), and makes the first start's backup.
#ifndef APPDATA_SRC_STARTUP_DRIVER_H_
#define APPDATA_SRC_STARTUP_DRIVER_H_

#include <appdata/appdata.h>

#endif  // APPDATA_SRC_STARTUP_DRIVER_H_
