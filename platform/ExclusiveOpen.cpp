#include "platform/ExclusiveOpen.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quor {

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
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

FileHandle OpenExclusive(const std::string& path) {
  FileHandle h(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!h) return {};
  struct stat st {};
  if (fstat(h.fd(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
  if (!TryLock(h.fd(), LockKind::Exclusive)) return {};
  return h;
}

bool CanOpenExclusive(const std::string& path) { return static_cast<bool>(OpenExclusive(path)); }

}  // namespace quor
