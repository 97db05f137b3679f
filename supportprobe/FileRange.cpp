/*
 * Copies requested parts of a file into buffers that last until destruction, repeating pread until
 * a part is complete. ReadUpTo only shortens a request to the file's end; Read does the checking
 * and loading.
 */
#include "supportprobe/FileRange.h"

#include <unistd.h>

#include <algorithm>

namespace quor::probe {

FileRange::FileRange(int fd, uint64_t size) : fd_(fd), size_(size) {}

FileRange::~FileRange() {
  if (fd_ >= 0) close(fd_);
}

std::optional<ByteView> FileRange::Read(uint64_t offset, uint64_t length) {
  // Testing offset first keeps size_ - offset from wrapping: with size 100 and offset 90, 10
  // remain, so a length of 11 is refused.
  if (offset > size_ || length > size_ - offset || length > kMaxRead) return std::nullopt;
  std::vector<uint8_t>& bytes = chunks_.emplace_back(static_cast<size_t>(length));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n <= 0) return std::nullopt;  // shrunk while reading, or unreadable
    done += static_cast<size_t>(n);
  }
  reach_ = std::max(reach_, offset + length);
  return ByteView(bytes);
}

std::optional<ByteView> FileRange::ReadUpTo(uint64_t offset, uint64_t length) {
  if (offset > size_) return std::nullopt;
  return Read(offset, std::min(length, size_ - offset));
}

}  // namespace quor::probe
