// SPDX-License-Identifier: MIT
// The process-wide progress of the start-up work, and of the operations a
// host calls on their own, which `progress` and `discsLeftBehind` in the
// public header read.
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

// An operation a host calls on its own (export, backup, stage, check,
// extract) names its step and starts again from 0; a step of the start
// names itself with setStep only, and its percentage goes on from the last.
void beginStep(const std::string& step);

// The percentage of an operation that knows how many bytes it has to go
// through: `from` at none of `total`, `to` at all of them, stored each time
// the whole number changes.
class BytesProgress {
 public:
  BytesProgress(std::uint64_t total, std::int32_t from, std::int32_t to);
  void add(std::uint64_t bytes);

 private:
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::int32_t from_;
  std::int32_t to_;
  std::int32_t last_ = -1;
};

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_PROGRESS_H_
