#include "ftpserver/engine/SessionRecord.h"

#include "ftpserver/engine/SecureDataConnection.h"
#include "platform/MessageLoop.h"

namespace quor::ftp {

void ReleaseRecord(SessionRecord* record) {
  if (record->RefCount > 1) {
    --record->RefCount;
    return;
  }
  if (record->HeldReplyTimer) {
    MessageLoop::Current().StopTimer(record->HeldReplyTimer);
    record->HeldReplyTimer = 0;
  }
  if (!record->CompletionPending) {
    record->Session = nullptr;
    record->Request = nullptr;
    record->Response = nullptr;
    record->PendingUserName.reset();
    record->PortHost.clear();
    record->RenameFrom.reset();
    record->RenameSourceBelowRoot.clear();
    record->PortNumber = 0;
    if (Ref<SecureDataConnection> data = std::move(record->DataConnection)) {
      data->CloseDataConnection();
    }
    record->TransferActive = false;
  }
  if (record->CompletionPending) {
    record->DestroyPending = true;
    return;
  }
  delete record;
}

void DestroyDeferredRecord(SessionRecord* record) {
  record->CompletionPending = false;
  record->DestroyPending = false;
  record->RefCount = 1;
  ReleaseRecord(record);
}

}  // namespace quor::ftp
