// SPDX-License-Identifier: MIT
// The reason table against the code: every code of the public header has its
// entry, every entry places each of its parameters and nothing else, renders
// whole for every count, and every reason the sources give is one of them.
#include "outcomes/reasons.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "outcomes/outcome.h"
#include "outcomes/sample_reason.h"

namespace fs = std::filesystem;

namespace appdata {
namespace {

std::string readSource(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const fs::path kSources = APPDATA_SOURCE_DIR;

// The enumerators of ReasonCode, in the order the public header lists them.
std::vector<std::string> headerCodes() {
  const std::string header = readSource(kSources / "appdata/include/appdata/appdata.h");
  const std::string opening = "enum class ReasonCode : std::uint16_t {";
  const std::size_t start = header.find(opening);
  const std::size_t end = header.find("};", start);
  EXPECT_NE(start, std::string::npos);
  std::string body = header.substr(start + opening.size(), end - start - opening.size());
  body = std::regex_replace(body, std::regex("//[^\n]*"), "");
  std::vector<std::string> codes;
  const std::regex word("[A-Za-z_][A-Za-z0-9_]*");
  for (std::sregex_iterator it(body.begin(), body.end(), word), last; it != last; ++it) {
    codes.push_back(it->str());
  }
  return codes;
}

struct Placeholder {
  std::string name;
  bool choice = false;
};

std::vector<Placeholder> placeholdersOf(const std::string& text) {
  std::vector<Placeholder> found;
  const std::regex placeholder("\\{\\^?([A-Za-z]+)(\\|[^}]*)?\\}");
  for (std::sregex_iterator it(text.begin(), text.end(), placeholder), last; it != last; ++it) {
    found.push_back({(*it)[1].str(), (*it)[2].matched});
  }
  return found;
}

Reason sample(ReasonCode code, std::int64_t count) { return sampleReason(code, count); }

TEST(ReasonTable, HasAnEntryForEveryCodeOfTheHeaderInItsOrder) {
  const std::vector<std::string> codes = headerCodes();
  const std::vector<ReasonEntry>& table = reasonTable();
  ASSERT_EQ(codes.size(), table.size());
  std::set<std::string> keys;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].key, codes[i]);
    EXPECT_EQ(static_cast<std::size_t>(table[i].code), i);
    EXPECT_EQ(reasonByKey(codes[i]), table[i].code);
    EXPECT_EQ(reasonKey(table[i].code), codes[i]);
    EXPECT_TRUE(keys.insert(table[i].key).second) << table[i].key;
  }
  EXPECT_EQ(reasonByKey("noSuchReason"), ReasonCode::none);
}

TEST(ReasonTable, PlacesEveryParameterAndNoOther) {
  for (const ReasonEntry& entry : reasonTable()) {
    SCOPED_TRACE(entry.key);
    const std::vector<ParamSpec>& specs = paramSpecs(entry.code);
    // Every word of the declaration is read: none has an unknown type.
    const std::string declared = entry.params;
    const std::regex word("\\S+");
    const auto words = static_cast<std::size_t>(std::distance(
        std::sregex_iterator(declared.begin(), declared.end(), word), std::sregex_iterator()));
    EXPECT_EQ(specs.size(), words) << declared;
    std::set<std::string> names;
    for (const ParamSpec& spec : specs) EXPECT_TRUE(names.insert(spec.name).second) << spec.name;

    std::vector<std::string> texts = {entry.english};
    if (entry.tableEnglish != nullptr) {
      texts.push_back(entry.tableEnglish);
      EXPECT_STRNE(entry.english, entry.tableEnglish) << "a second English only where it differs";
    }
    for (const std::string& text : texts) {
      std::set<std::string> placed;
      for (const Placeholder& placeholder : placeholdersOf(text)) {
        const ParamSpec* spec = nullptr;
        for (const ParamSpec& candidate : specs) {
          if (candidate.name == placeholder.name) spec = &candidate;
        }
        ASSERT_NE(spec, nullptr) << "{" << placeholder.name << "} isn't a parameter: " << text;
        if (placeholder.choice) {
          EXPECT_EQ(spec->type, ParamType::count) << text;
        }
        placed.insert(placeholder.name);
      }
      for (const std::string& name : names) {
        EXPECT_EQ(placed.count(name), 1u) << "{" << name << "} isn't placed: " << text;
      }
    }
  }
}

TEST(ReasonTable, EveryEntryRendersWholeForEveryCount) {
  for (const ReasonEntry& entry : reasonTable()) {
    if (entry.code == ReasonCode::none) continue;
    for (const std::int64_t count : {0, 1, 2, 5}) {
      const std::string text = sample(entry.code, count).text();
      SCOPED_TRACE(std::string(entry.key) + " with " + std::to_string(count) + ": " + text);
      EXPECT_EQ(text.find_first_of("{}|"), std::string::npos);
      // A text is a sentence or a part of one; either way it has words.
      EXPECT_FALSE(text.empty());
    }
  }
}

// Every `ReasonCode::name` the library and the command name must be a code
// of the table (the compiler sees to that for the library; this covers the
// sources it doesn't build, and names in comments).
TEST(ReasonTable, HoldsEveryReasonTheSourcesGive) {
  const std::regex use("ReasonCode::([A-Za-z0-9_]+)");
  std::size_t files = 0;
  for (const char* folder : {"appdata/src", "cli", "bridge"}) {
    for (const auto& item : fs::recursive_directory_iterator(kSources / folder)) {
      const std::string ext = item.path().extension().string();
      if (ext != ".cc" && ext != ".h" && ext != ".mm") continue;
      // The table itself names its codes through a macro.
      const std::string file = item.path().filename().string();
      if (file == "reasons.cc" || file.find("_test.") != std::string::npos) continue;
      ++files;
      const std::string text = readSource(item.path());
      for (std::sregex_iterator it(text.begin(), text.end(), use), last; it != last; ++it) {
        const std::string key = (*it)[1].str();
        EXPECT_TRUE(key == "none" || reasonByKey(key) != ReasonCode::none)
            << item.path() << " gives " << key << ", which the table lacks";
      }
    }
  }
  EXPECT_GT(files, 0u);
}

TEST(ReasonTable, NamesEachKindAndAnswerOfWhatChanged) {
  for (int kind = 0; kind <= static_cast<int>(Kind::keptForLater); ++kind) {
    EXPECT_FALSE(kindName(static_cast<Kind>(kind)).empty());
    EXPECT_FALSE(kindEnglish(static_cast<Kind>(kind)).empty());
  }
  for (int changed = 0; changed <= static_cast<int>(Changed::some); ++changed) {
    EXPECT_FALSE(changedName(static_cast<Changed>(changed)).empty());
    EXPECT_FALSE(changedEnglish(static_cast<Changed>(changed)).empty());
  }
  EXPECT_EQ(kindName(Kind::keptForLater), "keptForLater");
  EXPECT_EQ(changedName(Changed::some), "some");
  EXPECT_EQ(paramTypeName(ParamType::systemError), "systemError");
}

}  // namespace
}  // namespace appdata
