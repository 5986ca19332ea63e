// SPDX-License-Identifier: MIT
#include "export_logic.h"

#include <appdata/appdata.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "test_util.h"

namespace bridge {
// Names the outcome in failure messages.
std::ostream& operator<<(std::ostream& out, Outcome::Kind kind) {
  // This operator sits in namespace bridge so that gtest finds it by argument-dependent lookup
  // through Outcome. The switch has no default, so a compiler that warns about unhandled
  // enumerators points here when a kind is added.
  switch (kind) {
    case Outcome::Kind::failed:
      return out << "failed";
    case Outcome::Kind::nothingToMove:
      return out << "nothingToMove";
    case Outcome::Kind::share:
      return out << "share";
  }
  // Reached only for a value outside the three enumerators, such as one made by a cast; without it
  // that path would leave the function with no return value.
  return out << "?";
}
}  // namespace bridge

namespace {

using appdata_test::exists;
using appdata_test::put;
using appdata_test::TempDir;
using bridge::Outcome;

// ---- Which edition ----------------------------------------------------------

struct EditionCase {
  // An empty optional stands for a value the bundle doesn't have. That is a different input from
  // "", and the table below has rows for both.
  std::optional<std::string> identifier;
  std::optional<std::string> displayName;
  std::string code;
};

// Holds no state; it only ties the parameter type to the suite, so that TEST_P and the
// instantiation below share it.
class EditionTest : public ::testing::TestWithParam<EditionCase> {};

TEST_P(EditionTest, GivesTheReleaseCode) {
  const EditionCase& c = GetParam();
  EXPECT_EQ(bridge::fromCode(c.identifier, c.displayName), c.code)
      << "identifier " << c.identifier.value_or("<none>") << ", display name "
      << c.displayName.value_or("<none>");
}

// Shorthand for the table: it converts to either optional field of EditionCase.
const std::nullopt_t none = std::nullopt;

// The dot belongs to the match: "eu" alone falls through to the absent display name and gives jp,
// while ".eu" gives eu. The display name is searched for "EU" anywhere and with case, so "EUROPE"
// gives eu and "Quillory eu" gives jp.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, EditionTest,
    ::testing::Values(
        // The identifier's ending or an inner component decides.
        EditionCase{"com.quillory.bridge.eu", none, "eu"},
        EditionCase{"com.quillory.bridge.jp", none, "jp"},
        EditionCase{"com.quillory.eu.bridge", none, "eu"},
        EditionCase{"com.quillory.jp.bridge", none, "jp"},
        EditionCase{"com.quillory.bridge.eu", "Quillory JP", "eu"},
        EditionCase{"com.quillory.bridge.jp", "Quillory EU", "jp"},
        // jp is tried first, with both tests, before eu.
        EditionCase{"com.jp.quillory.eu.bridge", none, "jp"},
        EditionCase{"com.eu.quillory.jp.bridge", none, "jp"},
        EditionCase{"com.quillory.jp.bridge.eu", none, "jp"},
        // No match: upper case, longer words, no dot. The display name decides.
        EditionCase{"com.quillory.bridge.EU", none, "jp"},
        EditionCase{"com.quillory.bridge.EU", "Quillory EU", "eu"},
        EditionCase{"com.quillory.bridge.EU", "Quillory eu", "jp"},
        EditionCase{"com.quillory.bridge.japan", none, "jp"},
        EditionCase{"com.quillory.bridge.europe", none, "jp"},
        EditionCase{"com.quillory.bridge.europe", "Quillory (EU)", "eu"},
        EditionCase{"com.quillory.bridge-eu", none, "jp"},
        EditionCase{"com.quillory.eu-bridge", "EUROPE", "eu"},
        // Absent or empty values.
        EditionCase{none, none, "jp"}, EditionCase{none, "Quillory EU", "eu"},
        EditionCase{none, "", "jp"}, EditionCase{"", "EU", "eu"}, EditionCase{"", none, "jp"},
        EditionCase{"eu", none, "jp"}, EditionCase{".eu", none, "eu"}));

// ---- Texts ------------------------------------------------------------------

TEST(Texts, AppNameIsTheProductWithTheCodeInCapitals) {
  EXPECT_EQ(bridge::appName("jp"), "Quillory (JP)");
  EXPECT_EQ(bridge::appName("eu"), "Quillory (EU)");
}

