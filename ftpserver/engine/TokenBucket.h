// A rate for one data connection: bytes per second, taken as they move and earned back as
// time passes, with at most a tenth of a second's worth (and never less than 16 KiB) saved
// up. A transfer that has spent what it had waits (on a timer of the message loop, never
// sleeping) for WaitMs before it moves bytes again. Input may be taken a whole read at a
// time, so the balance may go below zero; the wait then covers the debt too. Pure
// arithmetic on the times it is given.
#pragma once

#include <algorithm>
#include <cstdint>

namespace quor::ftp {

class TokenBucket {
 public:
  static constexpr int64_t kMinimumBurst = 16 * 1024;

  TokenBucket(int64_t bytesPerSecond, uint64_t nowMs)
      : rate_(bytesPerSecond),
        capacity_(std::max(bytesPerSecond / 10, kMinimumBurst)),
        tokens_(capacity_),
        lastMs_(nowMs) {}

  // Bytes that may move now (0 when none).
  int64_t Available(uint64_t nowMs) {
    Refill(nowMs);
    return std::max<int64_t>(tokens_, 0);
  }
  void Take(int64_t bytes) { tokens_ -= bytes; }
  // Milliseconds until at least one block's worth may move again (0: now).
  uint32_t WaitMs(uint64_t nowMs) {
    Refill(nowMs);
    const int64_t wanted = std::min<int64_t>(capacity_, kMinimumBurst) - tokens_;
    if (wanted <= 0) return 0;
    return static_cast<uint32_t>(std::max<int64_t>(1, (wanted * 1000 + rate_ - 1) / rate_));
  }

 private:
  void Refill(uint64_t nowMs) {
    if (nowMs <= lastMs_) return;
    const int64_t earned = static_cast<int64_t>(nowMs - lastMs_) * rate_ / 1000;
    if (earned == 0) return;  // keep the remainder of the millisecond for the next call
    tokens_ = std::min(capacity_, tokens_ + earned);
    lastMs_ += static_cast<uint64_t>(earned * 1000 / rate_);
  }

  int64_t rate_;
  int64_t capacity_;
  int64_t tokens_;
  uint64_t lastMs_;
};

}  // namespace quor::ftp
