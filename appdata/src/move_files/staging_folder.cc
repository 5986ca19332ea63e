// SPDX-License-Identifier: MIT
#include "move_files/staging_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/operation.h"
#include "foundations/paths.h"
#include "foundations/text.h"
#include "foundations/user_files.h"
#include "foundations/work_lock.h"
#include "outcomes/outcome.h"
#include "startup/common.h"

namespace fs = std::filesystem;

namespace appdata {

namespace {

// What is at the top of the staging folder.
struct TopEntries {
  bool marked = false;    // the mark is there, a plain file
  bool anyOther = false;  // a name that doesn't begin with kHiddenPrefix
  bool anything = false;  // anything at all
  bool recorded = false;  // the staged record is there
};

// True for a folder that holds nothing but folders (what a change that moved
// the staged files out leaves); links are not followed.
bool holdsNoFiles(const fs::path& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::directory) return false;
  for (fs::recursive_directory_iterator it(path, ec), end; it != end; it.increment(ec)) {
    if (ec || it->symlink_status(ec).type() != fs::file_type::directory) return false;
  }
  return !ec;
}

// Reads the folder's top without following links in it; false when it can't
// be read to its end.
bool readTop(const std::string& dir, TopEntries& top, int& error) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    top.anything = true;
    if (name == names::kStagingMarker) {
      std::error_code typeEc;
      if (it->symlink_status(typeEc).type() == fs::file_type::regular) top.marked = true;
    } else if (name == names::kStagedRecord) {
      top.recorded = true;
    } else if (!startsWith(name, names::kHiddenPrefix) && !holdsNoFiles(it->path())) {
      top.anyOther = true;
    }
  }
  error = ec.value();
  return !ec;
}

// An older version's staged move: its record in that version's format ("from
// CODE", "files N", "C NAME" lines, in that order) beside exactly N files.
bool holdsOnlyARecordedMove(const std::string& dir) {
  std::string record;
  if (readWhole(inFolder(dir, names::kStagedRecord), record) != Read::whole) return false;
  int line = 0;
  bool wellFormed = true;
  long long files = -1;
  if (record.empty() || record.back() != '\n') return false;
  forEachLine(record.substr(0, record.size() - 1), [&](const std::string& text) {
    if (line == 0) {
      wellFormed = wellFormed && startsWith(text, "from ");
    } else if (line == 1) {
      wellFormed = wellFormed && startsWith(text, "files ") && text.size() > 6 &&
                   text.find_first_not_of("0123456789", 6) == std::string::npos && text.size() < 16;
      if (wellFormed) files = std::stoll(text.substr(6));
    } else {
      wellFormed = wellFormed && (startsWith(text, "C ") || startsWith(text, "F "));
    }
    ++line;
  });
  if (!wellFormed || line < 2) return false;
  std::vector<std::string> staged;
  std::string err;
  return listAllUserFiles(dir, staged, err) && static_cast<long long>(staged.size()) == files;
}

}  // namespace

bool stagingIsOurs(const Places& places, Reason& why) {
  why = Reason();
  const std::string& dir = places.stagingDir;
  if (dir.empty()) return true;
  struct stat info;
  if (::lstat(dir.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    why = because(ReasonCode::stagingUnreadable, {dir, errno});
    return false;
  }
  // A link there goes, never what it leads to.
  if (S_ISLNK(info.st_mode)) return true;
  if (!S_ISDIR(info.st_mode)) {
    why = because(ReasonCode::stagingNotAFolder, {dir});
    return false;
  }
  TopEntries top;
  int error = 0;
  if (!readTop(dir, top, error)) {
    why = because(ReasonCode::stagingUnreadable, {dir, error});
    return false;
  }
  if (top.marked || !top.anything || !top.anyOther) return true;
  if (top.recorded && holdsOnlyARecordedMove(dir)) return true;
  why = because(ReasonCode::stagingNotOurs, {dir});
  return false;
}

bool markStaging(const Places& places) {
  const std::string& dir = places.stagingDir;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(dir, ec);
  if (status.type() == fs::file_type::not_found) {
    makeDirs(dir);
  } else if (status.type() != fs::file_type::directory) {
    return false;
  } else if (!fs::is_empty(dir, ec) || ec) {
    return isFile(inFolder(dir, names::kStagingMarker));
  }
  // The mark is on disk before anything else is put here: a power cut then
  // never leaves staged files in a folder that isn't known as ours.
  return writeText(inFolder(dir, names::kStagingMarker),
                   "Quillory's staging folder: Quillory removes it when it is done with it.\n");
}

bool dropStaging(const Places& places, Outcome& outcome) {
  // Removing it would remove another folder with it.
  if (!placesApart(places, outcome)) return false;
  // Another operation's staged or unpacked files are not ours to remove.
  const WorkLock lock(places);
  if (!lockHeld(lock, outcome)) return false;
  const std::string& dir = places.stagingDir;
  if (presenceOf(dir) == Presence::absent) {
    outcome = outcomeOf(Kind::nothingToDo, Changed::nothing, Reason());
    return true;
  }
  Reason why;
  if (!stagingIsOurs(places, why)) {
    outcome = outcomeOf(Kind::refused, Changed::nothing, std::move(why));
    return false;
  }
  const auto stays = [&outcome](Changed changed) {
    outcome = outcomeOf(Kind::failed, changed, because(ReasonCode::stageCantRemove));
    return false;
  };
  // The mark goes last: a removal cut off part way leaves a folder that is
  // still known as ours.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(dir, ec))) {
    if (!fs::remove(dir, ec)) return stays(Changed::nothing);
    outcome = outcomeOf(Kind::changed, Changed::all, Reason());
    return true;
  }
  std::vector<fs::path> top;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != names::kStagingMarker) top.push_back(it->path());
  }
  if (ec) return stays(Changed::nothing);
  for (std::size_t i = 0; i < top.size(); ++i) {
    std::error_code removed;
    if (fs::remove_all(top[i], removed) == static_cast<std::uintmax_t>(-1) || removed) {
      return stays(i == 0 ? Changed::nothing : Changed::some);
    }
  }
  fs::remove(inFolder(dir, names::kStagingMarker), ec);
  fs::remove(dir, ec);
  if (presenceOf(dir) != Presence::absent) return stays(Changed::some);
  outcome = outcomeOf(Kind::changed, Changed::all, Reason());
  return true;
}

void dropStaging(const Places& places) {
  if (!placesApartOrSay(places, "the staging folder stays")) return;
  Outcome outcome;
  if (dropStaging(places, outcome) || outcome.kind != Kind::refused ||
      outcome.reason.code == ReasonCode::lockBusy) {
    return;
  }
  // A folder that isn't ours stays: say why.
  std::printf("[appdata] %s\n", outcome.sentence().c_str());
  std::fflush(stdout);
}

}  // namespace appdata
