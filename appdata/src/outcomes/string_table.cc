// SPDX-License-Identifier: MIT
#include "outcomes/string_table.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "foundations/files.h"
#include "foundations/names.h"
#include "outcomes/render.h"

namespace appdata {

namespace {

// Loads a language's string table from two files in its folder: plain texts from a .strings file,
// and texts with plural choices from a .stringsdict property list. loadStringTable sets the
// language and then reads the two in that order, because readStringsDict needs the language to
// know which forms to ask for and the earlier texts to notice a key given twice. PlistReader is a
// small parser that accepts dicts and strings alone, with one position that all its methods move
// forward. The first mistake ends the load with a message saying where it is, and the table may
// then be partly filled.
constexpr int kPlistDepth = 4;

// ---- Appdata.strings ----------------------------------------------------------

// Reads the quoted text at `at` in `line` into `text`; false when it isn't
// one. `at` moves past the closing quote.
bool quoted(const std::string& line, std::size_t& at, std::string& text) {
  if (at >= line.size() || line[at] != '"') return false;
  text.clear();
  // Steps over the opening quote first. Running out of line before a closing quote ends in false,
  // so a text can't span lines.
  for (++at; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') {
      ++at;
      return true;
    }
    if (c == '\\' && at + 1 < line.size()) {
      const char next = line[++at];
      // After a backslash, n and t give a newline and a tab; any other character stands for
      // itself, which is how a quote or a backslash gets into a text.
      text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    } else {
      text += c;
    }
  }
  return false;
}

// Counts a carriage return as blank, so files with Windows line ends read the same.
void skipBlanks(const std::string& line, std::size_t& at) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
}

bool readStrings(const std::string& path, const std::string& contents, StringTable& table,
                 std::string& err) {
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  bool inComment = false;
  // A last line without a newline is still read: `end` becomes the size and `start` one more,
  // which ends the loop.
  while (start <= contents.size()) {
    std::size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    const std::string line = contents.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    std::size_t at = 0;
    skipBlanks(line, at);
    if (inComment || line.compare(at, 2, "/*") == 0) {
      inComment = line.find("*/") == std::string::npos;
      continue;
    }
    if (at == line.size() || line.compare(at, 2, "//") == 0) continue;
    std::string key, text;
    // Once `good` is false the later steps read nothing more, so a mistake anywhere in the line
    // leads to the one message below.
    bool good = quoted(line, at, key);
    skipBlanks(line, at);
    good = good && at < line.size() && line[at++] == '=';
    skipBlanks(line, at);
    good = good && quoted(line, at, text);
    skipBlanks(line, at);
    good = good && at < line.size() && line[at++] == ';';
    if (!good) {
      err = path + " line " + std::to_string(lineNumber) + " isn't \"key\" = \"text\";";
      return false;
    }
    // A key repeated in this file keeps its last text, unlike one repeated in the stringsdict,
    // which is refused.
    table.texts[key] = text;
  }
  if (inComment) {
    err = path + " ends inside a comment";
    return false;
  }
  return true;
}

// ---- Property lists -----------------------------------------------------------

class PlistReader {
 public:
  // Keeps references to both strings, so they must outlive the reader.
  PlistReader(const std::string& xml, std::string& err) : xml_(xml), err_(err) {}

  bool read(PlistValue& top) {
    std::string tag;
    // Only the start is compared, because the tag carries attributes, as in <plist version="1.0">.
    if (!nextTag(tag) || tag.compare(0, 5, "plist") != 0) return fail("no <plist>");
    if (!nextTag(tag) || tag != "dict") return fail("the plist holds no <dict>");
    if (!readDict(top, 1)) return false;
    if (!nextTag(tag) || tag != "/plist") return fail("no </plist> after the <dict>");
    return true;
  }

 private:
  bool fail(const std::string& what) {
    std::size_t line = 1;
    // Finds the line by counting the newlines before at_, so at_ must stand at the mistake when
    // this is called.
    for (std::size_t i = 0; i < at_ && i < xml_.size(); ++i) line += xml_[i] == '\n' ? 1 : 0;
    err_ = "line " + std::to_string(line) + ": " + what;
    // Returned so that a caller can report and give up in one statement.
    return false;
  }

  // The next tag's inside ("dict", "/key", "string/"), past blanks, the
  // XML declaration, a document type and comments. Text outside tags is a
  // mistake here.
  bool nextTag(std::string& tag) {
    for (;;) {
      while (at_ < xml_.size() &&
             std::string_view(" \t\r\n").find(xml_[at_]) != std::string_view::npos) {
        ++at_;
      }
      if (at_ >= xml_.size() || xml_[at_] != '<') return false;
      const bool comment = xml_.compare(at_, 4, "<!--") == 0;
      // A comment is searched for its own ending because it may hold a ">" of its own.
      const std::size_t close = xml_.find(comment ? "-->" : ">", at_);
      if (close == std::string::npos) return false;
      const std::size_t inside = at_ + 1;
      at_ = close + (comment ? 3 : 1);
      if (comment || xml_[inside] == '?' || xml_[inside] == '!') continue;
      tag = xml_.substr(inside, close - inside);
      return true;
    }
  }

