// SPDX-License-Identifier: MIT
// The string tables shipped in appdata/strings against the reason table:
// every kind, answer and reason has its text in every language, places
// exactly the reason's parameters, and renders whole for the counts that
// choose forms, each language by its own plural rule.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <regex>
#include <set>
#include <string>

#include "outcomes/outcome.h"
#include "outcomes/reasons.h"
#include "outcomes/render.h"
#include "outcomes/sample_reason.h"

namespace appdata {
namespace {

// Checks the shipped string tables by loading them from the source tree and comparing them with
// the reason table in both directions. The first tests look at the tables' raw texts and forms:
// which keys exist, and which parameters and counts each text places. The later ones render, first
// sample reasons with the counts 0, 1, 2 and 5, then chosen reasons against exact sentences. Tests
// that go over every language share the tables cached by allTables, while those about one language
// load their own copy.
const std::string kStrings = std::string(APPDATA_SOURCE_DIR) + "/appdata/strings/";
// English must stay first: EnglishIsTheReasonTablesEnglish takes the front table as the English
// one.
const char* const kLanguages[] = {"en", "ja", "fr", "de", "es", "it"};

// A failed load is reported with its error but doesn't stop the test, which goes on with whatever
// the table holds by then.
StringTable load(const std::string& language) {
  StringTable table;
  std::string err;
  EXPECT_TRUE(loadStringTable(kStrings + language + ".lproj", language, table, err)) << err;
  return table;
}

const std::vector<StringTable>& allTables() {
  // Filled on the first call and kept for the rest of the run, so a table that fails to load is
  // reported in whichever test asks first.
  static const std::vector<StringTable> tables = [] {
    std::vector<StringTable> loaded;
    for (const char* language : kLanguages) loaded.push_back(load(language));
    return loaded;
  }();
  return tables;
}

Reason sample(ReasonCode code, std::int64_t count) { return sampleReason(code, count); }

TEST(ShippedStrings, HoldEveryKindAnswerAndReasonInEveryLanguage) {
  std::set<std::string> wanted;
  // The loop ends at keptForLater, and the next one at Changed::some, so each must remain the last
  // enumerator for the whole enum to be covered.
  for (int kind = 0; kind <= static_cast<int>(Kind::keptForLater); ++kind) {
    wanted.insert("kind." + std::string(kindName(static_cast<Kind>(kind))));
  }
  for (int changed = 0; changed <= static_cast<int>(Changed::some); ++changed) {
    wanted.insert("changed." + std::string(changedName(static_cast<Changed>(changed))));
  }
  for (const ReasonEntry& entry : reasonTable()) {
    // The none entry stands for no reason and renders as nothing, so it needs no text. That also
    // makes a text under its key an error in the second loop below.
    if (entry.code != ReasonCode::none) wanted.insert(entry.key);
  }
  for (const StringTable& table : allTables()) {
    SCOPED_TRACE(table.language);
    for (const std::string& key : wanted) {
      const auto found = table.texts.find(key);
      // ASSERT rather than EXPECT, because the next line reads through `found`.
      ASSERT_NE(found, table.texts.end()) << key << " has no text";
      EXPECT_FALSE(found->second.empty()) << key;
    }
    // The other direction: a text left behind after its reason was renamed or removed fails here.
    for (const auto& [key, text] : table.texts) {
      EXPECT_EQ(wanted.count(key), 1u) << key << " is no kind, answer or reason";
    }
  }
}

// Every parameter is placed, by name or as the count of a choice; nothing
// else is; a choice names a count at its place among the reason's counts.
TEST(ShippedStrings, PlaceEveryParameterOfTheReasonAndNoOther) {
  const std::regex named("\\{\\^?([A-Za-z]+)\\}");
  // Group 1 is the choice's number, group 2 its variable, which may hold digits and underscores,
  // unlike a parameter's name.
  const std::regex choice("%([0-9]+)\\$#@([A-Za-z_0-9]+)@");
  for (const StringTable& table : allTables()) {
    for (const ReasonEntry& entry : reasonTable()) {
      const auto found = table.texts.find(entry.key);
      // A missing text is passed over here, since HoldEveryKindAnswerAndReasonInEveryLanguage
      // already reports it.
      if (entry.code == ReasonCode::none || found == table.texts.end()) continue;
      const std::string& text = found->second;
      SCOPED_TRACE(table.language + " " + entry.key + ": " + text);
      const std::vector<ParamSpec>& specs = paramSpecs(entry.code);
      // Counts alone, in declared order, because a choice's number is its place among these and
      // not among all the parameters.
      std::vector<std::string> counts;
      for (const ParamSpec& spec : specs) {
        if (spec.type == ParamType::count) counts.push_back(spec.name);
      }
      std::set<std::string> placed;
      // Gathers the text and all the forms of its choices, so a parameter that appears only inside
      // a form is still seen. The newline put before each form keeps a placeholder from being
      // matched across two pieces.
      std::string everyText = text;
      for (std::sregex_iterator it(text.begin(), text.end(), choice), end; it != end; ++it) {
        const std::string variable = (*it)[2].str();
        // Cuts at the first underscore just as withChoices does, so "files_verb" is checked
        // against the count "files".
        const std::string count = variable.substr(0, variable.find('_'));
        std::size_t place = 0;
        while (place < counts.size() && counts[place] != count) ++place;
        ASSERT_LT(place, counts.size()) << variable << " chooses by no count of the reason";
        // The numbers start at 1: for the counts {"done", "total"}, a choice on "total" has place
        // 1 and must be written "%2$#@total@".
        EXPECT_EQ((*it)[1].str(), std::to_string(place + 1)) << variable;
        const auto forms = table.choices.find(std::string(entry.key) + "/" + variable);
        ASSERT_NE(forms, table.choices.end()) << variable << " has no forms";
        // One form for each category, so that the index from pluralCategory always meets a form of
        // its own and withChoices needn't fall back to the last.
        EXPECT_EQ(forms->second.size(), pluralCategories(table.language).size());
        for (const std::string& form : forms->second) everyText += std::string("\n") + form;
        // Choosing by a count is enough to place it, even if no form shows the number.
        placed.insert(count);
      }
      for (std::sregex_iterator it(everyText.begin(), everyText.end(), named), end; it != end;
           ++it) {
        const std::string name = (*it)[1].str();
        bool known = false;
        for (const ParamSpec& spec : specs) known = known || spec.name == name;
        EXPECT_TRUE(known) << "{" << name << "} is no parameter";
        placed.insert(name);
      }
      EXPECT_EQ(everyText.find('|'), std::string::npos) << "a choice belongs in the stringsdict";
      for (const ParamSpec& spec : specs) {
        EXPECT_EQ(placed.count(spec.name), 1u) << "{" << spec.name << "} isn't placed";
      }
    }
  }
}

TEST(ShippedStrings, RenderEveryReasonWholeForEveryCount) {
  // English words that take an s in the plural, after a count of one.
  const std::regex pluralAfterOne("(^|[^0-9])1 (files|entries|backups|names)\\b");
  // The part before the number keeps the last digit of a longer one from matching, as in "12
  // file". The word boundary lets "2 files" pass while "2 file" is caught.
  const std::regex singularAfterTwo("(^|[^0-9])[025] (file|entry|backup|name)\\b");
  for (const StringTable& table : allTables()) {
    for (const ReasonEntry& entry : reasonTable()) {
      if (entry.code == ReasonCode::none) continue;
      for (const std::int64_t count : {0, 1, 2, 5}) {
        // The sample gives every count parameter the same number, and a list that many reasons, so
        // a count and its list agree.
        const std::string text = renderReason(sample(entry.code, count), table);
        SCOPED_TRACE(table.language + " " + entry.key + " " + std::to_string(count) + ": " + text);
        EXPECT_FALSE(text.empty());
        // A brace left over means an unfilled placeholder, and a "%" a choice whose forms weren't
        // found.
        EXPECT_EQ(text.find_first_of("{}|%"), std::string::npos);
        if (table.language != "en") continue;
        // A count of 1 is searched for plural words; 0, 2 and 5 are searched for singular ones.
        EXPECT_FALSE(std::regex_search(text, count == 1 ? pluralAfterOne : singularAfterTwo));
      }
    }
  }
}

// The English table is the reason table's English for hosts: the same text,
// each plural following its count.
TEST(ShippedStrings, EnglishIsTheReasonTablesEnglish) {
  const StringTable& english = allTables().front();
  StringTable none;  // renders every key in the reason table's English
  none.language = "en";
  for (const ReasonEntry& entry : reasonTable()) {
    if (entry.code == ReasonCode::none) continue;
    for (const std::int64_t count : {0, 1, 2, 5}) {
      SCOPED_TRACE(std::string(entry.key) + " " + std::to_string(count));
      const Reason reason = sample(entry.code, count);
      // With no texts in `none`, rendered takes the entry's tableEnglish, or its english where
      // there is no second one, and does the same for nested reasons.
      EXPECT_EQ(renderReason(reason, english), renderReason(reason, none));
    }
  }
  for (int kind = 0; kind <= static_cast<int>(Kind::keptForLater); ++kind) {
    EXPECT_EQ(renderKind(static_cast<Kind>(kind), english), kindEnglish(static_cast<Kind>(kind)));
  }
}

// Each language's plural rule, on reasons that count.
TEST(ShippedStrings, ChooseFormsByEachLanguagesRule) {
  struct Case {
    const char* language;
    std::int64_t count;
    const char* expected;
  };
  // Zero is where the rules part: French puts it with one ("0 entrée"), while English and German
  // use the plural. Japanese keeps a single form and may put the total before the count.
  const Case entries[] = {
      {"en", 0, "0 entries of 3"},  {"en", 1, "1 entry of 3"},     {"en", 2, "2 entries of 3"},
      {"fr", 0, "0 entrée sur 3"},  {"fr", 1, "1 entrée sur 3"},   {"fr", 2, "2 entrées sur 3"},
      {"de", 1, "1 Eintrag von 3"}, {"de", 0, "0 Einträge von 3"}, {"ja", 1, "3件中1件の項目"},
      {"ja", 5, "3件中5件の項目"},
  };
  for (const Case& c : entries) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.count));
    EXPECT_EQ(renderReason(because(ReasonCode::zipEntryCount, {c.count, 3}), load(c.language)),
              c.expected);
  }
  // A count chooses every form that follows it: verb, pronoun and noun alike.
  const Reason keptOne =
      because(ReasonCode::changedFilesKeptAside,
              {std::vector<Reason>{because(ReasonCode::changedFileNamed, {"a.sav"})}, 1, "b.zip"});
  // The German has the singular throughout. The count of 1 is passed separately from the list that
  // holds the one file.
  EXPECT_EQ(renderReason(keptOne, load("de")),
            "Deine Datei a.sav hat sich geändert, nachdem eine Änderung deiner Daten vermerkt "
            "wurde, daher wurde sie in der Sicherung b.zip aufbewahrt, bevor die Änderung sie "
            "ersetzte.");
  EXPECT_EQ(renderReason(keptOne, load("ja")),
            "お使いの a.sav（1件）はデータの変更を記録したあとで変わったため、変更で置き換える前に"
            "バックアップ b.zip に保管しました。");
  // The sentence keeps the English it always gave; the table's English counts right.
  const Reason moved =
      because(ReasonCode::importDone, {"jp", 1, "b.zip", Reason(), Reason(), Reason()});
  EXPECT_EQ(moved.text(),
            "Moved your Quillory (JP) saves and settings here (1 files, each checked). What was "
            "here before is in the backup b.zip.");
  // The three empty reasons at the end of the parameters render as empty strings and leave nothing
  // in the sentence.
  EXPECT_EQ(renderReason(moved, load("en")),
            "Moved your Quillory (JP) saves and settings here (1 file, each checked). What was "
            "here before is in the backup b.zip.");
}

