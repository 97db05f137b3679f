// Internal: reads parts of a file by offset, so that the version reader takes from a file
// only the headers and the resource or version data it walks, never the whole file
// (installers run to gigabytes). Each read is bounded by kMaxRead; the bytes read stay
// owned by the FileRange, so views into them live as long as it does. Not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "supportprobe/ByteView.h"

namespace quor::probe {

class FileRange {
 public:
  // A read larger than this is refused: no resource, header table or version section of a
  // real file comes near it, and a damaged length field must not allocate gigabytes.
  static constexpr uint64_t kMaxRead = 32ull << 20;

  // Takes the descriptor over (closes it); size is the file's size at the open.
  FileRange(int fd, uint64_t size);
  ~FileRange();
  FileRange(const FileRange&) = delete;
  FileRange& operator=(const FileRange&) = delete;

  uint64_t size() const { return size_; }
  // [offset, offset + length) of the file, or nothing when it lies past the file's end (as
  // the file was, or is now, should it have shrunk) or is longer than kMaxRead.
  std::optional<ByteView> Read(uint64_t offset, uint64_t length);
  // At most length bytes from offset: fewer at the file's end.
  std::optional<ByteView> ReadUpTo(uint64_t offset, uint64_t length);
  // Where the furthest byte read so far ends: the file may end anywhere after it and
  // nothing read would change.
  uint64_t Reach() const { return reach_; }

 private:
  int fd_;
  uint64_t size_;
  uint64_t reach_ = 0;
  std::deque<std::vector<uint8_t>> chunks_;  // a deque keeps earlier chunks where they are
};

}  // namespace quor::probe
