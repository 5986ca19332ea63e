// SPDX-License-Identifier: MIT
// The process-wide progress of the start-up work, which `progress` and
// `discsLeftBehind` in the public header read.
#ifndef APPDATA_SRC_FOUNDATIONS_PROGRESS_H_
#define APPDATA_SRC_FOUNDATIONS_PROGRESS_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace appdata {

extern std::mutex sStepLock;
extern std::string sStepText;  // guarded by sStepLock
extern std::atomic<std::int32_t> sPercent;
extern std::int32_t sLeftBehind;  // read only after atStart returned

void setStep(const std::string& step);  // takes sStepLock
void setPercent(std::int32_t percent);

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_PROGRESS_H_