TEST(ShippedStrings, PluralCategoriesFollowEachLanguage) {
  EXPECT_EQ(pluralCategories("ja"), std::vector<std::string>{"other"});
  EXPECT_EQ(pluralCategories("fr"), (std::vector<std::string>{"one", "other"}));
  for (const std::int64_t count : {0, 1, 2, 5}) {
    EXPECT_EQ(pluralCategory("ja", count), 0u) << count;
    // For the counts tried here, none of them negative, "below 2" is the same as the rule's "0 or
    // 1".
    EXPECT_EQ(pluralCategory("fr", count), count < 2 ? 0u : 1u) << count;
    // These four share the rule pluralCategory falls through to when the language is neither
    // Japanese nor French.
    for (const char* language : {"en", "de", "es", "it"}) {
      EXPECT_EQ(pluralCategory(language, count), count == 1 ? 0u : 1u) << language << count;
    }
  }
}

TEST(ShippedStrings, NestedReasonsAndKindsComeFromTheSameTable) {
  const StringTable french = load("fr");
  const Reason refused = because(ReasonCode::moveNotAMoveFile, {because(ReasonCode::zipCutShort)});
  // The part in parentheses is a reason of its own; its French shows that the table is handed down
  // to nested reasons.
  EXPECT_EQ(renderReason(refused, french),
            "ce n'est pas un fichier de transfert de Quillory (le zip est tronqué)");
  EXPECT_EQ(renderKind(Kind::refused, french), "Pas fait");
  EXPECT_EQ(renderChanged(Changed::nothing, load("de")), "Nichts wurde geändert");
  // A key a table lacks falls back to the English.
  StringTable empty;
  empty.language = "fr";
  // The language is still "fr", but it has no say here: without a text of its own, the reason
  // comes out wholly in English.
  EXPECT_EQ(renderReason(refused, empty), "this isn't a Quillory move file (the zip is cut short)");
  EXPECT_EQ(renderKind(Kind::keptForLater, empty), "Waiting for a later start");
}

}  // namespace
}  // namespace appdata
