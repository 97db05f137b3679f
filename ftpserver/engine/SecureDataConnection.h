// A session's data connection: active (we connect to the address PORT named) or passive
// (the client connects to the port PASV opened), in the clear or protected; it moves the
// bytes of one transfer between its connection and a stream.
//
// Lifetime and threading: created by PORT or PASV and held by the session record's
// DataConnection; everything runs on the server's thread. The bytes move on the
// connection's notifications, a block at a time. When the connection reports closed during
// a transfer, the completion is only posted (EngineHost::PostToServer): FinishTransfer
// releases this very object and sends the final reply, which must not happen inside the
// notification of the connection being released. ServerObject, OwnerRecord and
// ControlConnection are set only while a transfer runs; the server clears ServerObject
// when the session ends first, so that a later close posts nothing.
//
// A transfer succeeds only when its connection came up, every byte went through (a
// download reached the stream's end and closed gracefully; an upload's peer closed without
// an error) and the file was written and closed without error; anything else is a failure
// with its own final reply (TransferOutcome). While a transfer runs, a watchdog ends it
// when the connection is not up within the server's data timeout or no byte moved within
// its stall timeout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ftpserver/engine/FtpModule.h"
#include "ftpserver/engine/TokenBucket.h"
#include "outside/transport/PlainListener.h"
#include "outside/transport/SecureTcp.h"
#include "outside/utility/QuorStream.h"
#include "platform/Dispatch.h"

namespace quor::ftp {

class EngineHost;
struct SessionRecord;

inline constexpr const char* kSecureDataConnectionProgId = "Quor.SecureDataConnection";

// How a transfer ended, in the order a cause is decided: the first failure recorded wins.
enum class TransferOutcome {
  kComplete,      // 226
  kAborted,       // the client's ABOR (426 was its reply; the final reply is 226)
  kNoConnection,  // 425: never connected or never negotiated
  kBroken,        // 426: reset, peer gone or stalled mid-transfer, download cut short
  kLocalError,    // 451: the file could not be read or written
  kNoSpace,       // 452: the file system or the file-size limit is full
  kNotResumed,    // 522: protected, but not a resumption of the control connection's session
  kOverAllowance, // 552: an upload reached the account's byte allowance (our own setting)
};

class SecureDataConnection : public DispatchObject, private ISecureTcpEvents {
 public:
  // Makes TcpConnection; an object whose TcpConnection could not be made is inert
  // (Usable() false).
  SecureDataConnection();
  ~SecureDataConnection() override;

  bool Usable() const { return static_cast<bool>(TcpConnection); }

  // Opens PassiveListener at address on a port of the system's choosing, or, when
  // firstPort is not 0, on a free port from firstPort to lastPort (ptAddressInUse when every
  // one is taken). Only a connection from allowedPeer (the control connection's peer) is
  // taken.
  HResult ListenPassive(const std::string& address, const std::string& allowedPeer,
                        int32_t firstPort = 0, int32_t lastPort = 0);
  // From now on a protected connection is taken only when its TLS session resumes one of
  // control's (TlsPolicy's ResumesControlSession); any other is cut off before a byte of
  // the transfer moves, and the transfer, running or still to come, ends with 522.
  void RequireSessionOf(const SecureTcp& control);
  // Connects TcpConnection to the client's PORT address; we still take the server's part
  // of a TLS negotiation.
  HResult ConnectActive(const std::string& host, int32_t port, int32_t startingCommand);
  // Stops the passive listener and ends the connection at once (buffered bytes dropped);
  // the closed state still reaches the transfer, so a running one completes.
  void CloseDataConnection();
  // Moves the next block from DataStream to TcpConnection (outbound transfers).
  void SendNextBlock();
  // Posts the completion of the running transfer unless one is already queued.
  void PostCompletion();
  // For a passive transfer whose client connected before the transfer command: takes what
  // already arrived, and completes at once when the client has already gone.
  void CatchUp();
  // Arms the watchdog of the transfer that starts now (limits in milliseconds).
  void StartWatchdog(uint32_t dataTimeoutMs, uint32_t stallTimeoutMs);
  // Settings of our own, from the user at the transfer's start: bytes per second this
  // connection may move (0: no limit), and for an upload the bytes it may write at most
  // (negative: no limit); past them the upload ends with 552, what fit kept.
  void LimitRate(int64_t bytesPerSecond);
  void LimitUpload(int64_t bytes) { uploadAllowance_ = bytes; }
  // Ends the running transfer at once with outcome as its cause (unless one was recorded).
  void EndTransfer(TransferOutcome outcome);
  // The outcome of the transfer whose connection has closed; closes the stream of an
  // upload, so a failing close counts too.
  TransferOutcome SettleOutcome();