TEST(Texts, ExplanationNamesTheAppInBothPlaces) {
  // No Texts are passed, so this pins the built-in English. TheEnglishTableIsTheBuiltInEnglish
  // compares the same text with the English table, so a change of wording has to be made in the
  // code, in the table and here.
  EXPECT_EQ(bridge::explanation(bridge::appName("eu")),
            "Quillory is one app for every release now. Tap Export to pack Quillory (EU)'s saves "
            "and settings "
            "into one file, then save it to Files (or AirDrop it).\n\nIn Quillory: Settings > "
            "Saves > Move from "
            "an older Quillory > Import from an older Quillory, and pick that file. Quillory "
            "checks every file "
            "before anything changes there.\n\nNothing here is changed or removed. Keep Quillory "
            "(EU) until "
            "you've seen your saves in Quillory: deleting it deletes its copy.");
  // A name that itself looks like a placeholder is inserted, not expanded.
  EXPECT_NE(bridge::explanation("%@").find("pack %@'s saves"), std::string::npos);
}

TEST(Texts, MoveFileNameHoldsCodeAndDate) {
  // The date text goes in unchanged and the code stays in lower case, unlike in appName. With
  // kDateFormat, 14:05 on 20 December 2026 is "20261220-1405".
  EXPECT_EQ(bridge::moveFileName("jp", "20261220-1405"), "quillory-move-from-jp-20261220-1405.zip");
  EXPECT_EQ(bridge::moveFileName("eu", "20270101-0000"), "quillory-move-from-eu-20270101-0000.zip");
}

TEST(Texts, AfterSharingGivesTheCount) {
  EXPECT_EQ(bridge::afterSharing(3),
            "Exported 3 files. Now open Quillory: Settings > Saves > Move from an older Quillory > "
            "Import from "
            "an older Quillory.");
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with" and
  // anything else is npos. Without a table one sentence serves all counts, hence "1 files".
  EXPECT_EQ(bridge::afterSharing(1).rfind("Exported 1 files. ", 0), 0u);
  // 40000 is above 32767, the largest 16-bit signed value, and has to come out in full and without
  // a thousands separator.
  EXPECT_EQ(bridge::afterSharing(40000).rfind("Exported 40000 files. ", 0), 0u);
}

TEST(Texts, ScreenConstants) {
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two character arrays would compare their
  // addresses.
  EXPECT_STREQ(bridge::kTitle, "Move to Quillory");
  EXPECT_STREQ(bridge::kExportButton, "Export");
  EXPECT_STREQ(bridge::kMessageButton, "OK");
  EXPECT_STREQ(bridge::kUserFolder, "Saves");
  EXPECT_STREQ(bridge::kDateFormat, "yyyyMMdd-HHmm");
  EXPECT_STREQ(bridge::kDisplayNameKey, "CFBundleDisplayName");
}

// ---- Export outcomes on a real folder ---------------------------------------

const std::string kCard = "Q7VE" + std::string(60, '\0') + std::string(8192, 'c');

// Each test works on a temp folder of its own. The user folder isn't made here, so a test can
// export a missing one; the first put into it creates it.
class ExportTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string userDir() const { return tmp / "Documents/Saves"; }
  std::string moveFile() const { return tmp / "tmp/quillory-move-from-jp-20261220-1405.zip"; }
  // The move file's folder has to exist before an export, which fails without it, as
  // FailureIsShownWithTheReason shows. An error here is dropped and would show up as a failed
  // export in the test.
  void SetUp() override {
    std::error_code ec;
    std::filesystem::create_directories(tmp / "tmp", ec);
  }

  // Gives the names in the order listZip returns them, so comparing the result checks order as
  // well as content. It uses EXPECT_TRUE because gtest's ASSERT macros work only in functions that
  // return void.
  std::vector<std::string> entries(const std::string& zip) {
    std::vector<appdata::ZipItem> items;
    std::string err;
    EXPECT_TRUE(appdata::listZip(zip, items, err)) << err;
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.name);
    return names;
  }
};

// makeFolder is separate from files because an empty list alone can't tell an empty user folder
// from a missing one.
struct NothingCase {
  const char* label;
  std::vector<std::string> files;  // relative names put into the user folder
  bool makeFolder;
};

