// What the servers that serve one port from several threads must count together: the
// open control connections against the limits, the failed logins by address, and the
// session numbers the activity log shows. A server has one of its own until it is told
// to share another's (SecureFtpServer::ShareLimitsWith); every call takes the lock, so
// any server's thread may use it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "ftpserver/control/ConnectionLimits.h"
#include "ftpserver/engine/LoginFailureLedger.h"

namespace quor::ftp {

class SharedAdmission {
 public:
  int32_t MaxClients() const;
  void SetMaxClients(int32_t n);
  int32_t MaxPerAddress() const;
  void SetMaxPerAddress(int32_t n);
  bool Admit(const void* key, const std::string& address);
  void Release(const void* key);

  void ConfigureLoginFailures(uint32_t addressLimit, uint64_t windowMs);
  void NoteLoginFailure(const std::string& address, uint64_t nowMs);
  bool RefusesAddress(const std::string& address, uint64_t nowMs);

  uint32_t NextSessionNumber();

 private:
  mutable std::mutex mutex_;
  ConnectionLimits limits_;
  LoginFailureLedger loginFailures_;
  uint32_t nextSessionNumber_ = 1;
};

}  // namespace quor::ftp
