// SPDX-License-Identifier: MIT
// Clean-up that an operation owes on every way out, held in one guard.
#ifndef APPDATA_SRC_FOUNDATIONS_CLEANUP_H_
#define APPDATA_SRC_FOUNDATIONS_CLEANUP_H_

#include <functional>
#include <utility>
#include <vector>

namespace appdata {

// Work registered once, where it becomes due, and run when the guard goes out
// of scope, in the order it was registered, unless the operation dismissed it
// first: it succeeded, or what it leaves is meant to stay for the next try.
class Cleanup {
 public:
  Cleanup() = default;
  ~Cleanup() {
    for (const auto& work : work_) work();
  }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

  void add(std::function<void()> work) { work_.push_back(std::move(work)); }
  void dismiss() { work_.clear(); }

 private:
  std::vector<std::function<void()>> work_;
};

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_CLEANUP_H_
