// SPDX-License-Identifier: MIT
#include "move_files/writer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "foundations/carried_names.h"
#include "foundations/names.h"
#include "foundations/user_files.h"
#include "move_files/manifest.h"
#include "zip/writer.h"

namespace fs = std::filesystem;

namespace appdata {

bool writeMoveArchive(const std::string& userDir, const std::string& code, const std::string& zip,
                      std::int32_t* count, std::string& err) {
  std::vector<std::string> names;
  // A move file that left part of the folder behind would say it holds it all.
  if (!listAllUserFiles(userDir, names, err)) return false;

  // Checked before anything is read: such a move file would be refused whole
  // when staged, so it is better never made.
  if (!allCarried(names, err)) return false;

  // Each file is read once: its digest is taken as it is copied, and the
  // list, whose length is known from the sizes alone (a digest is always 64
  // digits), is written into the place kept for it at the front.
  const std::string head = manifestHead(code);
  std::vector<ZipSource> files;
  files.reserve(names.size());
  std::size_t manifestSize = head.size();
  for (const std::string& name : names) {
    ZipSource file{std::string(names::kSavesPrefix) + name, userDir + "/" + name, 0, name};
    std::error_code ec;
    file.size = fs::file_size(file.path, ec);
    if (ec) {
      err = "couldn't read " + name;
      return false;
    }
    manifestSize += manifestLineSize(file.size, name);
    files.push_back(std::move(file));
  }
  LateEntry list;
  list.name = std::string(names::kManifest);
  list.size = manifestSize;
  list.make = [&head, &names, &files](const std::vector<std::string>& digests) {
    std::string text = head;
    for (std::size_t i = 0; i < names.size(); ++i) {
      text += manifestLine(digests[i], files[i].size, names[i]);
    }
    return text;
  };

  if (count != nullptr) *count = static_cast<std::int32_t>(files.size());
  std::vector<std::string> digests;
  return writeZipOf(zip, files, {}, &list, &digests, err);
}

}  // namespace appdata
