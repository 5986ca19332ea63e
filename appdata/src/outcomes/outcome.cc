// SPDX-License-Identifier: MIT
#include "outcomes/outcome.h"

#include <cassert>
#include <system_error>

#include "foundations/text.h"
#include "outcomes/reasons.h"

namespace appdata {

namespace {

// because() copies a value's text into its Param for these types alone, while fits() takes every
// type it doesn't name as a text. A text type missing here would pass the check and then show as
// nothing.
bool takesText(ParamType type) {
  return type == ParamType::text || type == ParamType::file || type == ParamType::releaseCode ||
         type == ParamType::backup || type == ParamType::time;
}

// A value fits a parameter of `type` when it is of the kind that type holds.
bool fits(const Value& value, ParamType type) {
  if (type == ParamType::count || type == ParamType::systemError) return value.isNumber();
  // No reason at all fits too: Value drops an empty Reason, which is how an optional part such as
  // importDone's `kept` is left out.
  if (type == ParamType::reason) return value.isReasons() && value.reasons().size() <= 1;
  if (type == ParamType::reasons) return value.isReasons();
  return !value.isNumber() && !value.isReasons();
}

// The English of one parameter.
std::string englishOf(const Reason& reason, const Param* param, ParamType type) {
  return parameterText(
      reason, param, type, [](const Reason& nested) { return nested.text(); }, kListSeparator);
}

// With `choose` null, fillPlaceholders picks between forms by its own English rule. englishOf goes
// back through Reason::text(), so reasons nested in reasons are filled the same way at each depth.
const Filling& englishFilling() {
  static const Filling filling{englishOf, nullptr};
  return filling;
}

// The pieces of `text` between '|'.
std::vector<std::string> formsOf(std::string_view text) {
  // There is at least one piece whatever the text: "it|them" gives two, "it" gives one, an empty
  // text gives one empty piece. fillPlaceholders relies on that when it takes forms.front().
  std::vector<std::string> forms;
  std::size_t at = 0;
  for (;;) {
    const std::size_t bar = text.find('|', at);
    forms.emplace_back(text.substr(at, bar == std::string_view::npos ? bar : bar - at));
    if (bar == std::string_view::npos) return forms;
    at = bar + 1;
  }
}

}  // namespace

Reason because(ReasonCode code, std::initializer_list<Value> values) {
  Reason reason;
  reason.code = code;
  const std::vector<ParamSpec>& specs = paramSpecs(code);
  assert(values.size() == specs.size() && "a reason takes the values its table entry names");
  auto value = values.begin();
  // Values are matched to parameters by position. With asserts compiled out, the walk ends at the
  // shorter of the two lists, and a parameter that got no fitting value is missing from `params`
  // and shows as nothing.
  for (std::size_t i = 0; i < specs.size() && value != values.end(); ++i, ++value) {
    const ParamSpec& spec = specs[i];
    if (!fits(*value, spec.type)) {
      assert(false && "a value of the kind its parameter holds");
      continue;
    }
    // No Param is made for the error number, so param() doesn't find it; fillPlaceholders still
    // does, as it looks the name up in the table's specs.
    if (spec.type == ParamType::systemError) {
      reason.systemError = static_cast<int>(value->number());
      continue;
    }
    Param param;
    param.name = spec.name;
    param.type = spec.type;
    if (takesText(spec.type)) param.text = value->text();
    if (spec.type == ParamType::count) param.count = value->number();
    if (spec.type == ParamType::reason || spec.type == ParamType::reasons) {
      param.reasons = value->reasons();
    }
    reason.params.push_back(std::move(param));
  }
  return reason;
}

std::string parameterText(const Reason& reason, const Param* param, ParamType type,
                          const std::function<std::string(const Reason&)>& nested,
                          std::string_view separator) {
  // This has to come before the null test, since a system error has no Param.
  if (type == ParamType::systemError) return errorWords(reason.systemError);
  if (param == nullptr) return std::string();
  switch (type) {
    case ParamType::count:
      return std::to_string(param->count);
    case ParamType::releaseCode:
      return asciiUpper(param->text);
    case ParamType::reason:
      return param->reasons.empty() ? std::string() : nested(param->reasons.front());
    case ParamType::reasons: {
      std::string list;
      for (std::size_t i = 0; i < param->reasons.size(); ++i) {
        if (i != 0) list += separator;
        list += nested(param->reasons[i]);
      }
      return list;
    }
    default:
      return param->text;
  }
}

std::string fillPlaceholders(std::string_view text, const Reason& reason, const Filling& filling) {
  const std::vector<ParamSpec>& specs = paramSpecs(reason.code);
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    // A '{' that is never closed is plain text: the rest is copied as it stands.
    if (close == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    std::string_view inside = text.substr(open + 1, close - open - 1);
    const bool capital = !inside.empty() && inside.front() == '^';
    if (capital) inside.remove_prefix(1);
    const std::size_t bar = inside.find('|');
    const std::string_view name = inside.substr(0, bar);
    const ParamSpec* spec = nullptr;
    for (const ParamSpec& candidate : specs) {
      if (candidate.name == name) spec = &candidate;
    }
    if (spec == nullptr) {
      out.append(text.substr(open, close - open + 1));
      at = close + 1;
      continue;
    }
    const Param* param = reason.param(name);
    std::string shown;
    if (bar != std::string_view::npos) {
      // For "{count|entry|entries}" the name is "count" and the forms are "entry" and "entries": a
      // count of 1 takes the first, 0 or 2 the second. A missing parameter counts as 0.
      const std::int64_t count = param != nullptr ? param->count : 0;
      const std::vector<std::string> forms = formsOf(inside.substr(bar + 1));
      if (filling.choose) {
        shown = filling.choose(count, forms);
      } else {
        shown = count == 1 || forms.size() < 2 ? forms.front() : forms[1];
      }
    } else {
      shown = filling.show(reason, param, spec->type);
    }
    if (capital && !shown.empty()) shown[0] = asciiUpper(shown[0]);
    out += shown;
    // The search goes on in `text`, not in what was put in, so braces in a file's name are never
    // read as a placeholder.
    at = close + 1;
  }
  return out;
}

const Param* Reason::param(std::string_view name) const {
  for (const Param& candidate : params) {
    if (candidate.name == name) return &candidate;
  }
  return nullptr;
}

// The pointer leads into this reason's own parameters, so it is good only while they stand
// unchanged. A cause left out as an empty Reason gives null, like no cause.
const Reason* Reason::cause() const {
  const Param* nested = param("cause");
  return nested != nullptr && !nested->reasons.empty() ? &nested->reasons.front() : nullptr;
}

std::string Reason::text() const {
  if (empty()) return std::string();
  return fillPlaceholders(reasonEntry(code).english, *this, englishFilling());
}

bool Outcome::succeeded() const {
  return kind == Kind::nothingToDo || kind == Kind::changed || kind == Kind::changedInPart;
}

// A start with no outcomes has succeeded.
bool StartOutcome::succeeded() const {
  for (const Outcome& outcome : outcomes) {
    if (!outcome.succeeded()) return false;
  }
  return true;
}

std::string StartOutcome::sentence() const {
  std::string text;
  for (const Outcome& outcome : outcomes) {
    const std::string sentence = outcome.sentence();
    // Outcomes without a sentence are passed over before the line feed is added, so they leave no
    // blank line.
    if (sentence.empty()) continue;
    if (!text.empty()) text += "\n";
    text += sentence;
  }
  return text;
}

}  // namespace appdata