TEST_F(ExportTest, NothingToMoveForEmptyMissingAndSkipOnlyFolders) {
  // The skipped names cover different rules: a file under cache, an extension in upper case, and
  // the endings .part and .db-wal. One of them slipping through would turn the outcome into share.
  const NothingCase cases[] = {
      {"missing folder", {}, false},
      {"empty folder", {}, true},
      {"only skipped files",
       {"cache/shader.bin", "games/Title.ISO", "settings.txt.part", "dawn_cache.db-wal"},
       true},
  };
  for (const NothingCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ec;
    // The cases share one temp folder, so each clears what the case before it left; this keeps
    // their order from mattering.
    std::filesystem::remove_all(userDir(), ec);
    if (c.makeFolder) std::filesystem::create_directories(userDir(), ec);
    for (const std::string& name : c.files) put(userDir() + "/" + name, "x");

    // The move file of the previous case is still at this path, so from the second case on the
    // export also has to replace it.
    const Outcome outcome = bridge::runExport(userDir(), "jp", moveFile());
    EXPECT_EQ(outcome.kind, Outcome::Kind::nothingToMove);
    EXPECT_EQ(outcome.message, "There are no saves or settings here to move.");
    // The count leaves out the manifest, so it is 0 although the archive checked below has one
    // entry.
    EXPECT_EQ(outcome.count, 0);
    // The manifest-only move file stays where it was written.
    EXPECT_EQ(entries(moveFile()), std::vector<std::string>{"quillory-move.txt"});
  }
}

TEST_F(ExportTest, SavesAreSharedAndStageCleanly) {
  put(userDir() + "/card.gci", kCard);
  put(userDir() + "/settings.txt", "volume=3\n# comment\n");
  put(userDir() + "/saves/first save.dat", "first");
  // Four files go in and this one is left out, which gives the count of 3 below.
  put(userDir() + "/cache/skip.bin", "cached");

  const Outcome outcome = bridge::runExport(userDir(), "eu", moveFile());
  // Stops the test when the export didn't succeed, since the rest reads the archive; the message
  // then holds the reason.
  ASSERT_EQ(outcome.kind, Outcome::Kind::share) << outcome.message;
  EXPECT_EQ(outcome.count, 3);
  EXPECT_EQ(outcome.message, "");
  // The manifest comes first, then the files in byte order of their paths: "card.gci" before
  // "saves/", and "saves/" before "settings.txt" because 'a' sorts before 'e'.
  EXPECT_EQ(entries(moveFile()),
            (std::vector<std::string>{"quillory-move.txt", "Saves/card.gci",
                                      "Saves/saves/first save.dat", "Saves/settings.txt"}));

  // The import gets a tree of its own beside the exported one, so what it stages can only have
  // come from the move file.
  appdata::Places places;
  places.userDir = tmp / "Other/Saves";
  places.backupDir = tmp / "Other/Backups";
  places.stateDir = tmp / "Other/State";
  places.stagingDir = tmp / "Other/Staging";
  appdata::Staged staged;
  std::string err;
  ASSERT_TRUE(appdata::stageImport(places, moveFile(), staged, err)) << err;
  // The move file's name says jp while the export was given "eu", so this code can't have been
  // taken from the name.
  EXPECT_EQ(staged.code, "eu");
  EXPECT_EQ(staged.fileCount, 3);
  // The archive entry is "Saves/saves/first save.dat"; staging drops the leading "Saves/" and
  // keeps the inner folder and the space in the name.
  EXPECT_EQ(appdata_test::slurp(places.stagingDir + "/saves/first save.dat"), "first");
}

TEST_F(ExportTest, SameMinuteExportReplacesWhateverIsAtThePath) {
  put(userDir() + "/card.gci", kCard);
  // make is a plain function pointer, which the lambdas below convert to because they capture
  // nothing.
  struct Earlier {
    const char* label;
    void (*make)(const std::string& path);
  };
  // The folder has content on purpose: a non-empty folder can't be removed like a single file or
  // replaced by one, so the export has to clear the whole tree.
  const Earlier earlier[] = {
      {"stale file", [](const std::string& path) { put(path, "not a zip"); }},
      {"folder with content", [](const std::string& path) { put(path + "/inner/file", "x"); }},
      {"nothing", [](const std::string&) {}},
  };
  for (const Earlier& e : earlier) {
    SCOPED_TRACE(e.label);
    std::error_code ec;
    // Takes away the export of the previous round, so that e.make alone decides what stands at the
    // path.
    std::filesystem::remove_all(moveFile(), ec);
    e.make(moveFile());
    const Outcome outcome = bridge::runExport(userDir(), "jp", moveFile());
    ASSERT_EQ(outcome.kind, Outcome::Kind::share) << outcome.message;
    // The stale file's text, "not a zip", couldn't pass this check, so an empty result also proves
    // that the path holds the new archive.
    EXPECT_EQ(appdata::checkZip(moveFile(), 2), "");
  }

  // A second export in the same minute carries the folder as it is now.
  put(userDir() + "/settings.txt", "volume=3\n");
  // The move file is left in place here, so this export starts from a real earlier archive with
  // one save and must end with two files, not the old list.
  const Outcome second = bridge::runExport(userDir(), "jp", moveFile());
  ASSERT_EQ(second.kind, Outcome::Kind::share) << second.message;
  EXPECT_EQ(second.count, 2);
  EXPECT_EQ(entries(moveFile()), (std::vector<std::string>{"quillory-move.txt", "Saves/card.gci",
                                                           "Saves/settings.txt"}));
  // Nothing may stay behind under the move file's name with .part added once the export has
  // succeeded.
  EXPECT_FALSE(exists(moveFile() + ".part"));
}

