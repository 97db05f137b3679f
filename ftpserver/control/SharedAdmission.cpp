/*
 * Wraps the connection limits, the login failure ledger and the session counter in one mutex, so
 * that each call is a single step to other threads. Admit therefore finishes its check before
 * another server can change the counts. The mutex is not recursive: a method that holds it must
 * not call another method of this class.
 */
#include "ftpserver/control/SharedAdmission.h"

namespace quor::ftp {

int32_t SharedAdmission::MaxClients() const {
  std::lock_guard lock(mutex_);
  return limits_.MaxClients();
}

void SharedAdmission::SetMaxClients(int32_t n) {
  std::lock_guard lock(mutex_);
  limits_.SetMaxClients(n);
}

int32_t SharedAdmission::MaxPerAddress() const {
  std::lock_guard lock(mutex_);
  return limits_.MaxPerAddress();
}

void SharedAdmission::SetMaxPerAddress(int32_t n) {
  std::lock_guard lock(mutex_);
  limits_.SetMaxPerAddress(n);
}

bool SharedAdmission::Admit(const void* key, const std::string& address) {
  std::lock_guard lock(mutex_);
  return limits_.Admit(key, address);
}

void SharedAdmission::Release(const void* key) {
  std::lock_guard lock(mutex_);
  limits_.Release(key);
}

void SharedAdmission::ConfigureLoginFailures(uint32_t addressLimit, uint64_t windowMs) {
  std::lock_guard lock(mutex_);
  loginFailures_.Configure(addressLimit, windowMs);
}

void SharedAdmission::NoteLoginFailure(const std::string& address, uint64_t nowMs) {
  std::lock_guard lock(mutex_);
  loginFailures_.NoteFailure(address, nowMs);
}

bool SharedAdmission::RefusesAddress(const std::string& address, uint64_t nowMs) {
  std::lock_guard lock(mutex_);
  return loginFailures_.Refuses(address, nowMs);
}

// Returns the number before raising it, so the first session gets 1 and the next 2.
uint32_t SharedAdmission::NextSessionNumber() {
  std::lock_guard lock(mutex_);
  return nextSessionNumber_++;
}

}  // namespace quor::ftp
