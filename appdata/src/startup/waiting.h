// SPDX-License-Identifier: MIT
// What waits for the next start: waitingWork, declared in the public header.
// It reads the state folder's requests and journal and the staging folder as
// atStart (driver.h) will find them, and changes nothing.
#ifndef APPDATA_SRC_STARTUP_WAITING_H_
#define APPDATA_SRC_STARTUP_WAITING_H_

#include <appdata/appdata.h>

#endif  // APPDATA_SRC_STARTUP_WAITING_H_
