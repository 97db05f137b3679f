// Internal: bounds-checked little-endian reads over bytes the version reader took from a
// file. Every read states whether it fit; nothing here reads outside the view, whatever
// offsets and sizes a malformed file supplies (offsets are 64-bit, so sums cannot wrap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quor::probe {

class ByteView {
 public:
  ByteView() = default;
  explicit ByteView(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t size() const { return bytes_.size(); }
  const uint8_t* data() const { return bytes_.data(); }
  bool Contains(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  // The part [offset, offset + length), or nothing when it does not fit.
  std::optional<ByteView> Sub(uint64_t offset, uint64_t length) const {
    if (!Contains(offset, length)) return std::nullopt;
    return ByteView(bytes_.subspan(offset, length));
  }

  std::optional<uint8_t> U8(uint64_t offset) const {
    if (!Contains(offset, 1)) return std::nullopt;
    return bytes_[offset];
  }
  std::optional<uint16_t> U16(uint64_t offset) const {
    if (!Contains(offset, 2)) return std::nullopt;
    return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
  }
  std::optional<uint32_t> U32(uint64_t offset) const {
    if (!Contains(offset, 4)) return std::nullopt;
    return static_cast<uint32_t>(*U16(offset) | static_cast<uint32_t>(*U16(offset + 2)) << 16);
  }
  std::optional<uint64_t> U64(uint64_t offset) const {
    if (!Contains(offset, 8)) return std::nullopt;
    return *U32(offset) | static_cast<uint64_t>(*U32(offset + 4)) << 32;
  }

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace quor::probe
