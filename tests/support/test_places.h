// SPDX-License-Identifier: MIT
// The five places below one folder, laid out as the command's --root lays
// them out. Needs only the public header, so the fuzz targets and the
// benchmarks use it as well as the tests.
#ifndef APPDATA_TESTS_SUPPORT_TEST_PLACES_H_
#define APPDATA_TESTS_SUPPORT_TEST_PLACES_H_

#include <appdata/appdata.h>

#include <string>

namespace appdata_test {

// userDir = root/Saves, backupDir = root/Backups, stateDir = root/State,
// stagingDir = root/Staging, releaseFile = root/release.txt
inline appdata::Places placesBelow(const std::string& root) {
  return appdata::Places{root + "/Saves", root + "/Backups", root + "/State", root + "/Staging",
                         root + "/release.txt"};
}

}  // namespace appdata_test

#endif  // APPDATA_TESTS_SUPPORT_TEST_PLACES_H_