TEST_F(ExportTest, FailureIsShownWithTheReason) {
  put(userDir() + "/card.gci", kCard);
  // The parent folder doesn't exist, so no file can be created at this path.
  const std::string nowhere = tmp / "no such folder/quillory-move-from-jp-20261220-1405.zip";
  const Outcome outcome = bridge::runExport(userDir(), "jp", nowhere);
  ASSERT_EQ(outcome.kind, Outcome::Kind::failed);
  EXPECT_EQ(outcome.count, 0);
  const std::string prefix = "The move file couldn't be made: ";
  const std::string suffix = ". Nothing was changed.";
  // Needed before the substr calls: on a message shorter than the suffix, the unsigned subtraction
  // would wrap and substr would throw. The strict comparison also demands that some reason stands
  // between prefix and suffix.
  ASSERT_GT(outcome.message.size(), prefix.size() + suffix.size()) << outcome.message;
  EXPECT_EQ(outcome.message.substr(0, prefix.size()), prefix);
  EXPECT_EQ(outcome.message.substr(outcome.message.size() - suffix.size()), suffix);
  EXPECT_FALSE(exists(nowhere));
  EXPECT_TRUE(exists(userDir() + "/card.gci"));
}

// Runs `body` with `file` unreadable. Root reads anything, so as root the
// call runs as "nobody", after opening the folders from `root` down to the
// file for it. Returns false when that isn't possible here.
bool withoutReadAccess(const std::string& root, const std::string& file, void (*body)(void*),
                       void* data) {
  // Mode 0 takes read access from the owner too, which is enough for an ordinary user but not for
  // root.
  if (::chmod(file.c_str(), 0) != 0) return false;
  if (::geteuid() != 0) {
    body(data);
    return true;
  }
  std::filesystem::path dir = std::filesystem::path(file).parent_path();
  // Walks from the file's folder up to root by comparing path lengths, which works because each
  // parent's path is shorter. With root "/tmp/x" it opens "/tmp/x/Documents/Saves",
  // "/tmp/x/Documents" and "/tmp/x", then stops at "/tmp", 4 characters against 6.
  for (; dir.string().size() >= root.size(); dir = dir.parent_path()) ::chmod(dir.c_str(), 0755);
  // Only the effective user changes. The real user stays root, which is what allows the way back
  // below; setuid would give root up for good.
  if (::seteuid(65534) != 0) return false;
  body(data);
  // If root can't be regained the result is false and the caller skips, since later steps would
  // run with the wrong user.
  return ::seteuid(0) == 0;
}

TEST_F(ExportTest, UnreadableFileFailsWithItsNameInReadableText) {
  put(userDir() + "/a.gci", kCard);
  // A name that isn't valid UTF-8 still comes out as displayable text.
  const std::string name = "b\xff.dat";
  put(userDir() + "/" + name, "locked");
  // Carries the arguments in and the outcome out through the void pointer, as a function pointer
  // can't capture them.
  struct Call {
    std::string userDir, moveFile;
    Outcome outcome;
  } call{userDir(), moveFile(), {}};
  // The move file's folder is one the call may write in: the unreadable file
  // is what must fail the export.
  ::chmod((tmp / "tmp").c_str(), 0777);
  const bool ran = withoutReadAccess(
      tmp.path(), userDir() + "/" + name,
      [](void* data) {
        auto* c = static_cast<Call*>(data);
        c->outcome = bridge::runExport(c->userDir, "jp", c->moveFile);
      },
      &call);
  // Skips instead of failing, since a system that won't change access says nothing about the
  // export.
  if (!ran) GTEST_SKIP() << "can't take away read access here";
  EXPECT_EQ(call.outcome.kind, Outcome::Kind::failed);
  // The byte FF can't occur in UTF-8, so it is shown as U+FFFD, whose three bytes are EF BF BD.
  // The file is named by its path inside the user folder, not by its full path.
  EXPECT_EQ(call.outcome.message,
            "The move file couldn't be made: couldn't read b\xEF\xBF\xBD.dat (permission denied). "
            "Nothing was changed.");
  EXPECT_FALSE(exists(moveFile()));
}

