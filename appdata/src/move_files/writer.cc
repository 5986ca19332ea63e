// SPDX-License-Identifier: MIT
#include "move_files/writer.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "foundations/carried_names.h"
#include "foundations/name_list.h"
#include "foundations/names.h"
#include "foundations/progress.h"
#include "foundations/user_files.h"
#include "move_files/manifest.h"
#include "outcomes/outcome.h"
#include "zip/format.h"
#include "zip/writer.h"

namespace fs = std::filesystem;

namespace appdata {

bool writeMoveArchive(const std::string& userDir, const std::string& code, const std::string& zip,
                      std::int32_t* count, Outcome& outcome) {
  beginStep("export");
  NameList names;
  Reason err;
  // A move file that left part of the folder behind would say it holds it all.
  if (!listAllUserFiles(userDir, names, err)) {
    outcome = outcomeOf(Kind::failed, Changed::nothing, std::move(err));
    return false;
  }

  // A name no list line can hold is left out, and said so: a move file
  // listing it would be refused whole when staged, and refusing to write one
  // would leave every other file behind.
  std::vector<std::string> uncarried;
  std::vector<NameList::Item>& items = names.items();
  std::size_t kept = 0;
  for (const NameList::Item& item : items) {
    std::string listed(names.nameOf(item));
    if (isCarriedName(listed)) {
      items[kept++] = item;
    } else {
      uncarried.push_back(std::move(listed));
    }
  }
  items.resize(kept);

  // Each file is read once: its digest is taken as it is copied, and the
  // list, whose length is known from the sizes alone (a digest is always 64
  // digits), is written into the place kept for it at the front.
  const std::string head = manifestHead(code);
  std::size_t manifestSize = head.size();
  std::uint64_t length = emptyArchiveLength();
  std::string name;
  for (NameList::Item& item : names.items()) {
    name.assign(names.nameOf(item));
    std::error_code ec;
    item.size = fs::file_size(userDir + "/" + name, ec);
    if (ec) {
      outcome = outcomeOf(Kind::failed, Changed::nothing,
                          because(ReasonCode::fileUnreadable, {name, ec.value()}));
      return false;
    }
    // What no zip can hold is known from the sizes: refused before a byte
    // is hashed or written.
    if (item.size > kLargestEnd) {
      outcome =
          outcomeOf(Kind::refused, Changed::nothing, because(ReasonCode::fileTooBigForZip, {name}));
      return false;
    }
    manifestSize += manifestLineSize(item.size, name);
    length += storedEntryLength(names::kSavesPrefix.size() + name.size(), item.size);
  }
  length += storedEntryLength(names::kManifest.size(), manifestSize);
  Reason unfit = zipFitProblem(zip, names.size() + 1, length, ReasonCode::archiveMoveFile);
  if (!unfit.empty()) {
    // Not begun: no zip, or not the room there is, can hold it.
    outcome = outcomeOf(Kind::refused, Changed::nothing, std::move(unfit));
    return false;
  }
  LateEntry list;
  list.name = std::string(names::kManifest);
  list.size = manifestSize;
  list.make = [&head, &names](const std::vector<Sha256Digest>& digests, const LateEntry::Put& put) {
    put(head);
    std::string line;
    for (std::size_t i = 0; i < names.size(); ++i) {
      line = manifestLine(hexOf(digests[i]), names.items()[i].size, std::string(names[i]));
      put(line);
    }
  };

  ZipSources files;
  files.names = &names;
  files.root = userDir;
  files.entryPrefix = std::string(names::kSavesPrefix);
  std::vector<Sha256Digest> digests;
  if (!writeZipOf(zip, files, {}, &list, &digests, err)) {
    outcome = outcomeOf(Kind::failed, Changed::nothing, std::move(err));
    return false;
  }
  // Only a move file that stands whole has carried anything.
  if (count != nullptr) *count = static_cast<std::int32_t>(names.size());
  setPercent(100);
  if (uncarried.empty()) {
    outcome = outcomeOf(Kind::changed, Changed::all, Reason());
    return true;
  }
  // Made, but without the files it names.
  outcome =
      outcomeOf(Kind::changedInPart, Changed::some,
                because(ReasonCode::moveNamesLeftOut, {shownNames(uncarried), uncarried.size()}));
  for (const std::string& file : uncarried) {
    std::printf("[appdata] export: %s left out (its name holds a line feed or a tab)\n",
                readableName(file).c_str());
  }
  std::fflush(stdout);
  return true;
}

bool writeMoveArchive(const std::string& userDir, const std::string& code, const std::string& zip,
                      std::int32_t* count, Reason& leftOut, std::string& err) {
  Outcome outcome;
  leftOut = Reason();
  if (writeMoveArchive(userDir, code, zip, count, outcome)) {
    if (outcome.kind == Kind::changedInPart) leftOut = outcome.reason;
    return true;
  }
  err = outcome.sentence();
  return false;
}

bool writeMoveArchive(const std::string& userDir, const std::string& code, const std::string& zip,
                      std::int32_t* count, std::string& err) {
  Reason leftOut;
  return writeMoveArchive(userDir, code, zip, count, leftOut, err);
}

}  // namespace appdata
