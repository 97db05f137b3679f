/*
 * Hands out successive views into messages_, so a batch must not be used after this object is
 * gone.
 */
#include "hosts/quorpop/RetrievalBatches.h"

#include <algorithm>
#include <string>

namespace quorpop {

Failure RetrievalBatches::Next(std::span<const Wanted>* batch) {
  // Once next_ reaches the end this is 0: the batch is empty and nothing is sent.
  const size_t count = std::min(kBatch, messages_.size() - next_);
  *batch = std::span<const Wanted>(messages_).subspan(next_, count);
  next_ += count;
  if (!session_.Pipelines()) return {};
  for (const Wanted& message : *batch) {
    if (Failure f = session_.SendAhead("RETR " + std::to_string(message.number))) return f;
  }
  return {};
}

}  // namespace quorpop
