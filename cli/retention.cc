// SPDX-License-Identifier: MIT
#include "retention.h"

#include <cstdint>
#include <limits>

namespace cli {

// The message for an unknown kind quotes this list, so it must change together with the names
// retentionFrom matches.
const char kKeepKinds[] = "first-start, before-restore, before-move, moved-from, other";

namespace {

// The number `text` holds, digits only; false when it holds anything else or
// is too large.
bool wholeNumber(const std::string& text, std::uint64_t& number) {
  // Nineteen digits make at most 9999999999999999999, which fits in 64 bits, so the loop can't
  // overflow. Leading zeros count towards the nineteen.
  if (text.empty() || text.size() > 19) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// "500MB", "2GB", "1.5GB", "100MiB", "4096": a size in bytes, decimal units
// as the sentences show them and binary ones as well.
bool sizeOf(const std::string& text, std::uint64_t& bytes) {
  struct Unit {
    const char* suffix;
    std::uint64_t bytes;
  };
  // The first suffix that fits decides, so the order matters: "500KB" also ends in "B", and trying
  // that first would leave "500K", which is no number. The empty suffix fits any text that isn't
  // empty and must stay last.
  static const Unit kUnits[] = {{"KiB", 1ull << 10},
                                {"MiB", 1ull << 20},
                                {"GiB", 1ull << 30},
                                {"KB", 1000},
                                {"MB", 1000000},
                                {"GB", 1000000000},
                                {"B", 1},
                                {"", 1}};
  for (const Unit& unit : kUnits) {
    const std::string suffix = unit.suffix;
    // At least one character must remain for the number, and an empty text fits no unit at all.
    if (text.size() <= suffix.size() ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string number = text.substr(0, text.size() - suffix.size());
    const std::size_t dot = number.find('.');
    std::uint64_t whole = 0, part = 0, scale = 1;
    // Without a dot this takes the whole number. Digits are needed on both sides of a dot: ".5GB"
    // and "5.GB" are refused.
    if (!wholeNumber(number.substr(0, dot), whole)) return false;
    if (dot != std::string::npos) {
      const std::string digits = number.substr(dot + 1);
      // Six digits at most keep the product of `part` and the largest unit well within 64 bits.
      if (digits.size() > 6 || !wholeNumber(digits, part)) return false;
      for (std::size_t i = 0; i < digits.size(); ++i) scale *= 10;
    }
    // Tested by division, since the product itself would wrap round to a small size unnoticed.
    if (whole > std::numeric_limits<std::uint64_t>::max() / unit.bytes) return false;
    // "1.5GB" has whole 1, part 5 and scale 10: 1000000000 + 5 * 1000000000 / 10 = 1500000000.
    // Multiplying before dividing keeps the fraction; what is left below a byte is dropped.
    bytes = whole * unit.bytes + part * unit.bytes / scale;
    return true;
  }
  return false;
}

}  // namespace

bool retentionFrom(const Options& options, appdata::RetentionPolicy& policy, std::string& problem) {
  // Kinds that no rule names keep the library's defaults. A later refusal leaves the policy partly
  // filled.
  policy = appdata::RetentionPolicy();
  if (options.keep.empty() && options.budget.empty()) {
    problem = "a policy needs --keep KIND=N or --budget SIZE";
    return false;
  }
  for (const std::string& rule : options.keep) {
    const std::size_t equals = rule.find('=');
    const std::string kind = rule.substr(0, equals);
    std::uint64_t count = 0;
    // The missing "=" must be tested first: npos + 1 wraps to 0, and a bare "5" would then be read
    // as its own count. The upper limit keeps the cast to int below exact.
    if (equals == std::string::npos || !wholeNumber(rule.substr(equals + 1), count) ||
        count > 1000000) {
      problem = "--keep takes KIND=N with N a number of backups, not '" + rule + "'";
      return false;
    }
    // A kind given twice takes the later count.
    int* keep = kind == "first-start"      ? &policy.keepFirstStart
                : kind == "before-restore" ? &policy.keepBeforeRestore
                : kind == "before-move"    ? &policy.keepBeforeMove
                : kind == "moved-from"     ? &policy.keepMovedFrom
                : kind == "other"          ? &policy.keepOther
                                           : nullptr;
    if (keep == nullptr) {
      problem = "--keep knows the kinds " + std::string(kKeepKinds) + ", not '" + kind + "'";
      return false;
    }
    *keep = static_cast<int>(count);
  }
  // A size that rounds down to nothing, such as "0.5B", is refused like a plain 0.
  if (!options.budget.empty() && (!sizeOf(options.budget, policy.budget) || policy.budget == 0)) {
    problem = "--budget takes a size such as 500MB, 2GB or 100MiB, not '" + options.budget + "'";
    return false;
  }
  return true;
}

}  // namespace cli
