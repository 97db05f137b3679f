// Share modes for files, built on advisory flock: a file the server transfers is held
// with a shared lock while read and an exclusive lock while written, and "open for
// reading with exclusive access" (the test before a delete or rename) is a non-directory
// that opens and takes LOCK_EX without waiting. So a file that another session is
// transferring cannot be deleted or renamed under it.
#pragma once

#include <string>
#include <string_view>

#include "platform/PlatformExport.h"

namespace quor {

class BeneathRoot;

// An open descriptor, closed (and so unlocked) on destruction.
class QUOR_PLATFORM_API FileHandle {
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
QUOR_PLATFORM_API FileHandle OpenExclusive(const std::string& path);
// The same for relative resolved beneath root (a link leading out counts as missing).
QUOR_PLATFORM_API FileHandle OpenExclusive(const BeneathRoot& root, std::string_view relative);
// The checks and the lock of OpenExclusive on a descriptor already open for reading;
// an empty handle (the descriptor closed) when it is a directory or locked elsewhere.
QUOR_PLATFORM_API FileHandle TakeExclusive(FileHandle file);
// True when OpenExclusive would succeed now (the handle is closed again at once).
QUOR_PLATFORM_API bool CanOpenExclusive(const std::string& path);

enum class LockKind { Shared, Exclusive };
// Takes a lock on an open descriptor without waiting; false when another holder prevents it.
QUOR_PLATFORM_API bool TryLock(int fd, LockKind kind);

}  // namespace quor
