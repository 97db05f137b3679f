#include "ftpserver/engine/LoginFailureLedger.h"

namespace quor::ftp {

void LoginFailureLedger::Configure(uint32_t limit, uint64_t windowMs) {
  limit_ = limit;
  windowMs_ = windowMs;
  if (limit_ == 0) failures_.clear();
}

void LoginFailureLedger::Forget(std::deque<uint64_t>& times, uint64_t nowMs) const {
  while (!times.empty() && nowMs - times.front() >= windowMs_) times.pop_front();
}

void LoginFailureLedger::MakeRoom(uint64_t nowMs) {
  for (auto it = failures_.begin(); it != failures_.end();) {
    Forget(it->second, nowMs);
    it = it->second.empty() ? failures_.erase(it) : std::next(it);
  }
  // Still full of live entries (many addresses failing at once): losing one address's
  // history lets it guess a little sooner, which is better than unbounded growth.
  if (failures_.size() >= kMaxAddresses) failures_.erase(failures_.begin());
}

void LoginFailureLedger::NoteFailure(const std::string& address, uint64_t nowMs) {
  if (limit_ == 0) return;
  auto it = failures_.find(address);
  if (it == failures_.end()) {
    if (failures_.size() >= kMaxAddresses) MakeRoom(nowMs);
    it = failures_.emplace(address, std::deque<uint64_t>{}).first;
  }
  std::deque<uint64_t>& times = it->second;
  Forget(times, nowMs);
  times.push_back(nowMs);
  // Only the count beyond the limit matters; older entries would never change a verdict.
  while (times.size() > limit_ + 1) times.pop_front();
}

bool LoginFailureLedger::Refuses(const std::string& address, uint64_t nowMs) {
  if (limit_ == 0) return false;
  auto it = failures_.find(address);
  if (it == failures_.end()) return false;
  Forget(it->second, nowMs);
  if (it->second.empty()) {
    failures_.erase(it);
    return false;
  }
  return it->second.size() > limit_;
}

}  // namespace quor::ftp
