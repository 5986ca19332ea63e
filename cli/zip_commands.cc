// SPDX-License-Identifier: MIT
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "interruptions.h"
#include "json.h"
#include "output.h"
#include "paths.h"
#include "terminal.h"
#include "text.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

// Makes the folders missing on the way to `folder` and gives those this run
// made, outermost first, so that a failure can take them away again.
std::vector<std::string> makeFolders(const std::string& folder) {
  std::vector<std::string> missing;
  std::string path = folder;
  while (path.size() > 1) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) break;
    missing.push_back(path);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) break;
    path.resize(slash);
  }
  std::vector<std::string> made;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0) break;
    made.push_back(*it);
  }
  return made;
}

// Removes the folders `makeFolders` made, deepest first; one that holds
// anything (another program's file) stays.
void removeFolders(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

// Standard output gets the entry only once it is verified: the library holds
// an entry of up to 1 MiB in memory and a larger one in the scratch file
// named here, in a folder of this run's own that an interruption removes.
int extractToStdout(const std::string& zip, const std::string& name, const std::string& word) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  std::string pattern = (ec ? std::string("/tmp") : base.string()) + "/appdata-extract-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  std::string scratchDir;
  {
    InterruptionsHeld held;
    if (mkdtemp(buffer.data()) == nullptr) {
      complain("no scratch folder could be made for unpacking.");
      return kFailed;
    }
    scratchDir = buffer.data();
    recordScratch(0, scratchDir + "/entry", false);
    recordScratch(1, scratchDir, true);
  }
  std::string err;
  // The entry's bytes may go to the terminal the bar is drawn on: then none.
  const auto extract = [&] {
    return appdata::extractZipToStream(zip, name, stdout, scratchDir + "/entry", err);
  };
  const bool good = isTerminal(STDOUT_FILENO) ? extract() : withProgressBar(extract, false);
  fs::remove_all(scratchDir, ec);
  forgetScratch();
  if (!good) {
    if (std::ferror(stdout)) err = "standard output can't be written";
    complain(word + " couldn't be unpacked: " + err + ". Nothing was written.");
    return kFailed;
  }
  return kOk;
}

// Unpacks into a scratch file beside `dest` first, so that a failure leaves
// nothing at the destination and an existing file there is replaced only by
// a whole, verified entry. Folders made for the destination go again when it
// fails.
int extractToFile(const std::string& zip, const std::string& name, const std::string& word,
                  const std::string& dest, const std::string& destWord) {
  std::string folder = dest.substr(0, dest.rfind('/'));
  if (folder.empty()) folder = "/";
  std::vector<std::string> madeFolders;
  std::string scratch;
  {
    InterruptionsHeld held;
    madeFolders = makeFolders(folder);
    for (std::size_t i = 0; i < madeFolders.size() && i + 1 < kScratchSlots; ++i) {
      recordScratch(static_cast<int>(i + 1), madeFolders[madeFolders.size() - 1 - i], true);
    }
    std::string pattern = folder + "/.appdata-extract-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd >= 0) recordScratch(0, buffer.data(), false);
    if (fd < 0) {
      removeFolders(madeFolders);
      forgetScratch();
      complain(word + " couldn't be unpacked: couldn't make a file in " + folder +
               ". Nothing was written.");
      return kFailed;
    }
    // mkstemp makes the file private; give it the permissions a new file gets.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, static_cast<mode_t>(0666 & ~mask));
    close(fd);
    scratch = buffer.data();
  }
  std::string err;
  bool good =
      withProgressBar([&] { return appdata::extractZip(zip, name, scratch, nullptr, err); });
  std::error_code ec;
  if (good) {
    fs::rename(scratch, dest, ec);
    if (ec) {
      good = false;
      err = "couldn't put it at " + destWord;
    }
  }
  if (!good) {
    fs::remove(scratch, ec);
    removeFolders(madeFolders);
  }
  forgetScratch();
  if (!good) {
    complain(word + " couldn't be unpacked: " + err + ". Nothing was written.");
    return kFailed;
  }
  return kOk;
}

// The entry the user means by `word`: the entry of that name, or else the
// one that ls shows as `word` (its name escaped). Empty, with the reason in
// `err`, when the zip can't be listed.
std::string entryMeant(const std::string& zip, const std::string& word, std::string& err) {
  std::string unescaped;
  if (word.find('\\') == std::string::npos || !unescapedName(word, unescaped)) return word;
  std::vector<appdata::ZipItem> items;
  if (!appdata::listZip(zip, items, err)) return std::string();
  bool escapedThere = false;
  for (const appdata::ZipItem& item : items) {
    if (item.name == word) return word;
    escapedThere = escapedThere || item.name == unescaped;
  }
  return escapedThere ? unescaped : word;
}

}  // namespace

int runLs(const Options& options, const appdata::Places&) {
  const std::string zip = absolutePath(options.words[1]);
  const std::string missing = missingFile(options.words[1], zip);
  if (!missing.empty()) {
    complain(missing + ".");
    return kFailed;
  }
  std::vector<appdata::ZipItem> items;
  std::string err;
  if (!appdata::listZip(zip, items, err)) {
    complain("the zip can't be listed: " + err + ".");
    return kFailed;
  }
  for (const appdata::ZipItem& item : items) {
    bool escaped = false;
    const std::string name = shownName(item.name, escaped);
    std::printf("%s%llu\t%s\n", escaped ? "\\" : "", static_cast<unsigned long long>(item.size),
                name.c_str());
  }
  return kOk;
}

int runCheck(const Options& options, const appdata::Places&) {
  int expected = -1;
  if (!options.expect.empty()) {
    const std::string& text = options.expect;
    bool digits = !text.empty() && text.size() <= 9 &&
                  text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits)
      return usageError("--expect needs a number of entries, not '" + text + "'", "check");
    expected = std::atoi(text.c_str());
  }
  const std::string zip = absolutePath(options.words[1]);
  const std::string missing = missingFile(options.words[1], zip);
  if (!missing.empty()) {
    reportOwn(appdata::Kind::refused, appdata::Changed::nothing, missing);
    return kFailed;
  }
  appdata::Outcome outcome;
  const bool sound = withProgressBar([&] { return appdata::checkZip(zip, expected, outcome); });
  report(outcome, sound ? "ok" : outcome.sentence());
  return sound ? kOk : kFailed;
}

int runExtract(const Options& options, const appdata::Places&) {
  const std::string zip = absolutePath(options.words[1]);
  const std::string& word = options.words[2];
  const std::string& destWord = options.words[3];
  const std::string missing = missingFile(options.words[1], zip);
  if (!missing.empty()) {
    complain(missing + ". Nothing was written.");
    return kFailed;
  }
  std::string err;
  const std::string name = entryMeant(zip, word, err);
  if (name.empty()) {
    complain(word + " couldn't be unpacked: " + err + ". Nothing was written.");
    return kFailed;
  }
  // A folder entry holds no file: unpacked, it would be an empty one.
  if (name.back() == '/') {
    complain(word + " couldn't be unpacked: it names a folder, not a file. Nothing was written.");
    return kFailed;
  }
  if (destWord == "-") return extractToStdout(zip, name, word);
  const std::string dest = absolutePath(destWord);
  if (isDirectory(dest)) {
    complain(destWord + " is a folder; give the path of the file to write.");
    return kFailed;
  }
  return extractToFile(zip, name, word, dest, destWord);
}

}  // namespace cli
