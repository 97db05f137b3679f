// The content reader: finds the end of a multi-line POP3 body and undoes dot-stuffing,
// however the connection splits the bytes into chunks.
//
// The terminator CR LF "." CR LF is recognised only at the end of what has arrived (a
// server sends nothing after it). Bytes that may begin it are held back (TerminatorMatch)
// until the next chunk shows whether they are content. The status line's own CR LF counts
// as the start of the first line, so an empty body (".\r\n" right after the status line)
// ends at once and a first line sent as "..x" is unstuffed like any other (RFC 1939
// stuffs every line that begins with a dot). Content is bytes: bare CR, NUL and 8-bit
// bytes pass untouched, and lines may be of any length. Memory: one chunk at a time.
#pragma once

#include <cstdint>
#include <span>

#include "platform/Variant.h"
#include "popclient/ContentSink.h"

namespace quor::pop {

class ContentReader {
 public:
  // What one chunk contributes: held-back bytes released ahead of it, then the chunk's own
  // content, both unstuffed; complete when the terminator has arrived.
  struct Pieces {
    ByteArray released;
    ByteArray body;
    bool complete = false;
    // Followed: how many bytes at the chunk's end came after the terminator.
    size_t rest = 0;
  };

  // Starts a new body (before every RETR and TOP). Followed: the replies of commands sent
  // ahead come behind this body on the connection (pipelining), so the terminator is looked
  // for anywhere in a chunk, and what follows it is left for them (Pieces::rest).
  void Reset(bool followed = false);
  // Determines the content of the next chunk; BytesDelivered grows by the bytes returned.
  void Scan(std::span<const uint8_t> chunk, Pieces* out);

  int32_t TerminatorMatch() const { return terminatorMatch_; }
  int32_t UnstuffState() const { return unstuffState_; }
  int64_t BytesDelivered() const { return bytesDelivered_; }

 private:
  void Unstuff(std::span<const uint8_t> bytes, ByteArray* out);
  void HoldTail(std::span<const uint8_t>* chunk);

  int32_t terminatorMatch_ = 0;
  // How many of the held-back bytes are the status line's CR LF, which are no content.
  int32_t borrowed_ = 0;
  int32_t unstuffState_ = 0;
  int64_t bytesDelivered_ = 0;
  bool followed_ = false;
};

// Passes the pieces to the sink: released bytes, then the body, then Finish when complete.
// Empty runs are not delivered. The first failure status ends it.
HResult DeliverPieces(const ContentReader::Pieces& pieces, ContentSink& sink);

}  // namespace quor::pop
