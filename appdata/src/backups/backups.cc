// Backups of the user folder, and the readable list of them.
#include "internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace appdata {

namespace {

const char kBackupPrefix[] = "quillory-backup-";
const std::size_t kBackupPrefixSize = sizeof(kBackupPrefix) - 1;  // 16
const std::uintmax_t kLargestBackedUpFile = 268435456;             // 256 MiB


bool allDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::string freeName(const std::string& dir, const std::string& base) {
  std::string candidate = base + ".zip";
  for (std::uintmax_t counter = 2;; ++counter) {
    const std::string path = dir + "/" + candidate;
    if (!isFile(path) && !isFile(path + ".part")) return candidate;
    candidate = base + "-" + std::to_string(counter) + ".zip";
  }
}

bool backupUserFolder(const Places& places, const std::string& label, BackupMade& made,
                      std::string& err) {
  made = BackupMade();
  // Listed before anything is made: a backup that can't see the whole
  // folder would claim to hold what it doesn't.
  std::vector<std::string> names;
  if (!listAllUserFiles(places.userDir, names, err)) {
    made.unreadable = true;
    return false;
  }
  std::string readme = "Quillory backup (" + label +
                       ")\nSaves/: the user folder (saves, settings, library). No disc image: it is "
                       "never changed.\n";
  // A backup whose names a restore can't take back would be no backup.
  for (const std::string& relative : names) {
    const std::string reason = uncarriedNameReason(relative);
    if (!reason.empty()) {
      err = reason;
      return false;
    }
  }
  Pairs files;
  for (const std::string& relative : names) {
    const std::string source = places.userDir + "/" + relative;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(source, ec);
    if (ec) {
      // A size that can't be read is a file that can't be read, not a large one.
      err = "couldn't read " + relative;
      made.unreadable = true;
      return false;
    }
    if (size <= kLargestBackedUpFile) {
      files.emplace_back("Saves/" + relative, source);
      made.held.push_back(relative);
    } else {
      readme += "not in this backup (very large): " + relative + "\n";
      made.tooLarge.push_back(relative);
    }
  }

  makeDirs(places.backupDir);
  const std::string name = freeName(places.backupDir, kBackupPrefix + stamp() + "-" + label);
  if (!writeZip(places.backupDir + "/" + name, files, {{"quillory-backup.txt", readme}}, err)) {
    made.held.clear();
    made.tooLarge.clear();
    return false;
  }
  if (made.tooLarge.empty()) {
    std::printf("[appdata] backup %s (%zu files)\n", name.c_str(), files.size());
  } else {
    std::printf("[appdata] backup %s (%zu files; %zu left out as too large, named in its readme)\n",
                name.c_str(), files.size(), made.tooLarge.size());
  }
  std::fflush(stdout);
  made.name = name;
  return true;
}

bool holds(const BackupMade& backup, const std::string& name) {
  // `held` is in listing order: sorted by unsigned byte value, as std::string compares.
  return std::binary_search(backup.held.begin(), backup.held.end(), name);
}

std::string backup(const Places& places, const std::string& label, std::string& err) {
  const std::string overlap = overlappingPlaces(places);
  if (!overlap.empty()) {
    err = overlap;
    return std::string();
  }
  const WorkLock lock(places);
  if (!lock.held()) {
    err = lock.reason();
    return std::string();
  }
  BackupMade made;
  backupUserFolder(places, label, made, err);
  return made.name;
}

std::string backupLabel(const std::string& name) {
  if (!startsWith(name, kBackupPrefix) || !endsWith(name, ".zip") || name.size() <= 34) return name;
  const std::string rest = name.substr(kBackupPrefixSize, name.size() - kBackupPrefixSize - 4);

  // The stamp is copied by position; the name scheme guarantees its shape.
  const std::string date = rest.substr(0, 4) + "-" + rest.substr(4, 2) + "-" + rest.substr(6, 2) +
                           " " + rest.substr(9, 2) + ":" + rest.substr(11, 2);

  std::string label = rest.size() > 16 ? rest.substr(16) : std::string();
  const std::size_t dash = label.rfind('-');
  // A counter behind a first-start label stays visible: only one such backup
  // is expected per installation, so a second one is worth showing as such.
  if (dash != std::string::npos && dash + 1 < label.size() && allDigits(label.substr(dash + 1)) &&
      !startsWith(label, "before-0.7.0")) {
    label.erase(dash);
  }
  const std::string code = label.size() > 17 ? upperAscii(label.substr(17)) : std::string();

  std::string words;
  if (label == "before-0.7.0") {
    words = "before the update to one app for every release";
  } else if (startsWith(label, "before-move-from-")) {
    words = "before the move from Quillory (" + code + ")";
  } else if (label == "before-restore") {
    words = "before a restore";
  } else if (startsWith(label, "moved-from-")) {
    words = "what a move brought and wasn't used";
  } else {
    words = label;
  }
  return date + ", " + words;
}

std::string listBackups(const Places& places) {
  const std::string overlap = overlappingPlaces(places);
  if (!overlap.empty()) {
    std::printf("[appdata] backups not listed: %s\n", overlap.c_str());
    std::fflush(stdout);
    return std::string();
  }
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(places.backupDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (startsWith(name, kBackupPrefix) && endsWith(name, ".zip")) names.push_back(std::move(name));
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt), which the
  // newest-first order relies on.
  std::sort(names.begin(), names.end(), std::greater<std::string>());
  std::string list;
  for (const std::string& name : names) list += name + "\t" + backupLabel(name) + "\n";
  return list;
}

}  // namespace appdata
