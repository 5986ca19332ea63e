// SPDX-License-Identifier: MIT
#include "export_logic.h"

#include <appdata/appdata.h>

#include <filesystem>
#include <initializer_list>
#include <system_error>

namespace bridge {
namespace {

constexpr const char* kReleaseCodes[] = {"jp", "eu"};

constexpr char kAppNameFormat[] = "Quillory (%@)";
constexpr char kExplanationFormat[] =
    "Quillory is one app for every release now. Tap Export to pack %@'s saves and settings into "
    "one "
    "file, then save it to Files (or AirDrop it).\n\nIn Quillory: Settings > Saves > Move from an "
    "older "
    "Quillory > Import from an older Quillory, and pick that file. Quillory checks every file "
    "before "
    "anything changes there.\n\nNothing here is changed or removed. Keep %@ until you've seen your "
    "saves in Quillory: deleting it deletes its copy.";
constexpr char kMoveFileFormat[] = "quillory-move-from-%@-%@.zip";
constexpr char kFailedFormat[] = "The move file couldn't be made: %s. Nothing was changed.";
constexpr char kNothingToMove[] = "There are no saves or settings here to move.";
constexpr char kAfterSharingFormat[] =
    "Exported %d files. Now open Quillory: Settings > Saves > Move from an older Quillory > Import "
    "from an older Quillory.";

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Fills the placeholders ("%@", "%s", "%d") of `format` with `values` in
// order. Values are inserted as they are, never scanned for placeholders.
std::string fill(const char* format, std::initializer_list<std::string> values) {
  std::string out;
  auto next = values.begin();
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && (p[1] == '@' || p[1] == 's' || p[1] == 'd') && next != values.end()) {
      out += *next++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The platform drops a message that isn't valid UTF-8 (it becomes no text at
// all), and a library reason may carry a file name in any bytes. Bad bytes
// become U+FFFD so the sentence is still shown.
std::string validUtf8(const std::string& text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned min = 0;
    if (lead < 0x80) {
      out += text[i++];
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min = 0x10000;
    }
    bool good = length != 0 && i + length <= text.size();
    unsigned code = length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    for (std::size_t k = 1; good && k < length; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      good = (cont & 0xC0) == 0x80;
      code = (code << 6) | (cont & 0x3Fu);
    }
    good = good && code >= min && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (good) {
      out.append(text, i, length);
      i += length;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string fromCode(const std::optional<std::string>& bundleIdentifier,
                     const std::optional<std::string>& displayName) {
  const std::string identifier = bundleIdentifier.value_or("");
  for (const char* code : kReleaseCodes) {
    const std::string dotted = std::string(".") + code;
    if (endsWith(identifier, dotted) || contains(identifier, dotted + ".")) return code;
  }
  if (displayName && contains(*displayName, "EU")) return "eu";
  return "jp";
}

std::string appName(const std::string& code) { return fill(kAppNameFormat, {upper(code)}); }

std::string explanation(const std::string& name) { return fill(kExplanationFormat, {name, name}); }

std::string moveFileName(const std::string& code, const std::string& dateText) {
  return fill(kMoveFileFormat, {code, dateText});
}

Outcome runExport(const std::string& userDir, const std::string& code,
                  const std::string& moveFile) {
  std::error_code ignored;
  std::filesystem::remove_all(moveFile, ignored);

  Outcome outcome;
  std::string err;
  appdata::Reason leftOut;
  if (!appdata::writeMoveArchive(userDir, code, moveFile, &outcome.count, leftOut, err)) {
    outcome.kind = Outcome::Kind::failed;
    outcome.count = 0;  // no move file carries anything
    outcome.message = validUtf8(fill(kFailedFormat, {err}));
  } else if (outcome.count == 0) {
    outcome.kind = Outcome::Kind::nothingToMove;
    outcome.message = kNothingToMove;
    // Files that are there but can't travel are named, so the sentence isn't taken alone.
    if (!leftOut.empty()) outcome.message += "\n\n" + validUtf8(leftOut.text());
  } else {
    outcome.kind = Outcome::Kind::share;
    if (!leftOut.empty()) outcome.leftOut = validUtf8(leftOut.text());
  }
  return outcome;
}

std::string afterSharing(std::int32_t count) {
  return fill(kAfterSharingFormat, {std::to_string(count)});
}

std::string afterSharing(const Outcome& outcome) {
  const std::string shared = afterSharing(outcome.count);
  return outcome.leftOut.empty() ? shared : shared + "\n\n" + outcome.leftOut;
}

}  // namespace bridge
