// SPDX-License-Identifier: MIT
#include "interruptions.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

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

}  // namespace cli
