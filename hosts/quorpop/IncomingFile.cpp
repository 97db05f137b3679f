/*
 * Takes a message file through Create, Write, Sync and Publish. Two members carry the state: fd_
 * is -1 once the file is closed, and name_ is empty when there is no temporary file left to
 * remove. Discard relies on both, so each step updates them as soon as ownership changes. In
 * deferred mode Sync does nothing and Settle does the closing.
 */
#include "hosts/quorpop/IncomingFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorpop {

std::string SystemError(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

int WriteFully(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, and trying again could loop forever, so it counts as
    // EIO.
    if (written <= 0) return written < 0 ? errno : EIO;
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return 0;
}

int SyncDirectory(int directoryFd) { return fsync(directoryFd) == 0 ? 0 : errno; }

IncomingFile::~IncomingFile() { Discard(); }

int IncomingFile::Create(int directoryFd, const std::string& directoryPath, const std::string& name,
                         std::string* error) {
  // An object used again first drops its unpublished file, whose name would otherwise be lost.
  Discard();
  const std::string path = directoryPath + "/" + name;
  // O_EXCL: a name that exists (a file of another run, a link planted there) is never
  // opened and written through.
  fd_ = openat(directoryFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    // Kept at once, because building the message may change errno, and callers compare the result
    // with EEXIST.
    const int saved = errno;
    *error = SystemError("cannot create", path, saved);
    return saved;
  }
  directoryFd_ = directoryFd;
  name_ = name;
  temporaryPath_ = path;
  return 0;
}

bool IncomingFile::Write(std::span<const uint8_t> bytes, std::string* error) {
  if (const int failure = WriteFully(fd_, bytes); failure != 0) {
    *error = SystemError("cannot write", temporaryPath_, failure);
    return false;
  }
  return true;
}

bool IncomingFile::Sync(std::string* error) {
  if (deferred_) return true;
  if (durable_ && fsync(fd_) != 0) {
    *error = SystemError("cannot write", temporaryPath_, errno);
    return false;
  }
  const int fd = fd_;
  // Cleared before close, whose descriptor must not be closed a second time by Discard even when
  // close reports an error.
  fd_ = -1;
  if (close(fd) != 0) {
    *error = SystemError("cannot write", temporaryPath_, errno);
    return false;
  }
  return true;
}

bool IncomingFile::Settle(bool flushed, std::string* error) {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  // The errno of fdatasync is taken before close can overwrite it.
  const int failure = !flushed && fdatasync(fd) != 0 ? errno : 0;
  // close stands first in the condition so that it runs even when the flush failed.
  if (close(fd) != 0 || failure != 0) {
    *error = SystemError("cannot write", temporaryPath_, failure != 0 ? failure : errno);
    return false;
  }
  return true;
}

int IncomingFile::MoveWithoutReplacing(int toFd, const std::string& name) {
  if (renameat2(directoryFd_, name_.c_str(), toFd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two errors mean that the flag or the call is unsupported; others, EEXIST among
  // them, go back to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: link() refuses an existing name just as well.
  if (linkat(directoryFd_, name_.c_str(), toFd, name.c_str(), 0) != 0) return errno;
  // The link gave the file a second name, so the temporary one is removed.
  unlinkat(directoryFd_, name_.c_str(), 0);
  return 0;
}

int IncomingFile::Publish(int toFd, const std::string& toPath, const std::string& name,
                          std::string* error) {
  const std::string path = toPath + "/" + name;
  if (const int failure = MoveWithoutReplacing(toFd, name); failure != 0) {
    *error = failure == EEXIST ? path + " exists already; it is never replaced"
                               : SystemError("cannot move " + temporaryPath_ + " to", path, failure);
    return failure;
  }
  // From here Discard no longer unlinks anything: if the directory sync below fails, the message
  // still stays under its final name.
  name_.clear();
  temporaryPath_.clear();
  if (const int failure = durable_ && !deferred_ ? SyncDirectory(toFd) : 0; failure != 0) {
    *error = SystemError("cannot make durable the directory", toPath, failure);
    return failure;
  }
  return 0;
}

void IncomingFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!name_.empty()) unlinkat(directoryFd_, name_.c_str(), 0);
  name_.clear();
  temporaryPath_.clear();
}

}  // namespace quorpop
