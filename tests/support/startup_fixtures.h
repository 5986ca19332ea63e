// SPDX-License-Identifier: MIT
// What the tests of the start-up work share: a fixture with the places in
// its temporary folder and helpers that arrange a start's state files, run a
// start and name the backups it made; reading zips back; and blocking a
// backup's name so that it can't be made.
#ifndef APPDATA_TESTS_SUPPORT_STARTUP_FIXTURES_H_
#define APPDATA_TESTS_SUPPORT_STARTUP_FIXTURES_H_

#include <appdata/appdata.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "internal.h"
#include "test_util.h"

namespace appdata_test {

using Files = std::vector<std::pair<std::string, std::string>>;

inline const char kFirstStartMarker[] = "/backup-before-0.7.0.txt";
inline const char kMovedReadme[] = "The moved files not used (this app's were kept).\n";
inline const char kCannotFinish[] =
    "A change to your data couldn't finish: it is tried again at the next start. Your saves are "
    "safe.";

// Every entry of a zip with its content, read back through the library.
inline Files zipFiles(const std::string& zip) {
  std::vector<appdata::ZipItem> items;
  std::string err;
  EXPECT_TRUE(appdata::listZip(zip, items, err)) << zip << ": " << err;
  Files files;
  for (const auto& item : items) {
    std::string content;
    EXPECT_TRUE(appdata::extractZip(zip, item.name, "", &content, err)) << item.name << ": " << err;
    files.emplace_back(item.name, content);
  }
  return files;
}

// The user folder's files as a backup holds them, after its readme.
inline Files asBackup(const std::string& label, const Files& userFiles) {
  Files files = {
      {"quillory-backup.txt", "Quillory backup (" + label +
                                  ")\nSaves/: the user folder (saves, settings, library). "
                                  "No disc image: it is never changed.\n"}};
  for (const auto& file : userFiles) files.emplace_back("Saves/" + file.first, file.second);
  return files;
}

inline std::vector<std::string> regularFilesIn(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Folders standing at the names a backup with `label` would take over the
// next minutes, so that its finished zip can't take its name.
inline void blockBackupNames(const std::string& backupDir, const std::string& label) {
  const std::time_t now = std::time(nullptr);
  for (int second = -2; second < 300; ++second) {
    const std::time_t when = now + second;
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    put(backupDir + "/quillory-backup-" + text + "-" + label + ".zip/in the way", "x");
  }
}

// The reason writeZip gives when a folder stands at the zip's name.
inline std::string reasonWhenNameIsAFolder(const std::string& scratch) {
  put(scratch + "/probe.zip/in the way", "x");
  std::string err;
  EXPECT_FALSE(appdata::writeZip(scratch + "/probe.zip", {}, {{"a", "b"}}, err));
  return err;
}

// Runs the start as user nobody (when the tests run as root) and returns its sentence.
inline std::string startAsUnprivileged(const appdata::Places& places) {
  return asUnprivileged([&] {
    testing::internal::CaptureStdout();
    const std::string message = appdata::atStart(places);
    testing::internal::GetCapturedStdout();
    return message;
  });
}

class Startup : public WithTempDir {
 protected:
  appdata::StartOutcome said;
  void SetUp() override {
    p = places();
    appdata::sLeftBehind = 0;
  }
  void firstStartDone() { put(p.stateDir + kFirstStartMarker, "made earlier"); }
  void mine(const std::string& name, const std::string& content) {
    put(p.userDir + "/" + name, content);
  }
  // A file as staging leaves it.
  void staged(const std::string& name, const std::string& content) {
    stageByHand(p.stagingDir, name, content);
  }
  void requestImportText(const std::string& text) { put(p.stateDir + "/import.txt", text); }
  // Runs the start; its outcomes stay in `said`, its sentences are returned.
  std::string start() {
    out = stdoutOf([&] { appdata::atStart(p, said); });
    return said.sentence();
  }
  // The kinds of the last start's outcomes, in order.
  std::vector<appdata::Kind> kinds() const {
    std::vector<appdata::Kind> found;
    for (const appdata::Outcome& outcome : said.outcomes) found.push_back(outcome.kind);
    return found;
  }
  // The one backup whose name ends in "-" + label + ".zip".
  std::string backupNamed(const std::string& label) {
    std::string found;
    for (const auto& name : regularFilesIn(p.backupDir)) {
      if (appdata::endsWith(name, "-" + label + ".zip")) {
        EXPECT_TRUE(found.empty()) << "two backups labelled " << label;
        found = name;
      }
    }
    EXPECT_FALSE(found.empty()) << "no backup labelled " << label;
    return found;
  }
  std::string user(const std::string& name) const { return p.userDir + "/" + name; }
  std::string moved(const std::string& code, int files, const std::string& backupName) const {
    return "Moved your Quillory (" + code + ") saves and settings here (" + std::to_string(files) +
           " files, each checked). What was here before is in the backup " + backupName + ".";
  }

  appdata::Places p;
  std::string out;
};

}  // namespace appdata_test

#endif  // APPDATA_TESTS_SUPPORT_STARTUP_FIXTURES_H_
