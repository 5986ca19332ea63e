// SPDX-License-Identifier: MIT
// Arbitrary bytes as a zip: listing, checking and unpacking must refuse or
// read consistently, never crash, leak or write outside the given file.
#include <appdata/appdata.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& root = appdata_fuzz::sandboxRoot("zip");
  const std::string zip = root + "/input.zip";
  const std::string out = root + "/out/entry";
  appdata_fuzz::writeBytes(zip, data, size);

  std::vector<appdata::ZipItem> items;
  std::string err;
  const bool listed = appdata::listZip(zip, items, err);
  const std::string sound = appdata::checkZip(zip, -1);
  if (!listed && sound.empty()) appdata_fuzz::violated("checkZip passed a zip listZip refused");
  // Unpacking walks the directory on its own: it refuses what listing
  // refuses, for the same reason, and finds no name the listing lacks.
  const std::string absent =
      "\x01"
      "absent";
  std::string untouched = "untouched", absentErr;
  if (appdata::extractZip(zip, absent, "", &untouched, absentErr)) {
    bool listedAbsent = false;
    for (const auto& item : items) listedAbsent = listedAbsent || item.name == absent;
    if (!listedAbsent) appdata_fuzz::violated("extractZip found a name listZip doesn't list");
  } else if (untouched == "untouched") {
    // Refused before any entry was found: for the listing's reason, or for
    // want of the name.
    if (absentErr != (listed ? absent + " isn't in it" : err)) {
      appdata_fuzz::violated("extractZip and listZip refuse for different reasons");
    }
  }
  if (!listed) {
    if (!items.empty()) appdata_fuzz::violated("a failed listZip changed its list");
    return 0;
  }
  (void)appdata::checkZip(zip, static_cast<int>(items.size()));
  (void)appdata::checkZip(zip, static_cast<int>(items.size()) + 1);

  // Unpack a bounded number of entries both ways; a sound archive must give
  // every entry back at its listed size, and memory and file mode must agree.
  std::size_t tried = 0;
  for (const auto& item : items) {
    if (++tried > 16) break;
    std::string inMemory, memErr, fileErr;
    const bool memOk = appdata::extractZip(zip, item.name, "", &inMemory, memErr);
    const bool fileOk = appdata::extractZip(zip, item.name, out, nullptr, fileErr);
    if (memOk != fileOk) appdata_fuzz::violated("memory and file unpacking disagree");
    if (memOk && inMemory.size() != item.size) {
      // Only the first entry of a name is unpacked: a later duplicate may differ.
      bool firstOfName = true;
      for (const auto& other : items) {
        if (&other == &item) break;
        if (other.name == item.name) firstOfName = false;
      }
      if (firstOfName) appdata_fuzz::violated("an unpacked entry differs from its listed size");
    }
    if (sound.empty() && !memOk)
      appdata_fuzz::violated("checkZip passed but an entry won't unpack");
  }
  return 0;
}
