// SPDX-License-Identifier: MIT
#include "interruptions.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace cli {

namespace {

constexpr std::size_t kScratchPathMax = 4096;
char gScratchPaths[kScratchSlots][kScratchPathMax];
volatile sig_atomic_t gScratchIsFolder[kScratchSlots];
volatile sig_atomic_t gScratchUsed[kScratchSlots];
volatile sig_atomic_t gBarOnScreen = 0;

void onInterrupt(int signal) {
  for (int i = 0; i < kScratchSlots; ++i) {
    if (gScratchUsed[i] == 0) continue;
    if (gScratchIsFolder[i] != 0) {
      rmdir(gScratchPaths[i]);
    } else {
      unlink(gScratchPaths[i]);
    }
  }
  if (gBarOnScreen != 0) {
    static const char kClearLine[] = "\r\033[K";
    ssize_t ignored = write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
    (void)ignored;
  }
  // Die of the same signal, so that the caller sees status 128 + signal.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

const int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};
// Wakes the watcher when the work is done; never an interruption.
constexpr int kWake = SIGUSR2;

// The names in `folder` that end in ".part", sorted.
std::vector<std::string> partsIn(const std::string& folder) {
  std::vector<std::string> parts;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) parts.push_back(name);
  }
  std::sort(parts.begin(), parts.end());
  return parts;
}

}  // namespace

void catchInterruptions() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : kInterruptions) sigaddset(&action.sa_mask, signal);
  for (int signal : kInterruptions) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

InterruptionsHeld::InterruptionsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kInterruptions) sigaddset(&set, signal);
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

InterruptionsHeld::~InterruptionsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void recordScratch(int slot, const std::string& path, bool folder) {
  if (path.size() >= kScratchPathMax) return;
  std::memcpy(gScratchPaths[slot], path.c_str(), path.size() + 1);
  gScratchIsFolder[slot] = folder ? 1 : 0;
  gScratchUsed[slot] = 1;
}

void forgetScratch() {
  InterruptionsHeld held;
  for (int i = 0; i < kScratchSlots; ++i) gScratchUsed[i] = 0;
}

void noteBarOnScreen(bool onScreen) { gBarOnScreen = onScreen ? 1 : 0; }

PartsSweptOnInterruption::PartsSweptOnInterruption(const std::string& folder)
    : folder_(folder), before_(partsIn(folder)) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kInterruptions) sigaddset(&set, signal);
  sigaddset(&set, kWake);
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
  watcher_ = std::thread([this] { watch(); });
}

PartsSweptOnInterruption::~PartsSweptOnInterruption() {
  done_ = true;
  pthread_kill(watcher_.native_handle(), kWake);
  watcher_.join();
  // An interruption that came after the watcher stopped waits here and is
  // handled as any other.
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void PartsSweptOnInterruption::watch() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kInterruptions) sigaddset(&set, signal);
  sigaddset(&set, kWake);
  int signal = 0;
  while (!done_) {
    if (sigwait(&set, &signal) != 0 || signal == kWake) continue;
    // Blocked everywhere, a signal ignored by whoever started us still
    // reaches sigwait: it stays ignored.
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    std::error_code ec;
    for (const std::string& name : partsIn(folder_)) {
      if (!std::binary_search(before_.begin(), before_.end(), name))
        std::filesystem::remove(folder_ + "/" + name, ec);
    }
    // The scratch files, the bar, and the end by the same signal.
    onInterrupt(signal);
  }
}

}  // namespace cli
