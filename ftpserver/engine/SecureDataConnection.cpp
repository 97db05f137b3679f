#include "ftpserver/engine/SecureDataConnection.h"

#include <algorithm>
#include <cerrno>

#include "common/ErrorConstants.h"
#include "ftpserver/engine/EngineEvents.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/Replies.h"
#include "ftpserver/engine/Reply.h"
#include "ftpserver/engine/SessionRecord.h"
#include "ftpserver/engine/TlsPolicy.h"
#include "ftpserver/engine/Transfers.h"
#include "platform/ClassTable.h"
#include "platform/MessageLoop.h"

namespace quor::ftp {
namespace {

// Each block is the send buffer less 30 bytes. A large buffer lets a loopback or LAN
// transfer run at memory speed; the kernel doubles it, so the socket takes about two
// blocks before the transport has to hold any.
constexpr int32_t kDataSendBufferSize = 256 * 1024;
// Unread input a data connection may hold: enough for several reads per wake-up.
constexpr size_t kDataInputLimit = 1024 * 1024;
// An upload's reads: what a loopback or LAN sender has delivered between two wake-ups, in
// one read.
constexpr size_t kDataReadChunk = 256 * 1024;
// Blocks one notification may send while the socket keeps taking them at once; then the
// rest waits for a posted turn, so a fast reader cannot keep other sessions waiting.
constexpr int kBlocksPerTurn = 16;

// The watchdog looks this often: a tenth of the shorter limit, within these bounds.
constexpr uint32_t kMinWatchdogPeriodMs = 5;
constexpr uint32_t kMaxWatchdogPeriodMs = 1000;

// Storage exhausted: the file system, a quota, or the file-size limit of the process
// (RLIMIT_FSIZE, which an operator sets to cap what one upload may take).
bool IsStorageFull(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

const FixedReply& FinalReply(TransferOutcome outcome) {
  switch (outcome) {
    case TransferOutcome::kComplete:
      return kTransferComplete;
    case TransferOutcome::kAborted:
      // The transfer's own end was the 426 that ABOR answered; this acknowledges the ABOR.
      return kAborOk;
    case TransferOutcome::kNoConnection:
      return kCannotOpenDataConnection;
    case TransferOutcome::kBroken:
      return kConnectionClosedAborted;
    case TransferOutcome::kLocalError:
      return kLocalError;
    case TransferOutcome::kNoSpace:
      return kNoSpace;
    case TransferOutcome::kNotResumed:
      return kDataSessionNotResumed;
    case TransferOutcome::kOverAllowance:
      return kStorageExceeded;
  }
  return kLocalError;
}

// Where the next search of a passive port range starts: each search starts past the port
// the last one took, so sessions do not all probe the same busy ports first.
thread_local uint32_t nextRangeOffset = 0;

// A free port from first to last for listener, each tried at most once: the search is
// bounded by the range, and a range that is all taken fails at once (ptAddressInUse).
HResult ListenInRange(PlainListener& listener, const std::string& address, int32_t first,
                      int32_t last) {
  const uint32_t count = static_cast<uint32_t>(last - first) + 1;
  for (uint32_t tried = 0; tried < count; ++tried) {
    const uint32_t offset = (nextRangeOffset + tried) % count;
    HResult hr = listener.Listen(first + static_cast<int32_t>(offset), address, 0);
    if (Succeeded(hr)) {
      nextRangeOffset = offset + 1;
      return hr;
    }
    if ((hr & 0xFFFF) != (ptAddressInUse & 0xFFFF)) return hr;
  }
  return ErrorResult(ptAddressInUse);
}

}  // namespace

SecureDataConnection::SecureDataConnection() {
  TcpConnection = CreateInstance<SecureTcp>(kSecureTcpProgId);
  if (!TcpConnection) return;
  TcpConnection->SetEvents(this);
  TcpConnection->SetTimeout(0);
  // We take the server's part of a TLS negotiation whichever side connects: the client
  // already authenticated us on its control connection, and checks the same identity here.
  TcpConnection->SetClient(false);
  // An uploading client never reads from its data connection: a session ticket there
  // would stay unread and turn its close into a reset that loses the upload's tail.
  TcpConnection->SetSessionTickets(false);
  // Uploads come in writes the client may hold for our acknowledgement (Nagle's
  // algorithm); a delayed one would cost each small upload about 40 ms.
  TcpConnection->SetQuickAck(true);
  TcpConnection->SetSendBufferSize(kDataSendBufferSize);
  TcpConnection->SetInputLimit(kDataInputLimit);
  TcpConnection->SetReadChunk(kDataReadChunk);
}

SecureDataConnection::~SecureDataConnection() {
  StopWatchdog();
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
                                            const std::string& allowedPeer, int32_t firstPort,
                                            int32_t lastPort) {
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
  if (firstPort <= 0 || lastPort < firstPort) return PassiveListener->Listen(0, address, 0);
  return ListenInRange(*PassiveListener, address, firstPort, lastPort);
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

void SecureDataConnection::RequireSessionOf(const SecureTcp& control) {
  reuseRequired_ = true;
  controlIssued_ = control.IssuedSessionStamp();
  controlResumed_ = control.ResumedSessionStamp();
}

bool SecureDataConnection::BelongsToSession() const {
  if (TcpConnection->Protocol() == secureNone) return true;
  return ResumesControlSession(reuseRequired_, TcpConnection->ResumedSessionStamp(),
                               controlIssued_, controlResumed_);
}

void SecureDataConnection::Refuse() {
  // Reset, not closed: no close_notify, no byte of the file, and whatever the peer sent
  // (an upload's first bytes) is dropped with the socket.
  refused_ = true;
  NoteFailure(TransferOutcome::kNotResumed);
  TcpConnection->Abort();
}

HResult SecureDataConnection::ConnectActive(const std::string& host, int32_t port,
                                            int32_t startingCommand) {
  StartingCommand = startingCommand;
  TcpConnection->SetTimeout(0);
  TcpConnection->SetClient(false);
  return TcpConnection->Connect(host, port, "", 0);
}

void SecureDataConnection::CloseDataConnection() {
  StopWatchdog();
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
  if (!ServerObject || !OwnerRecord || completionPosted_) return;
  completionPosted_ = true;
  ServerObject->PostToServer(
      [self = Ref<SecureDataConnection>(this), record = Ref<SessionRecord>(OwnerRecord)] {
        FinishTransfer(*self);
      });
}

void SecureDataConnection::CatchUp() {
  if (!TcpConnection) return;
  // Connected before the command: the upload's file is emptied now, and still when the
  // client has already closed again (an empty upload).
  if (connected_ && !Outbound && DataStream && Failed(DataStream->ApplyPendingTruncate())) {
    NoteFileFailure();
    TcpConnection->Abort();
  }
  if (Outbound) {
    SendNextBlock();
  } else {
    ReceiveInto();
  }
  if (accepted_ && TcpConnection->State() == tcpClosed) FinishReceiving();
}

void SecureDataConnection::StartWatchdog(uint32_t dataTimeoutMs, uint32_t stallTimeoutMs) {
  StopWatchdog();
  dataTimeoutMs_ = std::max<uint32_t>(dataTimeoutMs, 1);
  stallTimeoutMs_ = std::max<uint32_t>(stallTimeoutMs, 1);
  startedAt_ = lastProgress_ = TickCount();
  const uint32_t period = std::clamp<uint32_t>(std::min(dataTimeoutMs_, stallTimeoutMs_) / 10,
                                               kMinWatchdogPeriodMs, kMaxWatchdogPeriodMs);
  // Stopped by CloseDataConnection and the destructor, so it never outlives this object.
  watchdog_ = MessageLoop::Current().StartTimer(period, [this] { CheckWatchdog(); });
}

void SecureDataConnection::StopWatchdog() {
  if (watchdog_) MessageLoop::Current().StopTimer(watchdog_);
  watchdog_ = 0;
  if (rateTimer_) MessageLoop::Current().StopTimer(rateTimer_);
  rateTimer_ = 0;
}

void SecureDataConnection::LimitRate(int64_t bytesPerSecond) {
  if (bytesPerSecond > 0) rate_.emplace(bytesPerSecond, TickCount());
}

bool SecureDataConnection::WaitForRate() {
  if (!rate_) return false;
  const uint64_t now = TickCount();
  if (rate_->Available(now) > 0) return false;
  if (rateTimer_) return true;  // a resumption is due already
  // A shaped transfer is waiting, not stalled.
  lastProgress_ = now;
  rateTimer_ = MessageLoop::Current().StartTimer(std::max<uint32_t>(rate_->WaitMs(now), 1), [this] {
    Ref<SecureDataConnection> hold(this);
    MessageLoop::Current().StopTimer(rateTimer_);
    rateTimer_ = 0;
    lastProgress_ = TickCount();
    if (Outbound) {
      SendNextBlock();
    } else {
      ReceiveInto();
      if (TcpConnection && TcpConnection->State() == tcpClosed) FinishReceiving();
    }
  });
  return true;
}

void SecureDataConnection::FinishReceiving() {
  // Input held back by the rate is still to be written: taken as the rate allows, and
  // once it must wait, its timer comes back here. Nothing received is ever left behind.
  if (!Outbound && TcpConnection && DataStream && !refused_ && !completionPosted_) {
    while (TcpConnection->PendingInput() > 0 && TcpConnection->State() == tcpClosed) {
      if (WaitForRate()) return;
      const size_t before = TcpConnection->PendingInput();
      ReceiveInto();
      if (TcpConnection && TcpConnection->PendingInput() == before) break;  // nothing taken: the write failed
    }
  }
  if (ServerObject) PostCompletion();
}

void SecureDataConnection::CheckWatchdog() {
  Ref<SecureDataConnection> hold(this);
  if (!ServerObject || !OwnerRecord) return StopWatchdog();
  if (completionPosted_) return;
  const uint64_t now = TickCount();
  if (!connected_) {
    if (now - startedAt_ >= dataTimeoutMs_) EndTransfer(TransferOutcome::kNoConnection);
  } else if (now - lastProgress_ >= stallTimeoutMs_) {
    EndTransfer(TransferOutcome::kBroken);
  }
}

void SecureDataConnection::EndTransfer(TransferOutcome outcome) {
  Ref<SecureDataConnection> hold(this);
  NoteFailure(outcome);
  CloseDataConnection();
  // A passive transfer whose client never connected has no connection to report closed.
  PostCompletion();
}

void SecureDataConnection::NoteFailure(TransferOutcome outcome) {
  // A transfer that has already ended keeps the outcome it ended with.
  if (completionPosted_) return;
  if (failure_ == TransferOutcome::kComplete) failure_ = outcome;
}

void SecureDataConnection::NoteFileFailure() {
  const int error = DataStream ? DataStream->LastErrorNumber() : 0;
  NoteFailure(IsStorageFull(error) ? TransferOutcome::kNoSpace : TransferOutcome::kLocalError);
}

TransferOutcome SecureDataConnection::SettleOutcome() {
  TransferOutcome outcome = failure_;
  if (outcome == TransferOutcome::kComplete) {
    if (!connected_) {
      outcome = TransferOutcome::kNoConnection;
    } else if (broken_ || (Outbound && !reachedEnd_)) {
      outcome = TransferOutcome::kBroken;
    }
  }
  // An upload is done only when its file also closed cleanly (a file system may report a
  // failed write only then). Streams without a name (the host's memory streams) are left
  // open for a host that reads them in the end event.
  if (!Outbound && DataStream && !DataStream->FileName().empty() &&
      Failed(DataStream->Close()) && outcome == TransferOutcome::kComplete) {
    outcome = IsStorageFull(DataStream->LastErrorNumber()) ? TransferOutcome::kNoSpace
                                                           : TransferOutcome::kLocalError;
  }
  return outcome;
}

void SecureDataConnection::BecameConnected() {
  connected_ = true;
  lastProgress_ = TickCount();
  // Only now may the upload empty the file it replaces: had the connection never come up,
  // the old content would have been lost for nothing.
  if (DataStream && !Outbound && Failed(DataStream->ApplyPendingTruncate())) {
    NoteFileFailure();
    TcpConnection->Abort();
  }
}

void SecureDataConnection::SendNextBlock() {
  for (int blocks = 0; blocks < kBlocksPerTurn; ++blocks) {
    if (!Outbound || !TcpConnection || TcpConnection->State() != tcpConnected || !DataStream) {
      return;
    }
    // Bytes still buffered: the drain notification brings us back.
    if (TcpConnection->PendingOutput() > 0) return;
    if (DataStream->Position() >= DataStream->Size()) {
      reachedEnd_ = true;
      TcpConnection->Close();
      return;
    }
    if (WaitForRate()) return;
    int64_t blockSize = std::max<int32_t>(TcpConnection->SendBufferSize() - 30, 1);
    if (rate_) blockSize = std::min(blockSize, rate_->Available(TickCount()));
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
          reachedEnd_ = true;  // the file shrank: the client gets what there was
          TcpConnection->Close();
          return;
        }
        lastProgress_ = TickCount();
        if (rate_) rate_->Take(static_cast<int64_t>(sent));
        DataStream->SetPosition(position + static_cast<int64_t>(sent));
        continue;
      }
      if (hr != kNotImplemented) return;  // "can send more", or the close, will follow
    }
    if (Failed(DataStream->Read(&block_, blockSize))) {
      // Cut off, not closed gracefully: a graceful end would pass the partial file off as
      // the whole one.
      NoteFileFailure();
      TcpConnection->Abort();
      return;
    }
    if (block_.empty()) {
      reachedEnd_ = true;  // the file shrank: the client gets what there was
      TcpConnection->Close();
      return;
    }
    lastProgress_ = TickCount();
    if (rate_) rate_->Take(static_cast<int64_t>(block_.size()));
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
  if (!TcpConnection || !DataStream || refused_) return;  // before the transfer: left with the transport
  // Out of rate, the bytes stay with the transport, whose full input stops its reading:
  // the client is slowed by TCP itself. After the client's close what is left still goes
  // at the rate; the completion waits for it (FinishReceiving).
  if (!Outbound && WaitForRate()) return;
  if (rate_ && !Outbound) {
    TcpConnection->Receive(&received_, static_cast<size_t>(rate_->Available(TickCount())));
  } else {
    TcpConnection->Receive(&received_);
  }
  // Bytes a client sends against a download are not ours to store: the stream is the
  // file being sent.
  if (Outbound || received_.empty()) return;
  lastProgress_ = TickCount();
  if (rate_) rate_->Take(static_cast<int64_t>(received_.size()));
  if (uploadAllowance_ >= 0 && uploaded_ + static_cast<int64_t>(received_.size()) > uploadAllowance_) {
    // What fits the allowance is kept; the rest is refused with the upload.
    const size_t fits = static_cast<size_t>(uploadAllowance_ - uploaded_);
    if (fits > 0 && Succeeded(DataStream->Write(received_.data(), fits))) uploaded_ += static_cast<int64_t>(fits);
    NoteFailure(TransferOutcome::kOverAllowance);
    TcpConnection->Abort();
    return;
  }
  uploaded_ += static_cast<int64_t>(received_.size());
  if (Failed(DataStream->Write(received_.data(), received_.size()))) {
    // A disk that is full or gone: stop taking bytes we cannot keep, so the client sees
    // its upload fail instead of finishing into nothing. What was written stays, for a
    // resumed upload.
    NoteFileFailure();
    TcpConnection->Abort();
  }
}

void SecureDataConnection::OnStateChanged(SecureTcp& connection) {
  switch (connection.State()) {
    case tcpConnected:
      if (!BelongsToSession()) return Refuse();
      BecameConnected();
      if (Outbound) SendNextBlock();
      break;
    case tcpClosed:
      ReceiveInto();  // what arrived with the peer's close
      FinishReceiving();
      break;
    default:
      break;
  }
}

void SecureDataConnection::OnError(SecureTcp&, int32_t, const std::string&) {
  // A reset, a peer gone mid-transfer or a failed negotiation: the closed state that
  // follows ends a broken transfer, not a complete one.
  broken_ = true;
}

void SecureDataConnection::OnDataArrived(SecureTcp&) { ReceiveInto(); }

void SecureDataConnection::OnCanSendMore(SecureTcp&) {
  lastProgress_ = TickCount();  // the peer has taken what was buffered
  SendNextBlock();
}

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
  const TransferOutcome outcome = data.SettleOutcome();
  // Completed: the transfer has ended (a refused one never started); DataSuccess: it
  // moved every byte. The status is the final reply's, for a host that looks.
  response.SetDataSuccess(outcome == TransferOutcome::kComplete);
  response.SetStatus(FinalReply(outcome).status);
  if (outcome == TransferOutcome::kNoConnection && !data.Outbound && data.DataStream) {
    data.DataStream->DiscardIfCreatedEmpty();
  }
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
  record->Mode = DataMode::kNone;
  record->PortHost.clear();
  record->PortNumber = 0;
  record->RestartOffset = 0;

  if (control) {
    if (after != before) {
      SendText(*control, after);
    } else {
      SendReply(*control, ReplyLine(FinalReply(outcome)));
    }
  }
}

}  // namespace quor::ftp
