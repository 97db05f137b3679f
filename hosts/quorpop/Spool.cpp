/*
 * Holds one message in a temporary file without a name: Open must succeed first, Write then
 * appends, and Head and Rewound read back. Closing the descriptor in the destructor frees the
 * file.
 */
#include "hosts/quorpop/Spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "hosts/quorpop/IncomingFile.h"

namespace quorpop {

Spool::~Spool() {
  if (fd_ >= 0) close(fd_);
}

bool Spool::Open(std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  directory_ = tmp && *tmp ? tmp : "/tmp";
  fd_ = open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return true;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string path = directory_ + "/.quorpop-spool-XXXXXX";
  // mkostemp replaces the X's in path itself, which gives unlink the real name below.
  fd_ = mkostemp(path.data(), O_CLOEXEC);
  if (fd_ < 0) {
    *error = SystemError("cannot make a spool file in", directory_, errno);
    return false;
  }
  unlink(path.c_str());
  return true;
}

bool Spool::Write(std::span<const uint8_t> bytes, std::string* error) {
  if (const int failure = WriteFully(fd_, bytes); failure != 0) {
    *error = SystemError("cannot write the spool file in", directory_, failure);
    return false;
  }
  return true;
}

int Spool::Rewound() {
  lseek(fd_, 0, SEEK_SET);
  return fd_;
}

std::string Spool::Head(size_t limit) const {
  std::string head(limit, '\0');
  // pread leaves the file offset alone, so Head does not disturb a later Write. A failed read
  // gives an empty string, like an empty file.
  const ssize_t n = pread(fd_, head.data(), limit, 0);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return head;
}

}  // namespace quorpop
