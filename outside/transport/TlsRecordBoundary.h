// Internal to the transport: whether the bytes of a TLS stream seen so far end between
// two records, so that a peer's end of the stream can be told apart from a cut-off one.
//
// Fed every byte that reaches the TLS engine from the socket, in order; it reads only the
// five-byte record headers (type, version, length) and skips the bodies. Plain value
// type; one per negotiation, no threading of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quor::transport {

class TlsRecordBoundary {
 public:
  void Feed(const uint8_t* data, size_t size) {
    while (size > 0) {
      if (bodyLeft_ > 0) {
        const size_t skip = size < bodyLeft_ ? size : bodyLeft_;
        bodyLeft_ -= skip;
        data += skip;
        size -= skip;
        continue;
      }
      header_[headerHave_++] = *data++;
      --size;
      if (headerHave_ == kHeaderSize) {
        bodyLeft_ = (size_t{header_[3]} << 8) | header_[4];
        headerHave_ = 0;
      }
    }
  }

  // No record is partly received.
  bool AtBoundary() const { return headerHave_ == 0 && bodyLeft_ == 0; }

  void Reset() { *this = TlsRecordBoundary{}; }

 private:
  static constexpr size_t kHeaderSize = 5;
  uint8_t header_[kHeaderSize] = {};
  size_t headerHave_ = 0;
  size_t bodyLeft_ = 0;
};

}  // namespace quor::transport
