// SPDX-License-Identifier: MIT
// What the command draws on a terminal: tables whose columns line up for
// wide characters, and the progress bar of the start-up work.
#ifndef CLI_TERMINAL_H_
#define CLI_TERMINAL_H_

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace cli {

bool isTerminal(int fd);

// The columns a UTF-8 text takes on a terminal: East Asian wide and
// full-width characters take two, combining marks and zero-width ones none,
// and a byte that isn't UTF-8 one.
std::size_t displayWidth(const std::string& text);

// Prints `rows` (the first is the heading) on standard output, each cell
// padded to its column's widest, two blanks apart; the last column is not
// padded.
void printTable(const std::vector<std::vector<std::string>>& rows);

// Draws the library's step and its percentage on standard error while the
// work (atStart, an export, a check) runs on the main thread. The library's
// log lines are passed through a pipe meanwhile, so that each one is written
// on a line from which the bar was cleared first, and the bar is drawn again
// below it; `passLines` false leaves standard output alone, for a command
// whose output is data. When the work is done the bar is drawn as it ended
// (100% when it succeeded) and cleared: the sentences that follow say how it
// ended.
class ProgressBar {
 public:
  explicit ProgressBar(bool passLines = true);
  ~ProgressBar() { finish(); }

  // Stops drawing, passes on the last lines, draws the last state and clears
  // the bar; once only.
  void finish();

  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

 private:
  void loop();
  static void writeAll(int fd, const std::string& text);
  void draw();
  void clear();

  int lines_ = -1;
  int realStdout_ = -1;
  std::atomic<bool> done_{false};
  bool finished_ = false;
  // Touched by the drawing thread, then by finish() only after join().
  std::string lastStep_;
  int lastPercent_ = -1;
  bool drawn_ = false;
  std::thread thread_;
};

// Gives what `work` returns, with the progress bar drawn meanwhile when
// standard error is a terminal; nothing is drawn otherwise.
template <typename Work>
auto withProgressBar(Work&& work, bool passLines = true) {
  if (!isTerminal(2)) return work();
  ProgressBar bar(passLines);
  auto result = work();
  bar.finish();
  return result;
}

}  // namespace cli

#endif  // CLI_TERMINAL_H_
