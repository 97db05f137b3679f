// Keeps two runs for one account from overlapping (a timer firing while a long fetch still
// runs, a person starting one by hand): the second exits with a message instead of
// fetching the same messages. An flock on a file per account in StateDirectory(), released
// by the kernel whatever ends the process. Single thread.
#pragma once

#include <string>

namespace quorpop {

class AccountLock {
 public:
  AccountLock() = default;
  ~AccountLock();
  AccountLock(const AccountLock&) = delete;
  AccountLock& operator=(const AccountLock&) = delete;

  // false with *error; *busy says that another run holds the lock.
  bool Acquire(const std::string& accountText, bool* busy, std::string* error);

 private:
  int fd_ = -1;
};

}  // namespace quorpop
