// Receives one message body from SecurePop::FetchBody into a MessageWriter, with a bound.
//
// Bounded: past `limit` bytes (BodyLimit of the announced size) Deliver fails at once and
// Oversize() says so; the rest of the body is then unread, so the caller must abort the
// connection. A local failure (a full disk) does not stop the reading: the rest of the body
// is read and dropped, still within the bound, so that the session stays usable and its
// QUIT commits the deletions of the messages saved before; Finish then fails and
// LocalError() has the system's reason. Finish ends the writing (MessageWriter::Sync).
// Called on the control's thread from inside FetchBody.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "hosts/quorpop/MessageWriter.h"
#include "popclient/ContentSink.h"

namespace quorpop {

class FileSink final : public quor::pop::ContentSink {
 public:
  FileSink(MessageWriter& file, int64_t limit) : file_(file), limit_(limit) {}

  quor::HResult Deliver(std::span<const uint8_t> bytes) override;
  quor::HResult Finish() override;

  bool Oversize() const { return oversize_; }
  const std::string& LocalError() const { return localError_; }
  int64_t Bytes() const { return bytes_; }
  int64_t Limit() const { return limit_; }
  // Told the byte count after every run of content (for the progress display).
  std::function<void(int64_t bytes)> onBytes;

 private:
  MessageWriter& file_;
  int64_t limit_;
  int64_t bytes_ = 0;
  bool oversize_ = false;
  std::string localError_;
};

}  // namespace quorpop
