// Internal to the transport: the one place where bytes cross a non-blocking stream socket.
//
// Every call retries EINTR itself and reports "would block" as an outcome, not an error, so
// its callers only decide what to do next. Sends never raise SIGPIPE at a peer that has
// gone: send uses MSG_NOSIGNAL, and sendfile (which has no such flag) runs with SIGPIPE
// blocked and a SIGPIPE it raised taken back. Plain functions: no state, any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace quor::transport {

struct IoResult {
  enum class Outcome {
    kMoved,       // bytes were moved (0 only from SendFileSome: the file ended)
    kWouldBlock,  // nothing now; wait until the socket is ready
    kEnded,       // receive: the peer's end of the stream
    kFailed,      // error holds errno
  };
  Outcome outcome;
  size_t bytes = 0;
  int error = 0;

  bool Moved() const { return outcome == Outcome::kMoved; }
};

// One recv of up to size bytes.
IoResult ReceiveSome(int fd, uint8_t* buffer, size_t size);

// Sends until all size bytes are taken or the socket is full or fails; bytes says how many
// were taken in every outcome (kMoved only when all were).
IoResult SendAll(int fd, const uint8_t* data, size_t size);

// One sendfile of up to count bytes of fileFd from *offset, which it advances. kMoved with
// bytes 0 means the file ended.
IoResult SendFileSome(int fd, int fileFd, off_t* offset, size_t count);

// Reads and drops what has arrived, up to limit bytes, so that closing the socket does not
// turn unread input into a reset.
void DiscardInput(int fd, size_t limit);

}  // namespace quor::transport
