/*
 * Streams each message into a temporary Maildir file and holds it; a successful Save is not yet a
 * delivery, which comes when Commit moves and records the batch.
 */
#include "hosts/quorpop/MaildirDelivery.h"

#include <memory>

#include "hosts/quorpop/IncomingFile.h"

namespace quorpop {

Failure MaildirDelivery::Save(PopSession& session, const std::string& account, const Wanted& message,
                              ProgressDisplay& progress, int64_t* bytes) {
  auto file = std::make_unique<IncomingFile>();
  file->SetDeferred(true);
  std::string name, error;
  if (!maildir_.CreateTemporary(*file, account, message.uid, &name, &error)) return {kExitLocal, error};
  // An early return destroys the file before it is held, so Commit never sees a partial message.
  if (Failure f = RetrieveMessage(session, *file, message, progress, bytes)) return f;
  maildir_.Hold(std::move(file), name, account, message.uid);
  return {};
}

Failure MaildirDelivery::Commit() {
  std::string error;
  if (!maildir_.Commit(&error)) return {kExitLocal, error};
  return {};
}

}  // namespace quorpop
