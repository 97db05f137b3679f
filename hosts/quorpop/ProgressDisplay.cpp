/*
 * Turns byte counts into progress output on standard error. StartMessage sets the message, Bytes
 * updates its running count and EndMessage moves the final count into the total, so the rate
 * covers the time since construction. Draw serves terminals only; elsewhere EndMessage prints the
 * line itself.
 */
#include "hosts/quorpop/ProgressDisplay.h"

#include <unistd.h>

#include <cstdio>

namespace quorpop {
namespace {

constexpr int kBarWidth = 24;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

ProgressDisplay::ProgressDisplay(bool quiet, int total)
    : quiet_(quiet), terminal_(isatty(STDERR_FILENO) == 1), total_(total) {}

void ProgressDisplay::StartMessage(int index, int32_t number) {
  index_ = index;
  number_ = number;
  currentBytes_ = 0;
  currentSize_ = 0;
}

void ProgressDisplay::Bytes(int32_t bytes, int32_t size) {
  currentBytes_ = bytes;
  currentSize_ = size;
  Draw(false);
}

void ProgressDisplay::EndMessage(int64_t bytes) {
  doneBytes_ += bytes;
  // doneBytes_ now holds this message, and Draw adds the two counts: without the reset it would
  // count twice.
  currentBytes_ = 0;
  if (quiet_) return;
  if (terminal_) {
    Draw(index_ == total_);
  } else {
    std::fprintf(stderr, "message %d of %d (number %d): %lld bytes\n", index_, total_,
                 static_cast<int>(number_), static_cast<long long>(bytes));
  }
}

void ProgressDisplay::Finish() {
  // Draw leaves its line open, so later output would otherwise continue on it.
  if (!quiet_ && terminal_ && total_ > 0) std::fputc('\n', stderr);
}

void ProgressDisplay::Draw(bool force) {
  if (quiet_ || !terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double bytes = static_cast<double>(doneBytes_ + currentBytes_);
  const double rate = seconds > 0 ? bytes / seconds : 0;
  // Integer division gives whole cells: message 3 of 10 fills 24 * 3 / 10 = 7.
  const int filled = total_ > 0 ? kBarWidth * index_ / total_ : kBarWidth;
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = 0;
  std::fprintf(stderr, "\r[%s] message %d of %d  %.1f MiB  %.1f MiB/s   ", bar, index_, total_,
               bytes / 1048576.0, rate / 1048576.0);
  std::fflush(stderr);
}

}  // namespace quorpop
