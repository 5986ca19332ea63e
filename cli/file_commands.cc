// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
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

int runExport(const Options& options, const appdata::Places&) {
  const std::string& code = options.words[2];
  if (!appdata::isReleaseCode(code)) {
    return usageError("the release code must be jp, eu or us, not '" + code + "'", "export");
  }
  const std::string& userWord = options.words[1];
  const std::string& outWord = options.words[3];
  const std::string userDir = absolutePath(userWord);
  const std::string out = absolutePath(outWord);
  std::string refusal;
  std::error_code ec;
  if (!isDirectory(userDir)) {
    refusal = fs::exists(userDir, ec) ? userWord + " isn't a folder"
                                      : "there is no folder at " + userWord;
  } else if (isDirectory(out)) {
    refusal = outWord + " is a folder; give the path of the file to write";
  } else {
    refusal = unwritableFolderOf(outWord, out);
  }
  if (!refusal.empty()) {
    reportOwnFailure(appdata::Kind::refused,
                     "The move file couldn't be made: " + refusal + ". Nothing was changed.");
    return kFailed;
  }
  // The library writes the move file as OUT.part first; an interruption
  // removes it, unless it was there before and so isn't this run's.
  const std::string part = out + ".part";
  struct stat seen {};
  if (lstat(part.c_str(), &seen) != 0 && errno == ENOENT) {
    InterruptionsHeld held;
    recordScratch(0, part, false);
  }
  std::int32_t count = 0;
  appdata::Outcome outcome;
  const bool written = withProgressBar(
      [&] { return appdata::writeMoveArchive(userDir, code, out, &count, outcome); });
  forgetScratch();
  if (!written) {
    reportFailure(outcome, "The move file couldn't be made: " + outcome.sentence() +
                               ". Nothing was changed.");
    return kFailed;
  }
  // Made without the files whose names no move file can carry: said next.
  const std::string leftOut =
      outcome.kind == appdata::Kind::changedInPart ? "\n" + outcome.sentence() : "";
  report(outcome,
         (count == 0 ? "There are no saves or settings here to move."
                     : "Exported " + plural(count, "file", "files") + ".") +
             leftOut,
         "{\"files\":" + std::to_string(count) + "}");
  return kOk;
}

int runFiles(const Options& options, const appdata::Places&) {
  const std::string& word = options.words[1];
  const std::string root = absolutePath(word);
  if (!isDirectory(root)) {
    complain("there is no folder at " + word + ".");
    return kFailed;
  }
  // A list that leaves out what couldn't be read would pass for the whole.
  // Listed by the word as given, so that a folder that can't be read is
  // named as the person wrote it, with the system's reason.
  std::vector<std::string> names;
  std::string err;
  if (!appdata::listUserFiles(word, names, err)) {
    complain("the files of " + word + " can't all be listed: " + err + ".");
    return kFailed;
  }
  for (const std::string& name : names) std::printf("%s\n", markedName(name).c_str());
  return kOk;
}

int runDigest(const Options& options, const appdata::Places&) {
  int status = kOk;
  for (std::size_t i = 1; i < options.words.size(); ++i) {
    const std::string& name = options.words[i];
    std::string digest;
    if (isDirectory(name)) {
      complain(name + " is a folder.");
      status = kFailed;
      continue;
    }
    digest = appdata::sha256File(name == "-" ? std::string("/dev/stdin") : absolutePath(name));
    if (digest.empty()) {
      complain(name + " can't be read.");
      status = kFailed;
      continue;
    }
    say(digestLine(digest, name));
  }
  return status;
}

int runCheckContent(const Options& options, const appdata::Places&) {
  std::string problem = appdata::checkContent(options.words[1], absolutePath(options.words[2]));
  say(problem.empty() ? "ok" : problem);
  return problem.empty() ? kOk : kFailed;
}

}  // namespace cli
