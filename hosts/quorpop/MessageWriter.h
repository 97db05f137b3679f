// Where FileSink puts the bytes of one message: a file on its way into a directory
// (IncomingFile) or a spool that a delivery program or an mbox reads afterwards (Spool).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quorpop {

class MessageWriter {
 public:
  virtual ~MessageWriter() = default;
  virtual bool Write(std::span<const uint8_t> bytes, std::string* error) = 0;
  // The whole message has arrived.
  virtual bool Sync(std::string* error) = 0;
};

}  // namespace quorpop