// ---- The device's language ----------------------------------------------------

using bridge::afterSharing;
using bridge::appName;
using bridge::explanation;
using bridge::exportButton;
using bridge::kLanguages;
using bridge::kTitle;
using bridge::languageFor;
using bridge::loadTexts;
using bridge::messageButton;
using bridge::runExport;
using bridge::Texts;
using bridge::title;

TEST(Languages, TheFirstPreferredLanguageTheAppHasElseEnglish) {
  struct Case {
    std::vector<std::string> preferred;
    const char* expected;
  };
  // "FR_ca" shows that case and an underscore don't matter. "jav-ID" and "e" show that the part
  // before the separator has to match as a whole: neither "ja" at the start of "jav" nor the "e"
  // of "en" is enough.
  const Case cases[] = {
      {{"ja-JP", "en"}, "ja"},     {{"zh-Hans-CN", "de-AT", "en"}, "de"},
      {{"FR_ca"}, "fr"},           {{"en-GB", "fr-FR"}, "en"},
      {{"pt-BR", "es-419"}, "es"}, {{"it"}, "it"},
      {{"pt-BR"}, "en"},           {{}, "en"},
      {{"jav-ID", "e"}, "en"},
  };
  for (const Case& c : cases) {
    // Joins the tags so that a failure names the list it came from; for the empty list it prints
    // nothing.
    std::string listed;
    for (const std::string& tag : c.preferred) listed += tag + " ";
    EXPECT_EQ(languageFor(c.preferred), c.expected) << listed;
  }
}

// The app's resources as a build lays them out: each language's folder with
// the app's table and the library's.
class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* from : {"/bridge/strings", "/appdata/strings"}) {
      std::error_code ec;
      // Both source trees are copied into one folder, and recursive copying merges language
      // folders of the same name. skip_existing keeps a file that is already there instead of
      // reporting an error.
      std::filesystem::copy(
          std::string(APPDATA_SOURCE_DIR) + from, tmp.path(),
          std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing,
          ec);
      ASSERT_FALSE(ec) << ec.message();
    }
  }
  Texts texts(const std::string& language) const { return loadTexts(tmp.path(), language); }
  TempDir tmp;
};

TEST_F(LanguageTest, EveryLanguageHasEveryTextOfTheScreen) {
  const std::string app = appName("eu");
  const Texts english = texts("en");
  for (const char* language : kLanguages) {
    SCOPED_TRACE(language);
    const Texts shown = texts(language);
    EXPECT_EQ(shown.language, language);
    // A table that can't be read falls back to English without an error, so an empty one has to be
    // caught here.
    EXPECT_FALSE(shown.library.texts.empty());
    // The same texts as the English, each choice with a form a category.
    ASSERT_EQ(shown.app.texts.size(), english.app.texts.size());
    // Together with the equal sizes above, finding each English key proves that both tables have
    // the same keys, with none missing and none extra.
    for (const auto& [key, text] : english.app.texts)
      EXPECT_EQ(shown.app.texts.count(key), 1u) << key;
    for (const auto& [choice, forms] : english.app.choices) {
      const auto found = shown.app.choices.find(choice);
      ASSERT_NE(found, shown.app.choices.end()) << choice;
      // Japanese uses one form for all counts; the other languages have two, as in "1 file" and "2
      // files".
      EXPECT_EQ(found->second.size(), std::string(language) == "ja" ? 1u : 2u) << choice;
    }
    // The first and last positions differ only when the name occurs at least twice. If it is
    // absent both are npos, so that fails as well.
    const std::string explained = explanation(app, shown);
    EXPECT_NE(explained.find(app), explained.rfind(app)) << "the app is named twice";
    // The counts reach both forms: 1 takes the singular, 2 and 5 the plural, and 0 the singular in
    // French but the plural in English.
    for (const std::string& text : {title(shown), exportButton(shown), messageButton(shown),
                                    explained, afterSharing(0, shown), afterSharing(1, shown),
                                    afterSharing(2, shown), afterSharing(5, shown)}) {
      EXPECT_FALSE(text.empty());
      // A brace or percent sign left in a shown text means that a placeholder wasn't filled in.
      EXPECT_EQ(text.find_first_of("{}%"), std::string::npos) << text;
    }
    // A title equal to the English one would mean that the language fell back.
    if (std::string(language) != "en") EXPECT_NE(title(shown), kTitle);
  }
}

