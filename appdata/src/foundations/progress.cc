// SPDX-License-Identifier: MIT
#include "foundations/progress.h"

#include <appdata/appdata.h>

namespace appdata {

std::mutex sStepLock;
std::string sStepText;
std::atomic<std::int32_t> sPercent{0};
std::int32_t sLeftBehind = 0;

void setStep(const std::string& step) {
  std::lock_guard<std::mutex> hold(sStepLock);
  sStepText = step;
}

void setPercent(std::int32_t percent) { sPercent.store(percent, std::memory_order_seq_cst); }

int progress(std::string& step) {
  std::lock_guard<std::mutex> hold(sStepLock);
  step = sStepText;
  return sPercent.load(std::memory_order_seq_cst);
}

int discsLeftBehind() { return sLeftBehind; }

}  // namespace appdata
