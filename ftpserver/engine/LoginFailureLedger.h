// Failed logins per client address over a sliding window, so that a server can refuse an
// address that guesses passwords faster than a person mistypes them.
//
// The ledger only counts; the server decides what a refusal looks like (a 421 at connect,
// a 530 without asking the host). Memory is bounded: at most kMaxAddresses addresses are
// kept, and failures older than the window are forgotten. Single-threaded, like the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace quor::ftp {

class LoginFailureLedger {
 public:
  static constexpr size_t kMaxAddresses = 4096;

  // limit 0 switches the ledger off: nothing is recorded and nothing refused.
  void Configure(uint32_t limit, uint64_t windowMs);
  void NoteFailure(const std::string& address, uint64_t nowMs);
  // More than limit failures from the address within the window.
  bool Refuses(const std::string& address, uint64_t nowMs);

 private:
  void Forget(std::deque<uint64_t>& times, uint64_t nowMs) const;
  void MakeRoom(uint64_t nowMs);

  uint32_t limit_ = 0;
  uint64_t windowMs_ = 60000;
  std::unordered_map<std::string, std::deque<uint64_t>> failures_;
};

}  // namespace quor::ftp
