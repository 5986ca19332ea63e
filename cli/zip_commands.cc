#include "zip_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "interruptions.h"
#include "output.h"
#include "paths.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

// The length of the UTF-8 sequence at `at`, or 0 when the bytes there aren't
// one (stray continuation, overlong form, surrogate, past U+10FFFF, cut off).
std::size_t utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(at + k) < 0x80 || byte(at + k) > 0xbf) return 0;
  }
  return length;
}

// An entry's name as one line of text. A backslash, a control character (C0,
// DEL or C1) or a byte that isn't part of UTF-8 is escaped as \\, \n, \r,
// \t or \xHH, and `escaped` is set: the line then starts with a backslash,
// the mark `digest` puts on its escaped lines.
std::string shownName(const std::string& name, bool& escaped) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  escaped = false;
  const auto hex = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    const std::size_t length = utf8Length(name, i);
    const bool c1 = length == 2 && c == 0xc2 && static_cast<unsigned char>(name[i + 1]) < 0xa0;
    if (length > 1 && !c1) {
      out.append(name, i, length);
      i += length;
      continue;
    }
    const std::size_t take = c1 ? 2 : 1;
    if (c == '\\' || c < 0x20 || c == 0x7f || length == 0 || c1) escaped = true;
    for (std::size_t k = 0; k < take; ++k, ++i) {
      const auto b = static_cast<unsigned char>(name[i]);
      if (b == '\\') {
        out += "\\\\";
      } else if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else if (b == '\t') {
        out += "\\t";
      } else if (b < 0x20 || b >= 0x7f) {
        hex(b);
      } else {
        out += static_cast<char>(b);
      }
    }
  }
  return out;
}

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
int extractToStdout(const std::string& zip, const std::string& name) {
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
  const bool good = appdata::extractZipToStream(zip, name, stdout, scratchDir + "/entry", err);
  fs::remove_all(scratchDir, ec);
  forgetScratch();
  if (!good) {
    if (std::ferror(stdout)) err = "standard output can't be written";
    complain(name + " couldn't be unpacked: " + err + ". Nothing was written.");
    return kFailed;
  }
  return kOk;
}

// Unpacks into a scratch file beside `dest` first, so that a failure leaves
// nothing at the destination and an existing file there is replaced only by
// a whole, verified entry. Folders made for the destination go again when it
// fails.
int extractToFile(const std::string& zip, const std::string& name, const std::string& dest,
                  const std::string& destWord) {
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
      complain(name + " couldn't be unpacked: couldn't make a file in " + folder +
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
  bool good = appdata::extractZip(zip, name, scratch, nullptr, err);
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
    complain(name + " couldn't be unpacked: " + err + ". Nothing was written.");
    return kFailed;
  }
  return kOk;
}

}  // namespace

int runLs(const Options& options, const appdata::Places&) {
  std::vector<appdata::ZipItem> items;
  std::string err;
  if (!appdata::listZip(absolutePath(options.words[1]), items, err)) {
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
  if (options.expectGiven) {
    const std::string& text = options.expect;
    bool digits = !text.empty() && text.size() <= 9 &&
                  text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits)
      return usageError("--expect needs a number of entries, not '" + text + "'", "check");
    expected = std::atoi(text.c_str());
  }
  std::string reason = appdata::checkZip(absolutePath(options.words[1]), expected);
  say(reason.empty() ? "ok" : reason);
  return reason.empty() ? kOk : kFailed;
}

int runExtract(const Options& options, const appdata::Places&) {
  const std::string zip = absolutePath(options.words[1]);
  const std::string& name = options.words[2];
  const std::string& destWord = options.words[3];
  if (destWord == "-") return extractToStdout(zip, name);
  const std::string dest = absolutePath(destWord);
  if (isDirectory(dest)) {
    complain(destWord + " is a folder; give the path of the file to write.");
    return kFailed;
  }
  return extractToFile(zip, name, dest, destWord);
}

}  // namespace cli
