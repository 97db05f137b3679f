// Runs a program of the user's (a delivery program, a password or token helper) and waits
// for it, bounded in time and in the output kept.
//
// No shell: the words are the argument vector, the program is looked up in PATH. The
// child gets stdinFd as its standard input (or /dev/null), its own process group (so that
// a timeout ends whatever it started too), and the parent's standard error, where its
// complaints belong. Blocking; single thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorpop {

struct ChildRun {
  std::vector<std::string> words;
  int stdinFd = -1;           // -1: /dev/null
  bool captureOutput = false;  // standard output into `output`, else the parent's
  size_t maxOutput = 64 * 1024;
  int timeoutMs = 60000;
};

struct ChildResult {
  bool started = false;
  bool timedOut = false;      // killed (SIGKILL to its group) when the time ran out
  bool outputTooLong = false;  // killed once it wrote more than maxOutput
  int exitStatus = -1;         // when it exited
  int signal = 0;              // when a signal ended it
  std::string output;
  std::string error;  // why it did not start

  bool Succeeded() const { return started && !timedOut && !outputTooLong && signal == 0 && exitStatus == 0; }
  // "exited with status 3", "was killed by signal 9", "did not finish within 60 s", ...
  std::string Outcome(int timeoutMs) const;
};

ChildResult RunChild(const ChildRun& run);

}  // namespace quorpop