// English is the base: its table says what the built-in English says, and
// counts right where that English says "1 files".
TEST_F(LanguageTest, TheEnglishTableIsTheBuiltInEnglish) {
  const Texts english = texts("en");
  // Default Texts have empty tables, so each call with them gives the built-in English.
  const Texts none;
  EXPECT_EQ(title(english), title(none));
  EXPECT_EQ(exportButton(english), exportButton(none));
  EXPECT_EQ(messageButton(english), messageButton(none));
  EXPECT_EQ(explanation("Quillory (JP)", english), explanation("Quillory (JP)", none));
  // Compared at 2 because the two agree there; at 1 they differ by design, as the next two checks
  // show.
  EXPECT_EQ(afterSharing(2, english), afterSharing(2, none));
  EXPECT_EQ(afterSharing(1, english).rfind("Exported 1 file. Now open Quillory", 0), 0u);
  EXPECT_EQ(afterSharing(1, none).rfind("Exported 1 files. Now open Quillory", 0), 0u);
  // A language without tables is the built-in English.
  EXPECT_EQ(title(texts("pt")), "Move to Quillory");
}

TEST_F(LanguageTest, OutcomesOnARealFolderInTheDevicesLanguage) {
  const std::string user = tmp / "Documents/Saves";
  const std::string move = tmp / "quillory-move-from-eu-20261220-1405.zip";
  put(user + "/card.gci", kCard);
  // The name holds a real tab, which no move file can carry, so this file is left out while the
  // card is exported.
  put(user + "/tab\tname.dat", "x");
  const Texts french = texts("fr");
  const Outcome shared = runExport(user, "eu", move, french);
  ASSERT_EQ(shared.kind, Outcome::Kind::share) << shared.message;
  // The count is 1 because only the card was carried. The sentence about the left-out file follows
  // after a blank line, with the tab in its name written as a backslash and a t.
  EXPECT_EQ(afterSharing(shared, french),
            "1 fichier exporté. Ouvrez maintenant Quillory : Réglages > Parties > Transférer "
            "depuis un ancien Quillory > Importer depuis un ancien Quillory.\n\nLe fichier de "
            "transfert ne contient pas tab\\tname.dat : son nom contient un saut de ligne ou une "
            "tabulation, qu'aucun fichier de transfert ne peut porter. Renommez-le et exportez à "
            "nouveau pour l'emporter.");

  const std::string nowhere = tmp / "no such folder/quillory-move-from-jp-20261220-1405.zip";
  const Outcome failed = runExport(user, "jp", nowhere, texts("ja"));
  ASSERT_EQ(failed.kind, Outcome::Kind::failed);
  EXPECT_EQ(failed.message.rfind("引っ越しファイルを作れませんでした：", 0), 0u) << failed.message;
  // Sizes are in bytes, and these characters take three each in UTF-8, so the suffix length is
  // taken from the string itself and not counted by hand.
  EXPECT_EQ(
      failed.message.substr(failed.message.size() - std::string("。何も変更していません。").size()),
      "。何も変更していません。");
  // The library's reason stands in the middle of the message, so this catches a reason left in
  // English between Japanese words.
  EXPECT_EQ(failed.message.find("couldn't"), std::string::npos) << failed.message;

  // With the card gone only the file with the tab remains, so there is nothing to carry, yet the
  // message still has to name what was left out.
  std::filesystem::remove(user + "/card.gci");
  // Reuses the path of the French export, so the archive with the card is replaced by one without
  // it.
  const Outcome nothing = runExport(user, "eu", move, texts("de"));
  ASSERT_EQ(nothing.kind, Outcome::Kind::nothingToMove);
  EXPECT_EQ(nothing.message,
            "Hier gibt es keine Spielstände oder Einstellungen zum Übernehmen.\n\nDie "
            "Übernahmedatei enthält tab\\tname.dat nicht: ihr Name enthält einen Zeilenumbruch "
            "oder einen Tabulator, den keine Übernahmedatei mitnehmen kann. Benenne sie um und "
            "exportiere erneut, um sie mitzunehmen.");
}

}  // namespace
