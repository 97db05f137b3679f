/*
 * Opens files for reading under an exclusive flock, with FileHandle owning the descriptor
 * throughout. Both OpenExclusive forms pass their descriptor to TakeExclusive for the checks and
 * the lock.
 */
#include "platform/ExclusiveOpen.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/BeneathRoot.h"

namespace quor {

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.Release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) close(fd_);
}

bool TryLock(int fd, LockKind kind) {
  return flock(fd, (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
}

FileHandle TakeExclusive(FileHandle file) {
  // Each early return destroys the parameter, which closes the descriptor. fstat examines the
  // opened file itself, whatever its path names by now.
  if (!file) return {};
  struct stat st {};
  if (fstat(file.fd(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
  if (!TryLock(file.fd(), LockKind::Exclusive)) return {};
  return file;
}

// O_NONBLOCK: opening a FIFO must not stall the server's thread before the checks.
FileHandle OpenExclusive(const std::string& path) {
  return TakeExclusive(FileHandle(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)));
}

FileHandle OpenExclusive(const BeneathRoot& root, std::string_view relative) {
  return TakeExclusive(root.OpenFile(relative, O_RDONLY | O_NONBLOCK));
}

bool CanOpenExclusive(const std::string& path) { return static_cast<bool>(OpenExclusive(path)); }

}  // namespace quor
