// How many control connections the server holds, in all and per remote address.
//
// A connection is counted from its admission until it is released (its close); one that
// is refused is never counted. Limits of 0 mean no limit. Used on the server's thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace quor::ftp {

class ConnectionLimits {
 public:
  int32_t MaxClients() const { return maxClients_; }
  void SetMaxClients(int32_t n) { maxClients_ = n; }
  int32_t MaxPerAddress() const { return maxPerAddress_; }
  void SetMaxPerAddress(int32_t n) { maxPerAddress_ = n; }

  // Counts the connection (by its identity key) and returns true, or returns false when
  // one more would pass a limit. Admitting a key twice counts it once.
  bool Admit(const void* key, const std::string& address);
  bool Admitted(const void* key) const { return admitted_.contains(key); }
  void Release(const void* key);
  size_t Count() const { return admitted_.size(); }

 private:
  int32_t maxClients_ = 0;
  int32_t maxPerAddress_ = 0;
  std::unordered_map<const void*, std::string> admitted_;
  std::unordered_map<std::string, int32_t> perAddress_;
};

}  // namespace quor::ftp
