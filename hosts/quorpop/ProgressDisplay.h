// What quorpop tells the person while it fetches: a bar redrawn in place on a terminal
// (message n of m, bytes, rate), one plain line per message when standard error is not a
// terminal, nothing when quiet. Writes to standard error only; standard output carries
// the command's results.
#pragma once

#include <chrono>
#include <cstdint>

namespace quorpop {

class ProgressDisplay {
 public:
  ProgressDisplay(bool quiet, int total);
  void StartMessage(int index, int32_t number);
  void Bytes(int32_t bytes, int32_t size);
  void EndMessage(int64_t bytes);
  void Finish();

 private:
  void Draw(bool force);

  bool quiet_;
  bool terminal_;
  int total_;
  int index_ = 0;
  int32_t number_ = 0;
  int64_t doneBytes_ = 0;
  int64_t currentBytes_ = 0;
  int32_t currentSize_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace quorpop
