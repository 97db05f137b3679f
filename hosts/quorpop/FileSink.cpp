/*
 * Counts each run against the limit before writing it, so the run that crosses the limit is
 * counted but not written.
 */
#include "hosts/quorpop/FileSink.h"

#include "common/ErrorConstants.h"

namespace quorpop {

using namespace quor;

HResult FileSink::Deliver(std::span<const uint8_t> bytes) {
  bytes_ += static_cast<int64_t>(bytes.size());
  if (bytes_ > limit_) {
    oversize_ = true;
    return ErrorResult(ptNoBufferSpace);
  }
  if (localError_.empty()) (void)file_.Write(bytes, &localError_);
  if (onBytes) onBytes(bytes_);
  return kOk;
}

HResult FileSink::Finish() {
  // A sync after a failed write would hide the first reason.
  if (localError_.empty()) (void)file_.Sync(&localError_);
  return localError_.empty() ? kOk : ErrorResult(ptFile);
}

}  // namespace quorpop
