// The messages a fetch retrieves, taken in batches. When the server pipelines (RFC 2449),
// the RETR of every message of a batch goes out before the first body is read, so the
// server streams the batch without waiting for a command between messages. Between
// batches nothing is owed on the connection: the caller makes what it saved durable and
// deletes it on the server. Single thread.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "hosts/quorpop/MessageRetrieval.h"
#include "hosts/quorpop/PopSession.h"

namespace quorpop {

class RetrievalBatches {
 public:
  // As many as the control lets a host have owed.
  static constexpr size_t kBatch = quor::SecurePop::kMaxCommandsAhead;

  RetrievalBatches(PopSession& session, std::vector<Wanted> messages)
      : session_(session), messages_(std::move(messages)) {}

  // The next batch, its RETRs sent when the server pipelines; empty at the end.
  Failure Next(std::span<const Wanted>* batch);

 private:
  PopSession& session_;
  std::vector<Wanted> messages_;
  size_t next_ = 0;
};

}  // namespace quorpop
