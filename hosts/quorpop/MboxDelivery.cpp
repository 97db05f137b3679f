/*
 * Fetches a message whole into a spool, appends it to the mbox, then records it.
 */
#include "hosts/quorpop/MboxDelivery.h"

#include "hosts/quorpop/Spool.h"

namespace quorpop {

Failure MboxDelivery::Save(PopSession& session, const std::string& account, const Wanted& message,
                           ProgressDisplay& progress, int64_t* bytes) {
  Spool spool;
  if (Failure f = RetrieveIntoSpool(session, spool, message, progress, bytes)) return f;
  std::string error;
  if (!mbox_.Append(spool, &error)) return {kExitLocal, error};
  // Recorded last, so that a record never stands for a message the mbox lacks.
  if (!state_.Record(account, message.uid, &error)) return {kExitLocal, error};
  return {};
}

}  // namespace quorpop
