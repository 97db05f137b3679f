/*
 * Takes a non-blocking exclusive flock on a file named after the account and holds it as long as
 * the object lives. Closing the descriptor in the destructor releases the lock, while the file
 * itself stays for later runs.
 */
#include "hosts/quorpop/AccountLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "hosts/quorpop/IncomingFile.h"
#include "hosts/quorpop/LocalPaths.h"

namespace quorpop {

AccountLock::~AccountLock() {
  if (fd_ >= 0) close(fd_);
}

bool AccountLock::Acquire(const std::string& accountText, bool* busy, std::string* error) {
  *busy = false;
  const std::string directory = StateDirectory();
  if (directory.empty()) {
    *error = "cannot make the state directory (set XDG_STATE_HOME or HOME)";
    return false;
  }
  const std::string path = directory + "/" + SafeFileName(accountText) + ".lock";
  // O_CLOEXEC keeps a program started during the run from inheriting the descriptor, which would
  // hold the lock after this process ends.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    *error = SystemError("cannot open the lock file", path, errno);
    return false;
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, the one error reported as busy.
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  *busy = errno == EWOULDBLOCK;
  *error = *busy ? "another quorpop run is fetching " + accountText + " (" + path + " is locked); this run does nothing"
                 : SystemError("cannot lock", path, errno);
  return false;
}

}  // namespace quorpop
