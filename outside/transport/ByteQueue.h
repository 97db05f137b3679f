// Internal to the transport: a FIFO of bytes over one contiguous block.
//
// Reads land directly in the free space at the end (Reserve/Commit) and consumers take
// bytes from the front, so a byte is copied only where the caller asks for its own copy.
// The block grows to the largest amount ever held and is reused; the owner bounds that.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/Variant.h"

namespace quor::transport {

using quor::ByteArray;

class ByteQueue {
 public:
  size_t size() const { return tail_ - head_; }
  bool empty() const { return tail_ == head_; }
  const uint8_t* data() const { return block_.data() + head_; }

  // Room for n more bytes at the end; write them there, then Commit what was written.
  uint8_t* Reserve(size_t n) {
    if (block_.size() - tail_ < n && head_ > 0) {
      std::memmove(block_.data(), block_.data() + head_, size());
      tail_ -= head_;
      head_ = 0;
    }
    if (block_.size() - tail_ < n) block_.resize(tail_ + n);
    return block_.data() + tail_;
  }
  void Commit(size_t n) { tail_ += n; }

  void Append(const uint8_t* bytes, size_t n) {
    if (n == 0) return;
    std::memcpy(Reserve(n), bytes, n);
    Commit(n);
  }
  // Puts bytes back in front of what is held.
  void Prepend(const uint8_t* bytes, size_t n) {
    if (n == 0) return;
    if (empty()) {
      Append(bytes, n);
      return;
    }
    if (head_ < n) {
      const size_t held = size();
      ByteArray block(n + held + (block_.size() - tail_));
      std::memcpy(block.data() + n, data(), held);
      block_.swap(block);
      head_ = n;
      tail_ = n + held;
    }
    head_ -= n;
    std::memcpy(block_.data() + head_, bytes, n);
  }
  void Consume(size_t n) {
    head_ += n;
    if (head_ >= tail_) head_ = tail_ = 0;
  }
  void Clear() { head_ = tail_ = 0; }
  // Clears and gives the block back, for a connection that will not carry data again.
  void Release() {
    ByteArray().swap(block_);
    Clear();
  }

  // Moves every byte into out. When they start at the front the blocks are swapped, so a
  // caller that hands the same vector back each time makes a bulk receive copy-free.
  void TakeAll(ByteArray* out) {
    if (head_ == 0) {
      std::swap(*out, block_);
      out->resize(tail_);
      // What we got back is the caller's old block: its size is our free space.
      block_.resize(block_.capacity());
    } else {
      out->assign(data(), data() + size());
    }
    Clear();
  }

 private:
  ByteArray block_;  // size() is the usable space
  size_t head_ = 0;
  size_t tail_ = 0;
};

}  // namespace quor::transport