  // The text up to `</name>`, its entities decoded.
  bool text(const std::string& name, std::string& out) {
    const std::size_t close = xml_.find("</" + name + ">", at_);
    if (close == std::string::npos) return fail("<" + name + "> isn't closed");
    out.clear();
    // Decodes in one pass: "&amp;lt;" becomes "&lt;" and isn't decoded further.
    for (std::size_t i = at_; i < close; ++i) {
      if (xml_[i] != '&') {
        out += xml_[i];
        continue;
      }
      static const std::pair<std::string_view, char> kEntities[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool known = false;
      for (const auto& [entity, c] : kEntities) {
        if (xml_.compare(i, entity.size(), entity) == 0) {
          out += c;
          // One less than the entity's length, since the loop adds the last step itself.
          i += entity.size() - 1;
          known = true;
          break;
        }
      }
      if (!known) {
        // Moves to the stray & so that fail names its line and not the line where the text began.
        at_ = i;
        return fail("an & that is no entity");
      }
    }
    // The 3 is for "</" and ">": for "key" it skips the 6 characters of "</key>".
    at_ = close + name.size() + 3;
    return true;
  }

  bool readDict(PlistValue& dict, int depth) {
    dict.isDict = true;
    for (;;) {
      std::string tag;
      if (!nextTag(tag)) return fail("a <dict> isn't closed");
      if (tag == "/dict") return true;
      if (tag != "key") return fail("<" + tag + "> where a <key> belongs");
      std::pair<std::string, PlistValue> entry;
      if (!text("key", entry.first)) return false;
      if (!nextTag(tag)) return fail("the key " + entry.first + " has no value");
      if (tag == "string/") {
        // empty
      } else if (tag == "string") {
        if (!text("string", entry.second.text)) return false;
      } else if (tag == "dict" && depth < kPlistDepth) {
        // The top dict has depth 1, so with a limit of 4 a dict at depth 4 can't hold another.
        // That bounds the recursion whatever the input; a stringsdict uses three levels: the keys,
        // their variables and the forms.
        if (!readDict(entry.second, depth + 1)) return false;
      } else {
        return fail("the key " + entry.first + " holds <" + tag + ">, not a string or a dict");
      }
      dict.entries.push_back(std::move(entry));
    }
  }

  const std::string& xml_;
  std::string& err_;
  std::size_t at_ = 0;
};

// ---- Appdata.stringsdict --------------------------------------------------------

const PlistValue* valueOf(const PlistValue& dict, std::string_view key) {
  // The first entry of that name wins. The pointer leads into `dict` and is good only while its
  // entries stay unchanged.
  for (const auto& [name, value] : dict.entries) {
    if (name == key) return &value;
  }
  return nullptr;
}

bool readStringsDict(const std::string& path, const std::string& contents, StringTable& table,
                     std::string& err) {
  PlistValue top;
  std::string why;
  if (!readPlist(contents, top, why)) {
    err = path + " " + why;
    return false;
  }
  const std::vector<std::string>& categories = pluralCategories(table.language);
  for (const auto& [key, entry] : top.entries) {
    const PlistValue* format =
        entry.isDict ? valueOf(entry, "NSStringLocalizedFormatKey") : nullptr;
    if (format == nullptr || format->isDict) {
      err = path + ": " + key + " has no NSStringLocalizedFormatKey";
      return false;
    }
    // emplace leaves an existing text alone and says so, which is how a key already read from the
    // .strings file is caught.
    if (!table.texts.emplace(key, format->text).second) {
      err = path + ": " + key + " is in the .strings file too";
      return false;
    }
    for (const auto& [variable, rule] : entry.entries) {
      // Passes over the format string itself, which sits beside the variables in the same dict.
      if (!rule.isDict) continue;
      const PlistValue* type = valueOf(rule, "NSStringFormatSpecTypeKey");
      if (type == nullptr || type->text != "NSStringPluralRuleType") {
        err = path + ": " + key + "/" + variable + " isn't a plural rule";
        return false;
      }
      // The key joined to the variable by a slash is what hasChoices and withChoices look up when
      // rendering.
      std::vector<std::string>& forms = table.choices[key + "/" + variable];
      // Forms are stored in the order of pluralCategories because rendering picks them by index.
      // Each category must be present; others the file gives are ignored.
      for (const std::string& category : categories) {
        const PlistValue* form = valueOf(rule, category);
        if (form == nullptr || form->isDict) {
          err = path + ": " + key + "/" + variable + " has no form for " + category;
          return false;
        }
        forms.push_back(form->text);
      }
    }
  }
  return true;
}

}  // namespace

bool readPlist(const std::string& xml, PlistValue& top, std::string& err) {
  // Clears what the caller's value held, as readDict only adds entries.
  top = PlistValue();
  return PlistReader(xml, err).read(top);
}

bool loadStringTable(const std::string& lproj, const std::string& language, StringTable& table,
                     std::string& err) {
  return loadStringTable(lproj, std::string(names::kStringTable), language, table, err);
}

bool loadStringTable(const std::string& lproj, const std::string& name, const std::string& language,
                     StringTable& table, std::string& err) {
  // Starts from an empty table, so nothing from an earlier load remains even when this one fails.
  table = StringTable();
  table.language = language;
  const std::string strings = lproj + "/" + name + std::string(names::kStringsSuffix);
  const std::string dict = lproj + "/" + name + std::string(names::kStringsDictSuffix);
  std::string contents;
  if (readWhole(strings, contents) != Read::whole) {
    err = "couldn't read " + strings;
    return false;
  }
  if (!readStrings(strings, contents, table, err)) return false;
  // Both files must be there: a language without plural choices still needs a stringsdict with an
  // empty top dict.
  if (readWhole(dict, contents) != Read::whole) {
    err = "couldn't read " + dict;
    return false;
  }
  return readStringsDict(dict, contents, table, err);
}

}  // namespace appdata
