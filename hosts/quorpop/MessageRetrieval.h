// Retrieving one message (RETR) into a MessageWriter, bounded by the size the server
// announced for it (BodyLimit.h), with the progress display fed as bytes arrive.
#pragma once

#include <cstdint>
#include <string>

#include "hosts/quorpop/MessageWriter.h"
#include "hosts/quorpop/PopSession.h"
#include "hosts/quorpop/ProgressDisplay.h"
#include "hosts/quorpop/Spool.h"

namespace quorpop {

struct Wanted {
  int32_t number = 0;
  std::string uid;
  int64_t size = 0;  // as LIST announced it
  int position = 0;  // 1, 2, ... among the messages the run set out to fetch
};

// A body past its bound is not saved and aborts the connection (what follows is no reply).
Failure RetrieveMessage(PopSession& session, MessageWriter& writer, const Wanted& message,
                        ProgressDisplay& progress, int64_t* bytes);
// The same into a new spool, for a delivery that needs the whole message first.
Failure RetrieveIntoSpool(PopSession& session, Spool& spool, const Wanted& message,
                          ProgressDisplay& progress, int64_t* bytes);

}  // namespace quorpop
