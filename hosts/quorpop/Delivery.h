// Where a fetch of new messages puts them: a Maildir, an mbox, or a delivery program. Each
// keeps a state file of the messages this account has delivered (StateFile.h), which
// decides what is new and what the server may forget.
//
// Save retrieves one message and delivers it, Commit makes every message saved since the
// last Commit durable and recorded; only once Commit has returned no failure may the
// caller delete them on the server.
// A failure marked onlyThisMessage (a delivery program refused it) leaves the session in
// step: the message stays on the server and the run goes on. Single thread.
#pragma once

#include <cstdint>
#include <string>

#include "hosts/quorpop/AccountKey.h"
#include "hosts/quorpop/MessageRetrieval.h"
#include "hosts/quorpop/StateFile.h"

namespace quorpop {

class Delivery {
 public:
  virtual ~Delivery() = default;
  // Opens the destination and its state file; false with *error.
  virtual bool Open(std::string* error) = 0;
  // Whether this account delivered the message already; *error set when a record that
  // was found missing cannot be written.
  virtual bool Holds(const std::string& account, const std::string& uid, std::string* error) {
    error->clear();
    return State().Holds(MessageKey(account, uid));
  }
  virtual Failure Save(PopSession& session, const std::string& account, const Wanted& message,
                       ProgressDisplay& progress, int64_t* bytes) = 0;
  virtual Failure Commit() { return {}; }
  virtual StateFile& State() = 0;
};

}  // namespace quorpop
