/*
 * Runs RETR for one message and sorts its failures by cause. A FileSink passes the body to the
 * writer, counts it and enforces the bound; the session reports how the transfer ended.
 * RetrieveIntoSpool does the same after opening a spool.
 */
#include "hosts/quorpop/MessageRetrieval.h"

#include <algorithm>
#include <limits>

#include "hosts/quorpop/BodyLimit.h"
#include "hosts/quorpop/FileSink.h"

namespace quorpop {
namespace {

// The display takes 32-bit numbers: 3221225472 bytes show as 2147483647. Only the upper end is
// limited.
int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Sets *bytes on success only. A failed call may have written part of the body, which the caller
// must discard.
Failure RetrieveMessage(PopSession& session, MessageWriter& writer, const Wanted& message,
                        ProgressDisplay& progress, int64_t* bytes) {
  FileSink sink(writer, BodyLimit(message.size));
  sink.onBytes = [&](int64_t count) { progress.Bytes(Clamp32(count), Clamp32(message.size)); };
  const std::string number = std::to_string(message.number);
  if (Failure f = session.Receive("RETR " + number, sink, false, "fetching message " + number)) {
    // The sink's own reasons come first, since the session's failure would describe just the
    // broken transfer: oversize, then a local write error, then the session's account.
    if (sink.Oversize()) {
      return {kExitServer, "message " + number + " is larger than the server announced (more than " +
                               std::to_string(sink.Limit()) + " bytes; LIST said " +
                               std::to_string(message.size) +
                               "): not saved, left on the server; the connection was aborted, so "
                               "this run's deletions are not committed"};
    }
    if (!sink.LocalError().empty()) return {kExitLocal, sink.LocalError()};
    return f;
  }
  *bytes = sink.Bytes();
  return {};
}

Failure RetrieveIntoSpool(PopSession& session, Spool& spool, const Wanted& message,
                          ProgressDisplay& progress, int64_t* bytes) {
  std::string error;
  if (!spool.Open(&error)) return {kExitLocal, error};
  return RetrieveMessage(session, spool, message, progress, bytes);
}

}  // namespace quorpop
