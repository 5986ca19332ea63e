// SPDX-License-Identifier: MIT
// The bridge app's export screen without the platform: which edition this is,
// the screen's texts in the device's language, the move file's name, and the
// export with its outcome.
// The Objective-C++ shell reads the platform's values, calls these, and
// applies what they return; everything here builds and runs anywhere.
#ifndef BRIDGE_EXPORT_LOGIC_H_
#define BRIDGE_EXPORT_LOGIC_H_

#include <appdata/appdata.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

// The English texts, the base every language falls back to.
inline constexpr char kTitle[] = "Move to Quillory";
inline constexpr char kExportButton[] = "Export";
inline constexpr char kMessageButton[] = "OK";
// The user folder's name inside the app's documents folder.
inline constexpr char kUserFolder[] = "Saves";
// Date pattern (platform date formatter syntax) for the move file's name.
inline constexpr char kDateFormat[] = "yyyyMMdd-HHmm";
// The information key holding the edition's display name.
inline constexpr char kDisplayNameKey[] = "CFBundleDisplayName";

// The languages the app has texts in (bridge/strings/<language>.lproj, in
// the app's resources beside the library's tables); English is the base.
inline constexpr const char* kLanguages[] = {"en", "ja", "fr", "de", "es", "it"};
// The app's own table: Localizable.strings and Localizable.stringsdict.
inline constexpr char kStringTable[] = "Localizable";

// The screen's texts in one language: the app's own and the library's.
struct Texts {
  std::string language = "en";
  appdata::StringTable app;      // empty: the English above
  appdata::StringTable library;  // empty: the library's English
};

// The app's language for the device's preferred languages, in the order the
// platform lists them ("fr-CA", "ja-JP", "zh-Hans-CN", "en"): the first
// whose language the app has, else English.
std::string languageFor(const std::vector<std::string>& preferred);

// The texts in `language` from the app's resources folder `resources`
// (<language>.lproj with the app's table and the library's). A table that
// can't be read leaves its texts in English; so does a text it lacks.
Texts loadTexts(const std::string& resources, const std::string& language);

// The screen's fixed texts in the language of `texts`.
std::string title(const Texts& texts);
std::string exportButton(const Texts& texts);
std::string messageButton(const Texts& texts);

// The release code of this edition, "jp" or "eu". `bundleIdentifier` and
// `displayName` are the app bundle's; either may be absent. The identifier
// decides when it ends in ".jp"/".eu" or holds ".jp."/".eu." (jp tried first,
// case-sensitive); otherwise a display name holding "EU" means "eu", and
// anything else, absence included, means "jp".
std::string fromCode(const std::optional<std::string>& bundleIdentifier,
                     const std::optional<std::string>& displayName);

// The app's name for the user: "Quillory (JP)" for code "jp".
std::string appName(const std::string& code);

// The explanation label's text, naming the app `appName` twice.
std::string explanation(const std::string& appName, const Texts& texts = Texts());

// The move file's name from the release code and the formatted date text:
// "quillory-move-from-jp-20261220-1405.zip".
std::string moveFileName(const std::string& code, const std::string& dateText);

// What the screen does after an export.
struct Outcome {
  enum class Kind {
    failed,         // show `message`
    nothingToMove,  // show `message`; the move file stays unoffered
    share,          // offer the move file in the share sheet
  };
  Kind kind = Kind::failed;
  // For `failed` and `nothingToMove` (then with the files left out, as
  // `leftOut` says them, when there are any); valid UTF-8.
  std::string message;
  std::int32_t count = 0;  // files the move file carries (manifest not counted)
  // For `share`: the sentence naming the files the move file doesn't carry
  // (their names hold a line feed or a tab), shown after afterSharing's;
  // empty when it carries every file. Valid UTF-8.
  std::string leftOut;
};

// Runs one export: removes whatever stands at `moveFile` (an export in the
// same minute reuses the name; a failed removal is ignored), packs `userDir`
// into a move file for release `code` at `moveFile`, and picks the outcome.
// Paths are in the file system's byte form. The user folder is only read.
// The messages are in the language of `texts`, the library's reasons too.
Outcome runExport(const std::string& userDir, const std::string& code, const std::string& moveFile,
                  const Texts& texts = Texts());

// The text shown once the user completed sharing a move file of `count` files
// (its English without a table: "Exported %d files." for every count; the
// tables' English counts right, "Exported 1 file.").
std::string afterSharing(std::int32_t count, const Texts& texts = Texts());

// The text shown once the user completed sharing the move file of `outcome`:
// afterSharing, then the files it left out, on a line of their own.
std::string afterSharing(const Outcome& outcome, const Texts& texts = Texts());

}  // namespace bridge

#endif  // BRIDGE_EXPORT_LOGIC_H_
