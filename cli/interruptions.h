// SPDX-License-Identifier: MIT
// Interruption: SIGINT, SIGTERM and SIGHUP end the command at once, as they
// would without a handler, but first the scratch files it is writing are
// removed, so that an interrupted export or extract leaves nothing behind.
// The handler only calls unlink, rmdir, write, sigaction, sigprocmask and
// raise on paths set up in advance; the library itself knows nothing of
// signals.
#ifndef CLI_INTERRUPTIONS_H_
#define CLI_INTERRUPTIONS_H_

#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace cli {

// Slot 0 holds a scratch file, the others folders, removed in slot order
// (deepest first), each only if it is empty.
constexpr int kScratchSlots = 16;

// Installs the handler; a signal ignored by whoever started us (nohup) stays
// ignored.
void catchInterruptions();

// Holds the interrupting signals back while a scratch path is recorded or
// forgotten, so that the handler never sees half a path.
class InterruptionsHeld {
 public:
  InterruptionsHeld();
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;
  ~InterruptionsHeld();

 private:
  sigset_t saved_;
};

// Call with interruptions held. Folders are removed after files, so a
// scratch folder goes in a later slot than the file inside it.
void recordScratch(int slot, const std::string& path, bool folder);

// Forgets every scratch path: they are gone, or kept on purpose.
void forgetScratch();

// Tells the handler whether the progress bar may stand on the terminal's last
// line, so that an interruption clears it.
void noteBarOnScreen(bool onScreen);

// While it lives, an interruption first removes the ".part" files that
// appeared in `folder` since it was made: a backup's name is chosen inside
// the library, so its scratch file can't be recorded in advance, and it
// holds the whole archive's space until the next start. The interrupting
// signals are taken by a thread of its own (reading a folder is no work for
// a signal handler), so make it before any other thread, and keep it only
// around the call that writes there.
class PartsSweptOnInterruption {
 public:
  explicit PartsSweptOnInterruption(const std::string& folder);
  ~PartsSweptOnInterruption();
  PartsSweptOnInterruption(const PartsSweptOnInterruption&) = delete;
  PartsSweptOnInterruption& operator=(const PartsSweptOnInterruption&) = delete;

 private:
  void watch();

  std::string folder_;
  std::vector<std::string> before_;  // the ".part" names there at the start
  sigset_t saved_;
  std::atomic<bool> done_{false};
  std::thread watcher_;
};

}  // namespace cli

#endif  // CLI_INTERRUPTIONS_H_
