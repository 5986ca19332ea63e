// SPDX-License-Identifier: MIT
// Building reasons and outcomes, and filling a text's placeholders from a
// reason's parameters. The records themselves (Reason, Outcome,
// StartOutcome) are in the public header; their texts come from the table
// in reasons.h.
#ifndef APPDATA_SRC_OUTCOMES_OUTCOME_H_
#define APPDATA_SRC_OUTCOMES_OUTCOME_H_

#include <appdata/appdata.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace appdata {

// A parameter's value as an operation hands it to `because`: a text, a
// number (a count, or the system's error number), a nested reason or a list
// of them.
class Value {
 public:
  Value(const char* text) : text_(text) {}
  Value(std::string_view text) : text_(text) {}
  Value(const std::string& text) : text_(text) {}
  template <typename Number, typename = std::enable_if_t<std::is_integral_v<Number>>>
  Value(Number number) : number_(static_cast<std::int64_t>(number)), isNumber_(true) {}
  Value(Reason reason) : isReasons_(true) {
    if (!reason.empty()) reasons_.push_back(std::move(reason));
  }
  Value(std::vector<Reason> reasons) : reasons_(std::move(reasons)), isReasons_(true) {}

  const std::string& text() const { return text_; }
  std::int64_t number() const { return number_; }
  const std::vector<Reason>& reasons() const { return reasons_; }
  bool isNumber() const { return isNumber_; }
  bool isReasons() const { return isReasons_; }

 private:
  std::string text_;
  std::int64_t number_ = 0;
  std::vector<Reason> reasons_;
  bool isNumber_ = false;
  bool isReasons_ = false;
};

// The reason `code` with `values` in the order its table entry names its
// parameters (a systemError among them sets Reason::systemError). A value
// of the wrong kind, or a count of values that differs from the table's, is
// a mistake in the library: it stops a debug build.
Reason because(ReasonCode code, std::initializer_list<Value> values = {});

// An outcome of `kind` that changed `changed`, for `reason`.
inline Outcome outcomeOf(Kind kind, Changed changed, Reason reason) {
  Outcome outcome;
  outcome.kind = kind;
  outcome.changed = changed;
  outcome.reason = std::move(reason);
  return outcome;
}

// The text of one parameter of `reason`: a count in digits, a release code in
// capitals, the system's words for its error, a nested reason as `nested`
// gives it and a list of them joined by `separator`; any other as it stands.
std::string parameterText(const Reason& reason, const Param* param, ParamType type,
                          const std::function<std::string(const Reason&)>& nested,
                          std::string_view separator);

// Fills the placeholders of `text` (see ReasonEntry) from `reason`, with
// `show` giving the text of each parameter (its choice forms, for a count
// choice, already decided by the caller's rules when `choose` is given).
// Unknown placeholders stay as they are written.
struct Filling {
  // The text of the parameter `spec` of `reason`.
  std::function<std::string(const Reason& reason, const Param* param, ParamType type)> show;
  // The form for `count` among `forms` ("one|other"); English when not given.
  std::function<std::string(std::int64_t count, const std::vector<std::string>& forms)> choose;
};
std::string fillPlaceholders(std::string_view text, const Reason& reason, const Filling& filling);

}  // namespace appdata

#endif  // APPDATA_SRC_OUTCOMES_OUTCOME_H_
