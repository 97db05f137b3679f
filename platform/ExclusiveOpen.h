// Share modes for files, built on advisory flock: a file the server transfers is held
// with a shared lock while read and an exclusive lock while written, and "open for
// reading with exclusive access" (the test before a delete or rename) is a non-directory
// that opens and takes LOCK_EX without waiting. So a file that another session is
// transferring cannot be deleted or renamed under it.
#pragma once

#include <string>

namespace quor {

// An open descriptor, closed (and so unlocked) on destruction.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.Release()) {}
  FileHandle& operator=(FileHandle&& o) noexcept;
  ~FileHandle();
  int fd() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens an existing non-directory for reading with an exclusive lock taken at once;
// an empty handle when it does not exist, is a directory, or someone holds a lock on it.
FileHandle OpenExclusive(const std::string& path);
// True when OpenExclusive would succeed now (the handle is closed again at once).
bool CanOpenExclusive(const std::string& path);

enum class LockKind { Shared, Exclusive };
// Takes a lock on an open descriptor without waiting; false when another holder prevents it.
bool TryLock(int fd, LockKind kind);

}  // namespace quor
