/*
 * Filters a reply byte by byte with state that carries over between Deliver calls, so a header or
 * body line may be split across chunks.
 */
#include "hosts/quorpop/PreviewSink.h"

#include "common/ErrorConstants.h"

namespace quorpop {

using namespace quor;

bool PreviewSink::Wanted(uint8_t b) {
  if (!inHeaders_) {
    if (bodyLines_ >= lines_) return false;
    if (b == '\n') ++bodyLines_;
    return true;
  }
  if (b == '\n') {
    if (lineEmpty_) inHeaders_ = false;  // the empty line that ends the headers
    lineEmpty_ = true;
  } else if (b != '\r') {
    lineEmpty_ = false;
  }
  return true;
}

HResult PreviewSink::Deliver(std::span<const uint8_t> bytes) {
  bytes_ += static_cast<int64_t>(bytes.size());
  // The chunk that crosses the limit is dropped whole, before any of it is kept.
  if (bytes_ > limit_) {
    oversize_ = true;
    return ErrorResult(ptNoBufferSpace);
  }
  for (uint8_t b : bytes) {
    if (Wanted(b)) kept_ += static_cast<char>(b);
  }
  return kOk;
}

}  // namespace quorpop
