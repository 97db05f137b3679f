#include "hosts/quorpop/MaildirDelivery.h"

#include "hosts/quorpop/IncomingFile.h"

namespace quorpop {

Failure MaildirDelivery::Save(PopSession& session, const std::string& account, const Wanted& message,
                              ProgressDisplay& progress, int64_t* bytes) {
  IncomingFile file;
  std::string name, error;
  if (!maildir_.CreateTemporary(file, account, message.uid, &name, &error)) return {kExitLocal, error};
  if (Failure f = RetrieveMessage(session, file, message, progress, bytes)) return f;
  if (!maildir_.Deliver(file, name, account, message.uid, &error)) return {kExitLocal, error};
  return {};
}

}  // namespace quorpop
