// Where the content reader delivers the bytes of a message body.
//
// Deliver is called with every non-empty run of content bytes, in order; Finish once, after
// the last run, when the terminator has arrived. A body that ends any other way (a closed
// connection, Abort, an error) never reaches Finish, so a sink never takes a short body for
// a whole one. A failure status from either ends the operation with that status. Called on
// the control's thread, from inside a reading step.
#pragma once

#include <cstdint>
#include <span>

#include "platform/HResult.h"

namespace quor::pop {

class ContentSink {
 public:
  virtual HResult Deliver(std::span<const uint8_t> bytes) = 0;
  virtual HResult Finish() = 0;

 protected:
  ~ContentSink() = default;
};

}  // namespace quor::pop
