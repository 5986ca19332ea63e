// SPDX-License-Identifier: MIT
#include "export_logic.h"

#include <appdata/appdata.h>

#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <utility>

namespace bridge {
namespace {

// Turns a user folder into a move file and supplies the words shown around that step. A caller
// picks a language with languageFor, loads the string tables once with loadTexts, and passes the
// resulting Texts to the sentence builders and to runExport. Each sentence goes through the helper
// text(), which prefers the loaded table and falls back to the built-in English formats. runExport
// reports one of three kinds: failed, nothingToMove or share. After a share, its Outcome goes to
// afterSharing for the closing sentence. No state is kept between calls.
constexpr const char* kReleaseCodes[] = {"jp", "eu"};

constexpr char kAppNameFormat[] = "Quillory (%@)";
// Both %@ take the same app name; the fallback in text() relies on there being no more than two.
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
// The %d is filled by fill() with ready-made digits, not by printf, so width or precision
// modifiers wouldn't work in these formats.
constexpr char kAfterSharingFormat[] =
    "Exported %d files. Now open Quillory: Settings > Saves > Move from an older Quillory > Import "
    "from an older Quillory.";

bool endsWith(const std::string& text, const std::string& suffix) {
  // The size test must come first: with a shorter text the unsigned subtraction would wrap and
  // compare would throw.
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
    // Once the values run out, further placeholders stay in the text as written; surplus values
    // are ignored.
    if (p[0] == '%' && (p[1] == '@' || p[1] == 's' || p[1] == 'd') && next != values.end()) {
      out += *next++;
      // Steps over the placeholder's letter; the loop's own step takes the percent sign.
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) {
    // ASCII letters only, so the result doesn't depend on the locale.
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
      // Each continuation byte adds six bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
      code = (code << 6) | (cont & 0x3Fu);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below the 0x800 minimum), surrogates and
    // codes past the Unicode range.
    good = good && code >= min && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (good) {
      out.append(text, i, length);
      i += length;
    } else {
      out += kReplacement;
      // Moves on by one byte only, so a valid character right after a broken lead survives: E2 41
      // becomes U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

// The app's text `key` with its parameters placed by name, or, when the
// table has none, `english`: a format whose %@, %s or %d placeholders each
// take the one value (or the one count) given.
std::string text(const Texts& texts, const char* key, const char* english,
                 const std::vector<std::pair<std::string, std::string>>& values = {},
                 const std::vector<std::pair<std::string, std::int64_t>>& counts = {}) {
  // An empty result counts as no translation.
  const std::string shown = appdata::renderText(texts.app, key, values, counts);
  if (!shown.empty()) return shown;
  std::string out = english;
  // First and last value are the same one when a single value is given, which is how one app name
  // fills both places in the explanation. A third value would be lost.
  if (!values.empty()) out = fill(english, {values.front().second, values.back().second});
  // Starts again from the English format, so pass either values or counts, not both.
  if (!counts.empty()) out = fill(english, {std::to_string(counts.front().second)});
  return out;
}

// A library reason in the language of `texts`; without a table, the English
// the library gives.
std::string reasonText(const Texts& texts, const appdata::Reason& reason) {
  if (texts.library.texts.empty()) return reason.text();
  return appdata::renderReason(reason, texts.library);
}

}  // namespace

// Takes the user's tags in order of preference and compares only the lowercased part before the
// first '-' or '_', so "pt-BR" is looked up as "pt". The first match with kLanguages wins; an
// empty list gives "en".
std::string languageFor(const std::vector<std::string>& preferred) {
  for (const std::string& tag : preferred) {
    std::string language;
    for (const char c : tag) {
      if (c == '-' || c == '_') break;
      language += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const char* known : kLanguages) {
      if (language == known) return language;
    }
  }
  return "en";
}

Texts loadTexts(const std::string& resources, const std::string& language) {
  Texts texts;
  texts.language = language;
  const std::string lproj = resources + "/" + language + ".lproj";
  std::string err;
  // The two tables load independently. A failed load resets its table to empty, which is what
  // makes text() and reasonText() use English, and the error text is dropped.
  if (!appdata::loadStringTable(lproj, kStringTable, language, texts.app, err)) {
    texts.app = appdata::StringTable();
  }
  if (!appdata::loadStringTable(lproj, language, texts.library, err)) {
    texts.library = appdata::StringTable();
  }
  return texts;
}

std::string title(const Texts& texts) { return text(texts, "title", kTitle); }
std::string exportButton(const Texts& texts) { return text(texts, "export", kExportButton); }
std::string messageButton(const Texts& texts) { return text(texts, "ok", kMessageButton); }

std::string fromCode(const std::optional<std::string>& bundleIdentifier,
                     const std::optional<std::string>& displayName) {
  const std::string identifier = bundleIdentifier.value_or("");
  for (const char* code : kReleaseCodes) {
    const std::string dotted = std::string(".") + code;
    // The code must be a whole dotted part at the end or in the middle: ".eu" and ".eu." match,
    // ".europe" doesn't. Case matters.
    if (endsWith(identifier, dotted) || contains(identifier, dotted + ".")) return code;
  }
  // The display name counts only when the identifier settled nothing; without either clue the
  // result is "jp".
  if (displayName && contains(*displayName, "EU")) return "eu";
  return "jp";
}

std::string appName(const std::string& code) { return fill(kAppNameFormat, {upper(code)}); }

std::string explanation(const std::string& name, const Texts& texts) {
  return text(texts, "explanation", kExplanationFormat, {{"app", name}});
}

// Both parts go into the name unchanged, so dateText must not hold a path separator.
std::string moveFileName(const std::string& code, const std::string& dateText) {
  return fill(kMoveFileFormat, {code, dateText});
}

Outcome runExport(const std::string& userDir, const std::string& code, const std::string& moveFile,
                  const Texts& texts) {
  std::error_code ignored;
  // Clears whatever is at this path before writing, a folder with its contents included, so the
  // caller must pass a path meant for the move file alone. A failed removal isn't reported here.
  std::filesystem::remove_all(moveFile, ignored);

  Outcome outcome;
  appdata::Outcome written;
  const bool made = appdata::writeMoveArchive(userDir, code, moveFile, &outcome.count, written);
  // What the move file couldn't carry, when it stands without it.
  const appdata::Reason leftOut =
      made && written.kind == appdata::Kind::changedInPart ? written.reason : appdata::Reason();
  if (!made) {
    outcome.kind = Outcome::Kind::failed;
    outcome.count = 0;  // no move file carries anything
    outcome.message = validUtf8(
        text(texts, "failed", kFailedFormat, {{"reason", reasonText(texts, written.reason)}}));
  } else if (outcome.count == 0) {
    outcome.kind = Outcome::Kind::nothingToMove;
    outcome.message = text(texts, "nothingToMove", kNothingToMove);
    // Files that are there but can't travel are named, so the sentence isn't taken alone.
    if (!leftOut.empty()) outcome.message += "\n\n" + validUtf8(reasonText(texts, leftOut));
  } else {
    // No message is set for this kind; leftOut is kept apart so that afterSharing can append it
    // once the file has been shared.
    outcome.kind = Outcome::Kind::share;
    if (!leftOut.empty()) outcome.leftOut = validUtf8(reasonText(texts, leftOut));
  }
  return outcome;
}

std::string afterSharing(std::int32_t count, const Texts& texts) {
  return text(texts, "exported", kAfterSharingFormat, {}, {{"count", count}});
}

std::string afterSharing(const Outcome& outcome, const Texts& texts) {
  const std::string shared = afterSharing(outcome.count, texts);
  return outcome.leftOut.empty() ? shared : shared + "\n\n" + outcome.leftOut;
}

}  // namespace bridge