  Ref<SecureTcp> TcpConnection;
  Ref<PlainListener> PassiveListener;
  bool Outbound = false;
  Ref<QuorStream> DataStream;
  // Not counted (the record holds this object): the record clears it when it goes first,
  // and a queued completion holds the record until it has run.
  SessionRecord* OwnerRecord = nullptr;
  Ref<SecureTcp> ControlConnection;
  // Not counted: the server outlives every transfer it runs (it clears this first).
  EngineHost* ServerObject = nullptr;
  int32_t StartingCommand = 0;

 private:
  ModuleObject liveObject_{FtpModule()};  // DllCanUnloadNow

  void OnStateChanged(SecureTcp& connection) override;
  void OnDataArrived(SecureTcp& connection) override;
  void OnCanSendMore(SecureTcp& connection) override;
  void OnAuthenticate(SecureTcp& connection, Certificate* remote, bool trustedRoot,
                      bool validDate, bool validSignature, int16_t& valid) override;
  void OnConnectionRequest(PlainListener& listener);
  void OnError(SecureTcp& connection, int32_t number, const std::string& description) override;
  void ReceiveInto();
  // Whether the negotiated connection may carry this session's transfer.
  bool BelongsToSession() const;
  void Refuse();
  // The connection is up: an upload's file is emptied now, not before.
  void BecameConnected();
  void NoteFailure(TransferOutcome outcome);
  void NoteFileFailure();
  void CheckWatchdog();
  void StopWatchdog();
  // Out of rate: true, with the transfer to go on once the bucket has refilled.
  bool WaitForRate();
  // The client has closed: the completion, once every byte received is written.
  void FinishReceiving();

  std::string allowedPeer_;
  // The control connection's session stamps, when its sessions must be resumed here.
  bool reuseRequired_ = false;
  std::string controlIssued_;
  std::string controlResumed_;
  bool refused_ = false;  // cut off by Refuse: nothing it sent is ours
  // Reused for every block, so a bulk transfer does not allocate per block.
  ByteArray block_;
  ByteArray received_;
  bool accepted_ = false;            // the passive listener handed a connection over
  bool continuationPosted_ = false;  // a SendNextBlock is queued to give others a turn
  bool connected_ = false;           // reached tcpConnected (after any negotiation)
  bool broken_ = false;              // the transport reported an error
  bool reachedEnd_ = false;          // a download handed over its last byte and closed
  bool completionPosted_ = false;    // FinishTransfer is queued
  TransferOutcome failure_ = TransferOutcome::kComplete;
  uint64_t watchdog_ = 0;
  std::optional<TokenBucket> rate_;
  uint64_t rateTimer_ = 0;
  int64_t uploadAllowance_ = -1;
  int64_t uploaded_ = 0;
  uint64_t startedAt_ = 0;
  uint64_t lastProgress_ = 0;
  uint32_t dataTimeoutMs_ = 0;
  uint32_t stallTimeoutMs_ = 0;
};

// Runs the completion of a transfer whose data connection has closed: the end event, the
// record back to "no data connection", and the final reply.
void FinishTransfer(SecureDataConnection& data);

}  // namespace quor::ftp
