/*
 * Teardown of a session record, run by the server or by the last reference going; a repeated run
 * finds zeroed timers and empty references.
 */
#include "ftpserver/engine/SessionRecord.h"

#include <utility>

#include "ftpserver/engine/SecureDataConnection.h"
#include "platform/MessageLoop.h"

namespace quor::ftp {

SessionRecord::~SessionRecord() { Dispose(); }

void SessionRecord::Dispose() {
  if (HeldReplyTimer) {
    MessageLoop::Current().StopTimer(HeldReplyTimer);
    HeldReplyTimer = 0;
  }
  if (PassiveExpiryTimer) MessageLoop::Current().StopTimer(std::exchange(PassiveExpiryTimer, 0));
  Session = nullptr;
  Request = nullptr;
  Response = nullptr;
  PendingUserName.reset();
  PortHost.clear();
  RenameFrom.reset();
  RenameSourceBelowRoot.clear();
  PortNumber = 0;
  // The member is emptied before the close, so code reached from it finds no data connection here,
  // while the local reference keeps the object alive through CloseDataConnection.
  if (Ref<SecureDataConnection> data = std::move(DataConnection)) {
    // The transfer ends with the record: its closed state completes nothing.
    data->ServerObject = nullptr;
    data->OwnerRecord = nullptr;
    data->CloseDataConnection();
  }
  TransferActive = false;
}

}  // namespace quor::ftp
