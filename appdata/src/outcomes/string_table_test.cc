// SPDX-License-Identifier: MIT
// Loading a string table from hand-made files: what is read, what is
// refused and why, and a choice whose forms place parameters.
#include "outcomes/string_table.h"

#include <gtest/gtest.h>

#include <string>

#include "outcomes/outcome.h"
#include "test_util.h"

namespace appdata {
namespace {

using appdata_test::put;
using appdata_test::TempDir;

// Exercises loadStringTable on small French, Japanese and host-named tables written to a temporary
// folder. The two constants form a good pair of files; the fixture writes a pair, loads it and
// holds the resulting table and error text. One test renders reasons from the good pair, one
// breaks the pair in one place per case and looks for the matching message, and one loads files
// under a host's own name and renders by key.
const char kStrings[] =
    "/* a comment\n   over two lines */\n"
    "\"kind.refused\" = \"Pas fait\";\n"
    "// a line comment\n"
    "\"entryCutShort\" = \"{entry} est \\\"tronqué\\\"\";\n";

const char kDict[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- the choices -->\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "  <key>stageTooManyFiles</key>\n  <dict>\n"
    "    <key>NSStringLocalizedFormatKey</key><string>il liste %1$#@count@ &amp; plus</string>\n"
    "    <key>count</key>\n    <dict>\n"
    "      <key>NSStringFormatSpecTypeKey</key><string>NSStringPluralRuleType</string>\n"
    "      <key>NSStringFormatValueTypeKey</key><string>lld</string>\n"
    "      <key>one</key><string>{count} fichier</string>\n"
    "      <key>other</key><string>{count} fichiers</string>\n"
    "    </dict>\n  </dict>\n</dict>\n</plist>\n";

class StringTableTest : public ::testing::Test {
 protected:
  void write(const std::string& strings, const std::string& dict) {
    put(dir_.path() + "/Appdata.strings", strings);
    put(dir_.path() + "/Appdata.stringsdict", dict);
  }
  // Goes through the overload without a table name, which reads the Appdata files that write()
  // puts down. Clearing err_ first keeps one case's message from satisfying the next case's check.
  bool load(const std::string& language) {
    err_.clear();
    return loadStringTable(dir_.path(), language, table_, err_);
  }
  TempDir dir_;
  StringTable table_;
  std::string err_;
};

TEST_F(StringTableTest, ReadsBothFilesAndRendersAChoiceByItsCount) {
  write(kStrings, kDict);
  ASSERT_TRUE(load("fr")) << err_;
  EXPECT_EQ(table_.texts.at("kind.refused"), "Pas fait");
  EXPECT_EQ(renderReason(because(ReasonCode::entryCutShort, {"a.gci"}), table_),
            "a.gci est \"tronqué\"");
  // French counts 0 as singular, so 0 takes the "one" form and 70000 below takes "other". The same
  // number picks the form and fills {count}, and &amp; comes out as a plain &.
  EXPECT_EQ(renderReason(because(ReasonCode::stageTooManyFiles, {0}), table_),
            "il liste 0 fichier & plus");
  EXPECT_EQ(renderReason(because(ReasonCode::stageTooManyFiles, {70000}), table_),
            "il liste 70000 fichiers & plus");
}

TEST_F(StringTableTest, RefusesWhatIsNoTable) {
  struct Case {
    const char* what;
    std::string strings;
    std::string dict;
    const char* language;
    const char* says;
  };
  const std::string dict = kDict;
  // Changes the first occurrence only. `from` must occur in kDict: otherwise find gives npos and
  // replace throws std::out_of_range.
  auto replaced = [&dict](const std::string& from, const std::string& to) {
    std::string changed = dict;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  const Case cases[] = {
      {"a line that is no entry", std::string(kStrings) + "\"zipDamaged\" \"no equals\";\n", dict,
       "fr", "Appdata.strings line 6 isn't \"key\" = \"text\";"},
      {"a comment that isn't closed", std::string(kStrings) + "/* and no end\n\"a\" = \"b\";\n",
       dict, "fr", "Appdata.strings ends inside a comment"},
      {"a form the language needs is missing", kStrings,
       replaced("<key>one</key><string>{count} fichier</string>", ""), "fr",
       "stageTooManyFiles/count has no form for one"},
      {"a key in both files", std::string(kStrings) + "\"stageTooManyFiles\" = \"x\";\n", dict,
       "fr", "stageTooManyFiles is in the .strings file too"},
      {"an & that is no entity", kStrings, replaced("&amp;", "&"), "fr",
       "line 7: an & that is no entity"},
      {"a value of another kind", kStrings,
       replaced("<string>lld</string>", "<integer>1</integer>"), "fr", "holds <integer>"},
      {"no plural rule", kStrings, replaced("NSStringPluralRuleType", "Other"), "fr",
       "stageTooManyFiles/count isn't a plural rule"},
      {"a dictionary not closed", kStrings, dict.substr(0, dict.find("</plist>") - 8), "fr",
       "a <dict> isn't closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.strings, c.dict);
    EXPECT_FALSE(load(c.language));
    EXPECT_NE(err_.find(c.says), std::string::npos) << err_;
  }
  // Japanese needs the one form "other" alone.
  write(kStrings, replaced("<key>one</key><string>{count} fichier</string>", ""));
  // The same dictionary was refused for "fr" above, so the forms required depend on the language
  // passed in.
  EXPECT_TRUE(load("ja")) << err_;
  // A folder without the files.
  EXPECT_FALSE(loadStringTable(dir_.path() + "/none.lproj", "fr", table_, err_));
  EXPECT_NE(err_.find("couldn't read"), std::string::npos) << err_;
}

// A host's own table, under its own name: texts by key, parameters by name,
// a choice by a count the host gives.
TEST_F(StringTableTest, AHostsOwnTableRendersByNameAndCount) {
  put(dir_.path() + "/Localizable.strings", "\"hello\" = \"Bonjour {name} ({name})\";\n");
  put(dir_.path() + "/Localizable.stringsdict",
      "<plist version=\"1.0\"><dict><key>exported</key><dict>"
      "<key>NSStringLocalizedFormatKey</key><string>%1$#@files@ pour {name}.</string>"
      "<key>files</key><dict><key>NSStringFormatSpecTypeKey</key>"
      "<string>NSStringPluralRuleType</string><key>one</key><string>{files} fichier</string>"
      "<key>other</key><string>{files} fichiers</string></dict></dict></dict></plist>");
  ASSERT_TRUE(loadStringTable(dir_.path(), "Localizable", "fr", table_, err_)) << err_;
  EXPECT_EQ(renderText(table_, "hello", {{"name", "Ana"}}), "Bonjour Ana (Ana)");
  for (const auto& [count, expected] :
       {std::pair<std::int64_t, const char*>{0, "0 fichier pour Ana."},
        {1, "1 fichier pour Ana."},
        {2, "2 fichiers pour Ana."}}) {
    // The count picks the form that replaces %1$#@files@, while {name}, outside the choice, is
    // filled from the text parameters.
    EXPECT_EQ(renderText(table_, "exported", {{"name", "Ana"}}, {{"files", count}}), expected);
  }
  EXPECT_EQ(renderText(table_, "missing", {}), "");
  // The library's own table isn't there.
  EXPECT_FALSE(loadStringTable(dir_.path(), "fr", table_, err_));
}

}  // namespace
}  // namespace appdata
