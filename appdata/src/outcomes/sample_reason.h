// SPDX-License-Identifier: MIT
// For the outcome tests: a reason with a value for every parameter.
#ifndef APPDATA_SRC_OUTCOMES_SAMPLE_REASON_H_
#define APPDATA_SRC_OUTCOMES_SAMPLE_REASON_H_

#include <cerrno>
#include <cstdint>
#include <utility>

#include "outcomes/outcome.h"
#include "outcomes/reasons.h"

namespace appdata {

// A reason of `code` with every parameter given: counts `count`, nested
// reasons ones with parameters of their own, `count` of them in a list.
inline Reason sampleReason(ReasonCode code, std::int64_t count) {
  Reason reason;
  reason.code = code;
  for (const ParamSpec& spec : paramSpecs(code)) {
    if (spec.type == ParamType::systemError) {
      reason.systemError = EACCES;
      continue;
    }
    Param param;
    param.name = spec.name;
    param.type = spec.type;
    param.count = count;
    param.text = spec.type == ParamType::releaseCode ? "jp" : "saves/slot1.dat";
    if (spec.type == ParamType::reason) {
      param.reasons.push_back(because(ReasonCode::entryCutShort, {"Saves/a.gci"}));
    }
    if (spec.type == ParamType::reasons) {
      for (std::int64_t i = 0; i < count; ++i) {
        param.reasons.push_back(
            because(ReasonCode::keptFile, {"a.dat", because(ReasonCode::keptLink)}));
      }
    }
    reason.params.push_back(std::move(param));
  }
  return reason;
}

}  // namespace appdata

#endif  // APPDATA_SRC_OUTCOMES_SAMPLE_REASON_H_
