// Keeps the reply of "TOP n LINES" in memory, and only what it may hold: the headers and
// LINES body lines. Lines past those are read and dropped (a server may send more than it
// was asked), and everything read counts against `limit` (BodyLimit of the message's
// announced size): past it Deliver fails and Oversize() says so, since a reply that long is
// no part of that message and may never end. Called from inside FetchBody.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "popclient/ContentSink.h"

namespace quorpop {

class PreviewSink final : public quor::pop::ContentSink {
 public:
  PreviewSink(int32_t lines, int64_t limit) : lines_(lines), limit_(limit) {}

  quor::HResult Deliver(std::span<const uint8_t> bytes) override;
  quor::HResult Finish() override { return quor::kOk; }

  const std::string& Kept() const { return kept_; }
  bool Oversize() const { return oversize_; }
  int64_t Bytes() const { return bytes_; }
  int64_t Limit() const { return limit_; }

 private:
  // Whether byte b is still part of the headers and the wanted lines.
  bool Wanted(uint8_t b);

  int32_t lines_;
  int64_t limit_;
  int64_t bytes_ = 0;
  bool oversize_ = false;
  bool inHeaders_ = true;
  bool lineEmpty_ = true;  // no byte but CR in the current line yet
  int64_t bodyLines_ = 0;
  std::string kept_;
};

}  // namespace quorpop
