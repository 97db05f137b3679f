/*
 * Counts connections in two maps that change together: admitted_ keeps the address behind each
 * key, so Release can lower the right tally from the key alone.
 */
#include "ftpserver/control/ConnectionLimits.h"

namespace quor::ftp {

bool ConnectionLimits::Admit(const void* key, const std::string& address) {
  if (admitted_.contains(key)) return true;
  if (maxClients_ > 0 && admitted_.size() >= static_cast<size_t>(maxClients_)) return false;
  auto at = perAddress_.find(address);
  const int32_t fromAddress = at == perAddress_.end() ? 0 : at->second;
  if (maxPerAddress_ > 0 && fromAddress >= maxPerAddress_) return false;
  admitted_.emplace(key, address);
  ++perAddress_[address];
  return true;
}

void ConnectionLimits::Release(const void* key) {
  auto it = admitted_.find(key);
  if (it == admitted_.end()) return;
  auto at = perAddress_.find(it->second);
  // A tally that reaches zero is erased, so perAddress_ keeps no address without connections.
  if (at != perAddress_.end() && --at->second <= 0) perAddress_.erase(at);
  admitted_.erase(it);
}

}  // namespace quor::ftp
