// SPDX-License-Identifier: MIT
#include "terminal.h"

#include <appdata/appdata.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "interruptions.h"

namespace cli {

// Measures and pads table text by terminal columns, and draws a one-line progress bar on standard
// error from a second thread while the caller works. When lines are passed through, the
// constructor puts a pipe in place of descriptor 1 and loop() copies what arrives there to the
// saved descriptor, clearing the bar before each write and redrawing it after. finish() puts
// descriptor 1 back, which ends the pipe, joins the thread and only then touches the drawing state
// itself.
bool isTerminal(int fd) { return isatty(fd) == 1; }

// ---- Tables ----------------------------------------------------------------------

std::size_t displayWidth(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = appdata::utf8SequenceLength(text, i);
    if (length == 0) {
      width += 1;
      i += 1;
      continue;
    }
    const auto lead = static_cast<unsigned char>(text[i]);
    // The mask strips the length bits of the lead byte. For E4 BD A0 it is 0xFF >> 4 = 0x0F, so
    // the code goes 0x4, 0x13D, 0x4F60, which is wide and adds two.
    std::uint32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    const bool zero = (code >= 0x0300 && code <= 0x036F) || (code >= 0x200B && code <= 0x200F) ||
                      (code >= 0x20D0 && code <= 0x20FF) || (code >= 0xFE00 && code <= 0xFE0F) ||
                      code == 0x3099 || code == 0x309A;
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0x303E) ||
                      (code >= 0x3041 && code <= 0x33FF) || (code >= 0x3400 && code <= 0x4DBF) ||
                      (code >= 0x4E00 && code <= 0x9FFF) || (code >= 0xA000 && code <= 0xA4CF) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                      (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1F64F) ||
                      (code >= 0x1F900 && code <= 0x1F9FF) || (code >= 0x20000 && code <= 0x3FFFD);
    // Zero width is tested first because 0x3099 and 0x309A also lie inside the wide range 0x3041
    // to 0x33FF.
    width += zero ? 0 : wide ? 2 : 1;
  }
  return width;
}

void printTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], displayWidth(row[i]));
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      line += row[i];
      // Padding counts columns, not bytes: one wide character of three bytes in a column four wide
      // gets two blanks.
      if (i + 1 < row.size())
        line.append(widths[i] - std::min(widths[i], displayWidth(row[i])), ' ');
    }
    std::printf("%s\n", line.c_str());
  }
}

// ---- The progress bar ------------------------------------------------------------

ProgressBar::ProgressBar(bool passLines) {
  // Text buffered before the bar existed goes out first; otherwise it would be flushed into the
  // pipe.
  std::fflush(stdout);
  int ends[2];
  if (passLines && pipe(ends) == 0) {
    realStdout_ = dup(STDOUT_FILENO);
    if (realStdout_ >= 0 && dup2(ends[1], STDOUT_FILENO) >= 0) {
      fcntl(ends[0], F_SETFD, FD_CLOEXEC);
      fcntl(realStdout_, F_SETFD, FD_CLOEXEC);
      lines_ = ends[0];
    } else {
      close(ends[0]);
      if (realStdout_ >= 0) close(realStdout_);
      realStdout_ = -1;
    }
    // Descriptor 1 must stay the only write end here, or the thread's read would never reach the
    // end and finish() would hang in join().
    close(ends[1]);
  }
  // Started last, since loop() reads lines_ and realStdout_ without a lock.
  thread_ = std::thread([this] { loop(); });
}

void ProgressBar::finish() {
  if (finished_) return;
  finished_ = true;
  std::fflush(stdout);
  // The pipe's only writer goes, so the drawing thread reads to its end.
  if (lines_ >= 0) dup2(realStdout_, STDOUT_FILENO);
  // Without a pipe this flag ends loop(); with one, loop() ends at the end of the pipe and the
  // flag only stops further drawing.
  done_ = true;
  thread_.join();
  if (lines_ >= 0) {
    // Closed only after the join, as the thread reads and writes these descriptors until it
    // returns.
    close(lines_);
    close(realStdout_);
  }
  // The last state, which the work may have reached between two looks.
  draw();
  clear();
}

void ProgressBar::loop() {
  std::string pending;
  char buffer[4096];
  while (true) {
    if (lines_ < 0) {
      if (done_) return;
      draw();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    pollfd ready{lines_, POLLIN, 0};
    // The 50 ms limit keeps the bar moving while no line arrives.
    int polled = poll(&ready, 1, 50);
    if (polled > 0) {
      ssize_t got = read(lines_, buffer, sizeof buffer);
      if (got > 0) {
        pending.append(buffer, static_cast<std::size_t>(got));
        // Only whole lines are passed on, so the bar never lands in the middle of one: "a\nb"
        // writes "a\n" and keeps "b" for the next read.
        std::size_t cut = pending.rfind('\n');
        if (cut != std::string::npos) {
          clear();
          writeAll(realStdout_, pending.substr(0, cut + 1));
          pending.erase(0, cut + 1);
        }
      } else if (got == 0) {
        // Whatever came without a line end is passed on as it is.
        if (!pending.empty()) {
          clear();
          writeAll(realStdout_, pending);
        }
        return;
      }
    }
    if (!done_) draw();
  }
}

// Carries on after a partial write and retries one cut short by a signal; on another failure the
// rest of the text is dropped.
void ProgressBar::writeAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t put = write(fd, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    written += static_cast<std::size_t>(put);
  }
}

void ProgressBar::draw() {
  std::string step;
  int percent = appdata::progress(step);
  if (step.empty()) return;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // Skips the write when nothing visible changed since the last drawing.
  if (drawn_ && step == lastStep_ && percent == lastPercent_) return;
  constexpr int kWidth = 30;
  // Rounds down, so 50% fills 15 of 30 places and 99% fills 29; only 100% fills the bar.
  int filled = percent * kWidth / 100;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '.');
  char line[128];
  int length = std::snprintf(line, sizeof line, "\r\033[K%-8s [%s] %3d%%", step.c_str(),
                             bar.c_str(), percent);
  // snprintf returns the length it wanted, which a long step name can push past the buffer, so the
  // count is capped at the 127 characters stored.
  if (length > 0)
    writeAll(STDERR_FILENO, std::string(line, std::min<std::size_t>(sizeof line - 1, length)));
  lastStep_ = step;
  lastPercent_ = percent;
  drawn_ = true;
  noteBarOnScreen(true);
}

void ProgressBar::clear() {
  if (!drawn_) return;
  writeAll(STDERR_FILENO, "\r\033[K");
  // Also makes the next draw() paint an unchanged state again, which brings the bar back after a
  // passed line.
  drawn_ = false;
  noteBarOnScreen(false);
}

}  // namespace cli
