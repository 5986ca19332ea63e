// SPDX-License-Identifier: MIT
#include "foundations/progress.h"

#include <appdata/appdata.h>

#include <algorithm>

namespace appdata {

// Holds one step text and one percentage for the whole process, written by the working thread and
// polled through progress. The text is guarded by the lock and the percentage is atomic, so
// setPercent can be called with the lock held, while setStep can't.
std::mutex sStepLock;
std::string sStepText;
std::atomic<std::int32_t> sPercent{0};
std::int32_t sLeftBehind = 0;

void setStep(const std::string& step) {
  std::lock_guard<std::mutex> hold(sStepLock);
  sStepText = step;
}

void setPercent(std::int32_t percent) { sPercent.store(percent, std::memory_order_seq_cst); }

void beginStep(const std::string& step) {
  // Both under the lock, so that progress never gives the new step with the
  // last step's percentage.
  std::lock_guard<std::mutex> hold(sStepLock);
  sStepText = step;
  setPercent(0);
}

BytesProgress::BytesProgress(std::uint64_t total, std::int32_t from, std::int32_t to)
    : total_(total), from_(from), to_(to) {}

void BytesProgress::add(std::uint64_t bytes) {
  done_ += bytes;
  if (total_ == 0) return;
  // With total 200, from 10 and to 90, 50 bytes done give 50 * 80 / 200 = 20, so 30 percent. Bytes
  // beyond the total are capped at it.
  const std::uint64_t share =
      std::min(done_, total_) * static_cast<std::uint64_t>(to_ - from_) / total_;
  const auto percent = static_cast<std::int32_t>(from_ + static_cast<std::int32_t>(share));
  if (percent == last_) return;
  last_ = percent;
  setPercent(percent);
}

int progress(std::string& step) {
  std::lock_guard<std::mutex> hold(sStepLock);
  step = sStepText;
  return sPercent.load(std::memory_order_seq_cst);
}

int discsLeftBehind() { return sLeftBehind; }

}  // namespace appdata
