// SPDX-License-Identifier: MIT
#include "outcomes/render.h"

#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/text.h"
#include "outcomes/outcome.h"
#include "outcomes/reasons.h"

namespace appdata {

namespace {

// Turns a reason into text in the language of a string table. The reason's key picks a text,
// withChoices swaps plural choices for the forms their counts call for, and fillPlaceholders then
// puts in the parameters. A reason held by a parameter goes through shown back to rendered with
// the same table, which is why rendered is declared ahead of both. A key the table lacks falls
// back to the reason table's English. renderText follows a similar path for texts looked up by key
// alone, with values and counts passed by name.
std::string rendered(const Reason& reason, const StringTable& table);

std::string shown(const StringTable& table, const Reason& reason, const Param* param,
                  ParamType type) {
  return parameterText(
      reason, param, type, [&table](const Reason& nested) { return rendered(nested, table); },
      table.language == "ja" ? "、" : kListSeparator);
}

// Relies on the choices being sorted by key: the first one not below "key/" starts with that
// prefix if any does. The slash keeps a key from matching a longer one that begins the same way.
bool hasChoices(const StringTable& table, const std::string& key) {
  const std::string prefix = key + "/";
  const auto next = table.choices.lower_bound(prefix);
  return next != table.choices.end() && next->first.compare(0, prefix.size(), prefix) == 0;
}

// A stringsdict format with each choice (%N$#@name@) replaced by its form
// for the count it is named after, and "%%" by "%", as the platform's
// formatting does. Whatever else stands after a "%" stays as it is.
std::string withChoices(const std::string& key, std::string_view format,
                        const std::function<std::int64_t(const std::string&)>& countOf,
                        const StringTable& table) {
  std::string out;
  std::size_t at = 0;
  while (at < format.size()) {
    const std::size_t percent = format.find('%', at);
    if (percent == std::string_view::npos) {
      out.append(format.substr(at));
      break;
    }
    out.append(format.substr(at, percent - at));
    at = percent + 1;
    // A "%" at the very end leaves `at` equal to the size, where substr gives an empty view, so
    // these tests need no bounds check.
    if (format.substr(at, 1) == "%") {
      out += '%';
      ++at;
      continue;
    }
    std::size_t name = at;
    while (name < format.size() && std::isdigit(static_cast<unsigned char>(format[name]))) ++name;
    if (format.substr(name, 1) == "$") ++name;
    const std::size_t end =
        format.substr(name, 2) == "#@" ? format.find('@', name + 2) : std::string_view::npos;
    const std::string variable = end == std::string_view::npos
                                     ? std::string()
                                     : std::string(format.substr(name + 2, end - name - 2));
    const auto forms = table.choices.find(key + "/" + variable);
    // With no such forms, the "%" goes out alone and `at` still stands just after it, so the rest
    // is copied as ordinary text.
    if (forms == table.choices.end() || forms->second.empty()) {
      out += '%';
      continue;
    }
    // The count's name ends at the first underscore, so several choices can follow one count:
    // "files_verb" and "files" both ask for "files".
    const std::size_t category =
        pluralCategory(table.language, countOf(variable.substr(0, variable.find('_'))));
    // A category past the end takes the last form: with one form and an English count of 2,
    // category 1 becomes form 0. The test above for empty forms keeps the subtraction from
    // wrapping.
    out += forms->second[category < forms->second.size() ? category : forms->second.size() - 1];
    at = end + 1;
  }
  return out;
}

std::string rendered(const Reason& reason, const StringTable& table) {
  if (reason.empty()) return std::string();
  const ReasonEntry& entry = reasonEntry(reason.code);
  Filling filling;
  filling.show = [&table](const Reason& of, const Param* param, ParamType type) {
    return shown(table, of, param, type);
  };
  const auto found = table.texts.find(entry.key);
  if (found == table.texts.end()) {
    // English, its plurals chosen by the English rule.
    return fillPlaceholders(entry.tableEnglish != nullptr ? entry.tableEnglish : entry.english,
                            reason, filling);
  }
  // Without choices the text isn't read as a format, so a "%%" in it stays two characters. With
  // them, choices go first: placeholders inside a form still get filled, and a "%" in a
  // parameter's value is never taken for a choice.
  if (!hasChoices(table, entry.key)) return fillPlaceholders(found->second, reason, filling);
  const auto countOf = [&reason](const std::string& name) -> std::int64_t {
    const Param* param = reason.param(name);
    return param != nullptr ? param->count : 0;
  };
  return fillPlaceholders(withChoices(entry.key, found->second, countOf, table), reason, filling);
}

std::string lookedUp(const StringTable& table, const std::string& key, std::string_view english) {
  const auto found = table.texts.find(key);
  return found != table.texts.end() ? found->second : std::string(english);
}

}  // namespace

const std::vector<std::string>& pluralCategories(const std::string& language) {
  static const std::vector<std::string> kOneForm = {"other"};
  static const std::vector<std::string> kOneAndOther = {"one", "other"};
  return language == "ja" ? kOneForm : kOneAndOther;
}

// The result indexes the forms in the order pluralCategories lists them, so the two must change
// together. A count of 0 gives 0 in French and 1 in German.
std::size_t pluralCategory(const std::string& language, std::int64_t count) {
  if (language == "ja") return 0;
  if (language == "fr") return count == 0 || count == 1 ? 0 : 1;
  return count == 1 ? 0 : 1;
}

std::string renderReason(const Reason& reason, const StringTable& table) {
  return rendered(reason, table);
}

// An unknown key gives an empty string, as there is no English to fall back to here.
std::string renderText(const StringTable& table, const std::string& key,
                       const std::vector<std::pair<std::string, std::string>>& values,
                       const std::vector<std::pair<std::string, std::int64_t>>& counts) {
  const auto found = table.texts.find(key);
  if (found == table.texts.end()) return std::string();
  const auto countOf = [&counts](const std::string& name) -> std::int64_t {
    for (const auto& [given, count] : counts) {
      if (given == name) return count;
    }
    return 0;
  };
  const std::string text =
      hasChoices(table, key) ? withChoices(key, found->second, countOf, table) : found->second;
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    // A missing "{" makes `close` npos too, so one test covers both a text with no more
    // placeholders and an unclosed brace.
    const std::size_t close = open == std::string::npos ? open : text.find('}', open);
    if (close == std::string::npos) {
      out.append(text, at, std::string::npos);
      break;
    }
    out.append(text, at, open - at);
    const std::string name = text.substr(open + 1, close - open - 1);
    bool placed = false;
    for (const auto& [given, value] : values) {
      // The first match wins, and values go before counts of the same name. What is put in goes
      // straight to `out` and isn't searched for placeholders again.
      if (given == name && !placed) out += value, placed = true;
    }
    for (const auto& [given, count] : counts) {
      if (given == name && !placed) out += std::to_string(count), placed = true;
    }
    // A name nobody gave stays in the text, braces and all.
    if (!placed) out.append(text, open, close - open + 1);
    at = close + 1;
  }
  return out;
}

std::string renderKind(Kind kind, const StringTable& table) {
  return lookedUp(table, "kind." + std::string(kindName(kind)), kindEnglish(kind));
}

std::string renderChanged(Changed changed, const StringTable& table) {
  return lookedUp(table, "changed." + std::string(changedName(changed)), changedEnglish(changed));
}

}  // namespace appdata
