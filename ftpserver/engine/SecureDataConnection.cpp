#include "ftpserver/engine/SecureDataConnection.h"

#include <algorithm>

#include "common/ErrorConstants.h"
#include "ftpserver/control/SecureFtpServerEvents.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/Reply.h"
#include "ftpserver/engine/SessionRecord.h"
#include "ftpserver/engine/Transfers.h"
#include "platform/ClassTable.h"

namespace quor::ftp {
namespace {

// Each block is the send buffer less 30 bytes. A large buffer lets a loopback or LAN
// transfer run at memory speed; the kernel doubles it, so the socket takes about two
// blocks before the transport has to hold any.
constexpr int32_t kDataSendBufferSize = 256 * 1024;
// Unread input a data connection may hold: enough for several reads per wake-up.
constexpr size_t kDataInputLimit = 1024 * 1024;
// Blocks one notification may send while the socket keeps taking them at once; then the
// rest waits for a posted turn, so a fast reader cannot keep other sessions waiting.
constexpr int kBlocksPerTurn = 16;

}  // namespace

SecureDataConnection::SecureDataConnection() {
  TcpConnection = CreateInstance<SecureTcp>(kSecureTcpProgId);
  if (!TcpConnection) return;
  TcpConnection->SetEvents(this);
  TcpConnection->SetTimeout(0);
  // We take the server's part of a TLS negotiation whichever side connects: the client
  // already authenticated us on its control connection, and checks the same identity here.
  TcpConnection->SetClient(false);
  TcpConnection->SetSendBufferSize(kDataSendBufferSize);
  TcpConnection->SetInputLimit(kDataInputLimit);
}

SecureDataConnection::~SecureDataConnection() {
  if (PassiveListener) {
    PassiveListener->SetOnConnectionRequest(nullptr);
    PassiveListener->Stop();
  }
  if (TcpConnection) {
    TcpConnection->SetEvents(nullptr);
    TcpConnection->Abort();
  }
}

HResult SecureDataConnection::ListenPassive(const std::string& address,
                                            const std::string& allowedPeer) {
  if (PassiveListener) {
    PassiveListener->SetOnConnectionRequest(nullptr);
    PassiveListener->Stop();
  }
  PassiveListener = CreateInstance<PlainListener>(kPlainListenerProgId);
  if (!PassiveListener || !TcpConnection) return ErrorResult(ptNotConnected);
  allowedPeer_ = allowedPeer;
  accepted_ = false;
  PassiveListener->SetOnConnectionRequest([this](PlainListener& l) { OnConnectionRequest(l); });
  TcpConnection->SetTimeout(0);
  return PassiveListener->Listen(0, address, 0);
}

void SecureDataConnection::OnConnectionRequest(PlainListener& listener) {
  // Only the client that asked for this port may use it. Anyone else who finds it (a port
  // scan, or a third party racing the client to the announced port) could otherwise read
  // the file or write into it. Their connection is closed and we keep waiting.
  if (listener.AcceptedRemoteAddress() != allowedPeer_) return;
  int fd = listener.AcceptedSocket();
  listener.Stop();
  accepted_ = true;
  // A protected connection starts its negotiation here, at once: clients begin TLS as
  // soon as they have connected, before they send the transfer command.
  TcpConnection->AdoptSocket(fd);
}

HResult SecureDataConnection::ConnectActive(const std::string& host, int32_t port,
                                            int32_t startingCommand) {
  StartingCommand = startingCommand;
  TcpConnection->SetTimeout(0);
  TcpConnection->SetClient(false);
  return TcpConnection->Connect(host, port, "", 0);
}

void SecureDataConnection::CloseDataConnection() {
  if (PassiveListener) {
    PassiveListener->SetOnConnectionRequest(nullptr);
    PassiveListener->Stop();
  }
  if (!TcpConnection) return;
  // Abort, not a graceful close: whatever is still buffered belongs to a transfer that is
  // being cut short or has already ended. The closed state is reported from inside Abort,
  // while we still listen, so a running transfer posts its completion.
  TcpConnection->Abort();
  TcpConnection->SetEvents(nullptr);
}

void SecureDataConnection::PostCompletion() {
  if (!ServerObject || !OwnerRecord || OwnerRecord->CompletionPending) return;
  OwnerRecord->CompletionPending = true;
  ServerObject->PostToServer(
      [self = Ref<SecureDataConnection>(this)] { FinishTransfer(*self); });
}

void SecureDataConnection::CatchUp() {
  if (!TcpConnection) return;
  if (Outbound) {
    SendNextBlock();
  } else {
    ReceiveInto();
  }
  if (accepted_ && TcpConnection->State() == tcpClosed) PostCompletion();
}

void SecureDataConnection::SendNextBlock() {
  for (int blocks = 0; blocks < kBlocksPerTurn; ++blocks) {
    if (!Outbound || !TcpConnection || TcpConnection->State() != tcpConnected || !DataStream) {
      return;
    }
    // Bytes still buffered: the drain notification brings us back.
    if (TcpConnection->PendingOutput() > 0) return;
    if (DataStream->Position() >= DataStream->Size()) {
      TcpConnection->Close();
      return;
    }
    const int64_t blockSize = std::max<int32_t>(TcpConnection->SendBufferSize() - 30, 1);
    if (DataStream->fd() >= 0) {
      // In the clear the kernel moves the block from the page cache itself: no copy
      // through our memory, which is most of a download's cost.
      const int64_t position = DataStream->Position();
      const size_t count =
          static_cast<size_t>(std::min<int64_t>(blockSize, DataStream->Size() - position));
      size_t sent = 0;
      HResult hr = TcpConnection->SendFile(DataStream->fd(), position, count, &sent);
      if (hr == kOk) {
        if (sent == 0) {
          TcpConnection->Close();  // the file shrank: the client gets what there was
          return;
        }
        DataStream->SetPosition(position + static_cast<int64_t>(sent));
        continue;
      }
      if (hr != kNotImplemented) return;  // "can send more", or the close, will follow
    }
    if (Failed(DataStream->Read(&block_, blockSize)) || block_.empty()) {
      // The file shrank or cannot be read: the client gets what there was.
      TcpConnection->Close();
      return;
    }
    TcpConnection->Send(block_.data(), block_.size());
  }
  if (continuationPosted_ || !ServerObject) return;
  continuationPosted_ = true;
  ServerObject->PostToServer([self = Ref<SecureDataConnection>(this)] {
    self->continuationPosted_ = false;
    self->SendNextBlock();
  });
}

void SecureDataConnection::ReceiveInto() {
  if (!TcpConnection || !DataStream) return;  // before the transfer: left with the transport
  TcpConnection->Receive(&received_);
  // Bytes a client sends against a download are not ours to store: the stream is the
  // file being sent.
  if (Outbound || received_.empty()) return;
  if (Failed(DataStream->Write(received_.data(), received_.size()))) {
    // A disk that is full or gone: stop taking bytes we cannot keep, so the client sees
    // its upload fail instead of finishing into nothing.
    TcpConnection->Abort();
  }
}

void SecureDataConnection::OnStateChanged(SecureTcp& connection) {
  switch (connection.State()) {
    case tcpConnected:
      if (Outbound) SendNextBlock();
      break;
    case tcpClosed:
      ReceiveInto();  // what arrived with the peer's close
      if (ServerObject) PostCompletion();
      break;
    default:
      break;
  }
}

void SecureDataConnection::OnDataArrived(SecureTcp&) { ReceiveInto(); }

void SecureDataConnection::OnCanSendMore(SecureTcp&) { SendNextBlock(); }

void SecureDataConnection::OnAuthenticate(SecureTcp&, Certificate* remote,
                                          bool trustedRoot, bool validDate, bool validSignature,
                                          int16_t& valid) {
  // Only while a transfer runs is there a server to ask; the transport's own verdict
  // stands otherwise. The host knows its sessions by their control connections, so that
  // is the connection it is shown.
  if (!ServerObject || !ControlConnection) return;
  Variant validValue = Variant::Bool16Value(valid);
  ServerObject->RaiseEvent(evAuthenticate,
                     {Variant(ControlConnection), Variant(Ref<Certificate>(remote)),
                      Variant::Bool16Value(trustedRoot ? -1 : 0),
                      Variant::Bool16Value(validDate ? -1 : 0),
                      Variant::Bool16Value(validSignature ? -1 : 0), Variant::ByRef(&validValue)});
  valid = validValue.ToBool().value_or(false) ? -1 : 0;
}

void FinishTransfer(SecureDataConnection& data) {
  SessionRecord* record = data.OwnerRecord;
  if (!record) return;
  Ref<SecureTcp> control = data.ControlConnection;
  FtpResponse& response = *record->Response;
  const std::string before = response.StatusText();
  response.SetDataSuccess(true);
  record->Request->SetCompleted(true);
  FireEndEvent(*record, data.StartingCommand);
  const std::string after = response.StatusText();

  record->Session->SetTransferBusy(false);
  record->TransferActive = false;
  data.ServerObject = nullptr;
  data.ControlConnection = nullptr;
  data.OwnerRecord = nullptr;
  data.CloseDataConnection();
  // The file's lock goes with the stream; let it go before the client hears 226 and, say,
  // deletes the file it just uploaded.
  data.DataStream = nullptr;
  Ref<SecureDataConnection> keep = std::move(record->DataConnection);
  record->ActiveMode = false;
  record->PassiveMode = false;
  record->PortHost.clear();
  record->PortNumber = 0;
  record->RestartOffset = 0;

  if (control) {
    if (after != before) {
      SendText(*control, after);
    } else {
      SendReply(*control, "226 Transfer complete.\r\n");
    }
  }
  record->CompletionPending = false;
  if (record->DestroyPending) DestroyDeferredRecord(record);
}

}  // namespace quor::ftp
