#include "outside/transport/SecureTcp.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/ErrorConstants.h"
#include "outside/transport/ByteQueue.h"
#include "outside/transport/SessionStamp.h"
#include "outside/transport/SocketIo.h"
#include "outside/transport/SocketSupport.h"
#include "outside/transport/TlsEngine.h"
#include "outside/transport/TlsRecordBoundary.h"
#include "outside/transport/TlsSupport.h"

namespace quor {

using transport::ByteQueue;
using transport::ErrorFromErrno;
using transport::IoResult;
using transport::TlsEngine;
using transport::VerifyFindings;

namespace {

constexpr size_t kMinReadChunk = 16 * 1024;
// Reads per readiness report: enough for bulk transfers, few enough that one busy peer
// cannot keep the loop from the other connections.
constexpr int kReadsPerEvent = 4;
// Notifications produced by I/O are delivered in rounds; more than this in one go means a
// handler keeps producing work, and the rest is handed to the loop so others get their turn.
constexpr int kDeliverRounds = 64;
// Encrypted bytes taken from the socket in one read: several records at bulk sizes. The
// engine is given more only when it needs more, so this also bounds what it holds.
constexpr size_t kTlsReadChunk = 64 * 1024;
// Reads of encrypted bytes per step, for the others' sake; the socket stays readable.
constexpr int kTlsReadsPerStep = 16;
// Clear text encrypted at a time: no more is encrypted while the socket has not taken it.
constexpr size_t kTlsWriteChunk = 64 * 1024;
// What closing reads and drops, so that unread input does not turn our close into a reset.
constexpr size_t kDiscardAtClose = 256 * 1024;

HResult Fail(int32_t number) {
  return transport::Fail(number, kSecureTcpProgId);
}

bool IsAddressLiteral(const std::string& name) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

// The connection's machinery. I/O steps (IoStep and what it calls) only move bytes, change
// the phase and record notifications in a bit set; Deliver alone turns those into calls of
// the host. Keeping the two apart means no handler ever runs while TLS or a read is half
// done, so a handler may call anything, Close and Abort included. Every byte crosses the
// socket in SocketIo; TLS is a TlsEngine that never touches the socket.
class SecureTcp::Impl : public transport::TlsHooks {
 public:
  explicit Impl(SecureTcp& owner) : self_(owner), loop_(MessageLoop::Current()) {}
  ~Impl() override {
    ReleaseSocket();
    if (trace_) fclose(trace_);
  }

  // ---- TlsHooks: what a negotiation asks of the connection.
  VerifyFindings& Findings() override { return findings_; }
  const std::string& SessionStamp() const override { return stamp_; }

  int TlsClientCertificate(X509** cert, EVP_PKEY** key) override {
    if (!certificateAsked_) {
      // Suspend the handshake so the host can choose a certificate in the notification.
      certificateAsked_ = true;
      Notify(kCertificateRequested);
      return -1;
    }
    Certificate* mine = self_.certificate_.get();
    if (!mine || !mine->HasPrivateKey()) return 0;
    X509_up_ref(mine->x509());
    EVP_PKEY_up_ref(mine->key());
    *cert = mine->x509();
    *key = mine->key();
    return 1;
  }

  // ---- Opening.
  HResult Adopt(int fd) {
    if (self_.fd_ >= 0 || self_.state_ != tcpClosed) return Fail(ptConnected);
    if (fd < 0) return Fail(ptInvalidParam1);
    if (!transport::SetNonBlocking(fd)) return Fail(ErrorFromErrno(errno));
    quor::Ref<SecureTcp> hold(&self_);
    Open(fd, kInterestRead);
    transport::PeerEndpoint(fd, &peer_);
    transport::LocalEndpoint(fd, &local_);
    SetState(tcpConnecting);
    if (!StillIn(tcpConnecting)) return kOk;
    StartSession();
    Deliver();
    return kOk;
  }

  HResult Connect(const std::string& host, int32_t port, const std::string& localName,
                  int32_t localPort) {
    if (self_.fd_ >= 0 || self_.state_ != tcpClosed) return Fail(ptConnected);
    if (port <= 0 || port > 65535) return Fail(ptInvalidParam2);
    sockaddr_storage remote{};
    socklen_t remoteLength = 0;
    if (host.empty()) return Fail(ptInvalidParam1);
    if (int32_t number = transport::Resolve(host, port, false, &remote, &remoteLength)) {
      return Fail(number);
    }
    int s = socket(remote.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return Fail(ErrorFromErrno(errno));
    if (!localName.empty() || localPort != 0) {
      sockaddr_storage local{};
      socklen_t localLength = 0;
      int32_t number =
          transport::Resolve(localName, localPort, true, &local, &localLength, remote.ss_family);
      if (number == ptOk && local.ss_family != remote.ss_family) number = ptAddressNotAvailable;
      if (number == ptOk && bind(s, reinterpret_cast<sockaddr*>(&local), localLength) != 0) {
        number = ErrorFromErrno(errno);
      }
      if (number != ptOk) {
        close(s);
        return Fail(number == ptInvalidParam2 ? ptInvalidParam4 : number);
      }
    }
    quor::Ref<SecureTcp> hold(&self_);
    Open(s, kInterestWrite);  // buffer sizes must be set before TCP's own handshake
    if (connect(s, reinterpret_cast<sockaddr*>(&remote), remoteLength) != 0 &&
        errno != EINPROGRESS) {
      int32_t number = ErrorFromErrno(errno);
      ReleaseSocket();
      return Fail(number);
    }
    host_ = host;
    SetPhase(Phase::kConnecting);
    peer_ = remote;
    SetState(tcpConnecting);
    if (self_.timeoutMs_ <= 0 || !StillIn(tcpConnecting)) return kOk;
    bool done = Wait([this] { return self_.state_ != tcpConnecting; });
    if (self_.state_ == tcpConnected) return kOk;
    if (!done) {
      CloseNow(false);
      return Fail(ptTimeout);
    }
    return Fail(lastError_ ? lastError_ : ptNotConnected);
  }

  // ---- Data.
  HResult Send(const uint8_t* data, size_t size, size_t* sent) {
    if (sent) *sent = 0;
    if (self_.fd_ < 0 || phase_ == Phase::kClosing ||
        (self_.state_ != tcpConnected && self_.state_ != tcpConnecting)) {
      return Fail(ptNotConnected);
    }
    if (size == 0) return kOk;
    quor::Ref<SecureTcp> hold(&self_);
    TraceBytes("send", data, size);
    const bool ready = self_.state_ == tcpConnected && DataFlows() && failNumber_ == 0;
    size_t done = 0;
    if (!engine_) {
      if (ready && wire_.empty()) done = SendClearNow(data, size);
      wire_.Append(data + done, size - done);
    } else {
      if (ready && wire_.empty() && appOut_.empty()) done = EncryptAndSend(data, size);
      appOut_.Append(data + done, size - done);
    }
    if (sent) *sent = size;
    TrackDrain();
    if (failNumber_) {
      int32_t number = failNumber_;
      Deliver();
      return Fail(number);
    }
    UpdateInterest();
    if (self_.timeoutMs_ > 0 && PendingOutput() > 0) {
      bool done = Wait([this] { return PendingOutput() == 0 || self_.fd_ < 0; });
      if (!done) return Fail(ptTimeout);
      if (PendingOutput() > 0) return Fail(lastError_ ? lastError_ : ptNotConnected);
    }
    return kOk;
  }

  HResult SendFile(int fileFd, int64_t offset, size_t count, size_t* sent) {
    *sent = 0;
    if (self_.fd_ < 0 || phase_ == Phase::kClosing || self_.state_ != tcpConnected) {
      return Fail(ptNotConnected);
    }
    if (engine_ || !wire_.empty() || !DataFlows() || failNumber_ || trace_) {
      return kNotImplemented;
    }
    quor::Ref<SecureTcp> hold(&self_);
    off_t position = static_cast<off_t>(offset);
    const IoResult r = transport::SendFileSome(self_.fd_, fileFd, &position, count);
    if (r.outcome == IoResult::Outcome::kMoved) {
      *sent = r.bytes;
      return kOk;
    }
    if (r.outcome == IoResult::Outcome::kFailed) {
      SetFailure(ErrorFromErrno(r.error), "");
      int32_t number = failNumber_;
      Deliver();
      return Fail(number);
    }
    // The socket is full: the writable event becomes the "can send more" of this send.
    fileWaitsForRoom_ = true;
    UpdateInterest();
    return kFalse;
  }

  HResult Receive(ByteArray* out) {
    if (!out) return Fail(ptInvalidParam1);
    quor::Ref<SecureTcp> hold(&self_);
    if (in_.empty() && self_.timeoutMs_ > 0) {
      // A peer that has ended (or a socket already gone) brings nothing more: a blocking
      // caller must hear that now. Returning "nothing yet" would have it call again and
      // again without the loop ever running the close that is already due.
      bool done = true;
      if (ReadableStill()) {
        ++blockingReads_;
        done = Wait([this] { return !in_.empty() || !ReadableStill(); });
        --blockingReads_;
      }
      if (in_.empty()) {
        out->clear();
        AfterBlockingRead();
        if (!done) return Fail(ptTimeout);
        const int32_t number = lastError_ ? lastError_ : ptNotConnected;
        FinishPeerEnd();
        return Fail(number);
      }
    }
    size_t n = in_.size();
    in_.TakeAll(out);
    Consumed(n);
    return kOk;
  }

  HResult ReceiveAtMost(ByteArray* out, size_t maxBytes) {
    if (!out) return Fail(ptInvalidParam1);
    if (in_.size() <= maxBytes) return Receive(out);
    out->assign(in_.data(), in_.data() + maxBytes);
    in_.Consume(maxBytes);
    Consumed(maxBytes);
    return kOk;
  }

  void Unreceive(std::span<const uint8_t> bytes) { in_.Prepend(bytes.data(), bytes.size()); }

  HResult Search(ByteArray* out, std::string_view token, size_t* count) {
    if (count) *count = 0;
    if (!out) return Fail(ptInvalidParam1);
    out->clear();
    if (token.empty()) return Fail(ptInvalidParam2);
    quor::Ref<SecureTcp> hold(&self_);
    size_t end = Find(token);
    if (end == 0 && self_.timeoutMs_ > 0 && ReadableStill() && in_.size() < self_.inputLimit_) {
      ++blockingReads_;
      bool done = Wait(
          [&] { return Find(token) != 0 || in_.size() >= self_.inputLimit_ || !ReadableStill(); });
      --blockingReads_;
      end = Find(token);
      if (end == 0 && !done) {
        AfterBlockingRead();
        return Fail(ptTimeout);
      }
    }
    if (end != 0) {
      out->assign(in_.data(), in_.data() + end);
      in_.Consume(end);
      if (count) *count = end;
      Consumed(end);
      // A line-oriented connection is idle most of its life; it keeps no read block then.
      if (in_.empty()) in_.Release();
      return kOk;
    }
    if (in_.size() >= self_.inputLimit_ && self_.fd_ >= 0) {
      // The token did not come within the input limit: a peer that never ends its line
      // would otherwise make us hold everything it sends.
      SetFailure(ptNoBufferSpace, "");
      Deliver();
      return Fail(ptNoBufferSpace);
    }
    AfterBlockingRead();
    if (self_.timeoutMs_ > 0 && !ReadableStill()) {
      const int32_t number = lastError_ ? lastError_ : ptNotConnected;
      FinishPeerEnd();
      return Fail(number);
    }
    return kOk;
  }

  // A blocking caller told that the peer has gone sees the connection closed as well: it
  // may well not return to the loop, where the close would otherwise be made.
  void FinishPeerEnd() {
    if (self_.fd_ >= 0 && PeerHasEnded() && !DataInFlight()) Deliver();
  }

  // ---- Protection.
  HResult SetProtocol(int32_t protocol) {
    if (protocol < secureAuto || protocol > secureNone) return Fail(ptInvalidProperty);
    bool open = self_.fd_ >= 0 && self_.state_ == tcpConnected && phase_ != Phase::kClosing;
    if (!open) {
      self_.protocol_ = protocol;
      return kOk;
    }
    if (engine_) {
      // A TLS connection cannot fall back to the clear; another TLS choice changes nothing.
      if (protocol == secureNone) return Fail(ptInvalidProperty);
      self_.protocol_ = protocol;
      return kOk;
    }
    if (protocol == secureNone) return kOk;
    quor::Ref<SecureTcp> hold(&self_);
    self_.protocol_ = protocol;
    StartTls(true);
    int32_t failed = failNumber_;
    Deliver();
    return failed ? Fail(failed) : kOk;
  }

  // ---- Ending.
  HResult Close() {
    quor::Ref<SecureTcp> hold(&self_);
    if (self_.state_ == tcpClosed || self_.state_ == tcpClosing) return kOk;
    if (self_.state_ == tcpConnecting || Negotiating()) {
      // Nothing was agreed with the peer yet, so there is nothing to hand over first.
      CloseNow(false);
      return kOk;
    }
    SetPhase(Phase::kClosing);
    SetState(tcpClosing);
    if (!StillIn(tcpClosing)) return kOk;
    IoStep(false);
    Deliver();
    return kOk;
  }

  HResult Abort() {
    quor::Ref<SecureTcp> hold(&self_);
    if (self_.fd_ < 0 && self_.state_ == tcpClosed) return kOk;
    CloseNow(false, true);
    return kOk;
  }

  HResult Trace(const std::string& file) {
    if (trace_) fclose(trace_);
    trace_ = nullptr;
    if (file.empty()) return kOk;
    trace_ = fopen(file.c_str(), "ab");
    return trace_ ? kOk : Fail(ptFile);
  }

  size_t PendingOutput() const { return wire_.size() + appOut_.size(); }
  size_t PendingInput() const { return in_.size(); }

  void SetBufferSize(bool receive, int32_t bytes) {
    (receive ? receiveSizeSet_ : sendSizeSet_) = true;
    ApplyBufferSizes();
  }

  std::string RemoteAddress() const { return transport::AddressText(peer_); }
  const std::string& ResumedStamp() const { return resumedStamp_; }
  int32_t RemotePort() const { return transport::AddressPort(peer_); }
  std::string LocalAddress() const { return transport::AddressText(local_); }
  int32_t LocalPort() const { return transport::AddressPort(local_); }

 private:
  // Where the connection is. Every change goes through SetPhase.
  enum class Phase : uint8_t {
    kIdle,         // no socket
    kConnecting,   // TCP's own handshake is under way
    kNegotiating,  // the TLS handshake is under way
    kJudging,      // negotiated; the host has not yet judged the peer's certificate
    kOpen,         // data flows both ways
    kPeerEnded,    // the peer will send nothing more; what we owe it still goes out
    kClosing,      // Close or the peer's end: what is queued goes out, then the socket closes
  };

  // Notifications an I/O step has produced and Deliver has not yet made. A failure is
  // one too, carried by failNumber_ with its text.
  enum Notice : uint8_t {
    kCertificateRequested = 1 << 0,  // the peer asks for our certificate
    kHandshakeDone = 1 << 1,         // the peer's certificate waits to be judged
    kBecameConnected = 1 << 2,       // tcpConnected is due (again, after an upgrade)
    kNewData = 1 << 3,               // input arrived
    kDrained = 1 << 4,               // queued output has gone out: "can send more"
  };

  void SetPhase(Phase phase) { phase_ = phase; }
  bool Negotiating() const { return phase_ == Phase::kNegotiating || phase_ == Phase::kJudging; }
  // Application bytes may go out now (a peer that has ended its side still reads).
  bool DataFlows() const { return phase_ == Phase::kOpen || phase_ == Phase::kPeerEnded; }

  void Notify(Notice notice) { notices_ |= notice; }
  bool Take(Notice notice) {
    const bool had = (notices_ & notice) != 0;
    notices_ &= static_cast<uint8_t>(~notice);
    return had;
  }
  bool HasNotices() const { return notices_ != 0 || failNumber_ != 0; }

  void ReleaseSocket() {
    StopHandshakeTimer();
    if (watch_) loop_.RemoveWatch(watch_);
    watch_ = 0;
    interest_ = 0;
    engine_.reset();
    if (self_.fd_ >= 0) close(self_.fd_);
    self_.fd_ = -1;
    wire_.Release();
    appOut_.Release();
    SetPhase(Phase::kIdle);
    notices_ = 0;
    hadPending_ = false;
    outputFull_ = dataHeld_ = false;
    failNumber_ = 0;
    failText_.clear();
  }

  void Open(int fd, uint32_t interest) {
    ReleaseSocket();
    self_.fd_ = fd;
    SetPhase(Phase::kOpen);
    in_.Clear();
    consumed_ = 0;
    lastError_ = 0;
    socketErrno_ = 0;
    socketEnded_ = false;
    ApplyBufferSizes();
    // Replies and handshake records are small writes that the peer waits for; holding
    // them back for the peer's delayed acknowledgement costs a round of 40 ms each.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    interest_ = interest;
    watch_ = loop_.AddWatch(fd, interest, [this](uint32_t events) { OnSocket(events); });
  }

  void ApplyBufferSizes() {
    // Only sizes the host chose are set: setting one turns off the kernel's own tuning,
    // which serves bulk transfers better than any fixed value.
    if (self_.fd_ < 0) return;
    if (receiveSizeSet_ && self_.receiveBufferSize_ > 0) {
      setsockopt(self_.fd_, SOL_SOCKET, SO_RCVBUF, &self_.receiveBufferSize_,
                 sizeof(self_.receiveBufferSize_));
    }
    if (sendSizeSet_ && self_.sendBufferSize_ > 0) {
      setsockopt(self_.fd_, SOL_SOCKET, SO_SNDBUF, &self_.sendBufferSize_,
                 sizeof(self_.sendBufferSize_));
    }
  }


  void StartSession() {
    if (self_.protocol_ == secureNone) {
      Notify(kBecameConnected);
    } else {
      StartTls(false);
    }
  }

  void StartTls(bool upgrade) {
    if (self_.protocol_ != secureAuto && self_.protocol_ != secureTLS) {
      // SSL 2, SSL 3 and PCT are broken; we would rather not talk than talk them.
      SetFailure(ptNoSecurity, "");
      return;
    }
    SSL_CTX* context = nullptr;
    bool verifyPeer = true;
    Certificate* identity = self_.certificate_.get();
    if (self_.client_) {
      context = transport::ClientContext();
    } else {
      context = identity && identity->HasPrivateKey() ? identity->ServerContext() : nullptr;
      verifyPeer = self_.clientAuthentication_;
      if (!context) {
        SetFailure(ptNoCertificate, "");
        return;
      }
    }
    engine_ = TlsEngine::Create(context, self_.client_);
    if (!engine_) {
      SetFailure(ptNoSecurity, "");
      return;
    }
    SSL* ssl = engine_->Native();
    transport::AttachHooks(ssl, this, verifyPeer);
    findings_.Reset();
    records_.Reset();
    socketEnded_ = false;
    certificateAsked_ = false;
    resumedStamp_.clear();
    if (!self_.client_ && stamp_.empty()) stamp_ = transport::NewSessionStamp();
    // A session ticket sent on a connection whose peer only writes (an upload's data
    // connection) is never read: the peer's close with it unread becomes a reset, and
    // the reset makes our kernel drop what we had not read yet. Sessions still resume on
    // such a connection from tickets sent on another one of the same context.
    if (!self_.client_ && !self_.sessionTickets_) SSL_set_num_tickets(ssl, 0);
    self_.remoteCertificate_ = nullptr;
    if (self_.client_) {
      if (IsAddressLiteral(host_)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host_.c_str());
      } else if (!host_.empty()) {
        SSL_set1_host(ssl, host_.c_str());
        SSL_set_tlsext_host_name(ssl, host_.c_str());
      }
    }
    if (upgrade) DiscardClearInput();
    SetPhase(Phase::kNegotiating);
    StartHandshakeTimer();
    IoStep(false);
  }

  // Whatever is unread when the negotiation starts came in the clear, before the peer can
  // have seen our go-ahead (or we the peer's): an attacker on the path may have put it
  // there, so that it would pass for protected input once the session stands. Commands
  // pipelined behind the request to upgrade, or a reply padded with lines of the
  // attacker's, are dropped here. Only what arrives from now on goes to the engine.
  void DiscardClearInput() {
    if (in_.empty()) return;
    TraceBytes("discarded", in_.data(), in_.size());
    in_.Release();
    dataHeld_ = false;
  }

  void StartHandshakeTimer() {
    StopHandshakeTimer();
    if (self_.handshakeTimeoutMs_ <= 0) return;
    handshakeTimer_ = loop_.StartTimer(static_cast<uint32_t>(self_.handshakeTimeoutMs_), [this] {
      quor::Ref<SecureTcp> hold(&self_);
      StopHandshakeTimer();
      if (phase_ != Phase::kNegotiating || self_.fd_ < 0) return;
      // A peer that never finishes its hello would otherwise hold the descriptor, and
      // everything behind it, for as long as it likes.
      SetFailure(ptTimeout, "TLS negotiation timed out");
      Deliver();
    });
  }

  void StopHandshakeTimer() {
    if (handshakeTimer_) loop_.StopTimer(handshakeTimer_);
    handshakeTimer_ = 0;
  }

  // ---- I/O steps: no notifications in here.
  void OnSocket(uint32_t events) {
    quor::Ref<SecureTcp> hold(&self_);
    if (phase_ == Phase::kConnecting) {
      if (events & kInterestWrite) FinishConnect();
      Deliver();
      return;
    }
    bool readable = (events & kInterestRead) != 0;
    if ((events & kInterestWrite) && fileWaitsForRoom_) {
      fileWaitsForRoom_ = false;
      Notify(kDrained);
    }
    // A read that filled the input means the socket likely holds more: once the handler
    // has taken it, read again rather than ask epoll first. Bounded, for the others' sake.
    for (int round = 0; round < kReadsPerEvent; ++round) {
      inputFilled_ = false;
      IoStep(readable);
      Deliver();
      if (!readable || !inputFilled_ || self_.fd_ < 0 || ReadRoom() == 0 || inDataHandler_ ||
          blockingReads_ > 0) {
        break;
      }
    }
  }

  void FinishConnect() {
    int err = 0;
    socklen_t length = sizeof(err);
    if (getsockopt(self_.fd_, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
    SetPhase(Phase::kOpen);
    if (err != 0) {
      SetFailure(ErrorFromErrno(err), "");
      return;
    }
    transport::LocalEndpoint(self_.fd_, &local_);
    StartSession();
  }

  void IoStep(bool readable) {
    if (self_.fd_ < 0 || failNumber_ || phase_ == Phase::kConnecting) return;
    if (engine_) {
      PumpTls(readable);
    } else {
      if (readable && phase_ == Phase::kOpen && !outputFull_) ReadClear();
      FlushWire();
    }
    TrackDrain();
  }

  size_t ReadRoom() const {
    size_t limit = std::max<size_t>(self_.inputLimit_, 1);
    if (in_.size() >= limit) return 0;
    size_t chunk = self_.readChunk_ != 0 ? self_.readChunk_
                                         : std::max<size_t>(static_cast<size_t>(std::max(self_.receiveBufferSize_, 0)),
                                                            kMinReadChunk);
    return std::min(limit - in_.size(), chunk);
  }

  // Input arrived: kept for the host, traced, notified.
  void Arrived(const uint8_t* at, size_t n) {
    in_.Commit(n);
    TraceBytes("recv", at, n);
    Notify(kNewData);
  }

  void ReadClear() {
    bool moved = false;
    for (int i = 0; i < kReadsPerEvent; ++i) {
      const size_t room = ReadRoom();
      if (room == 0) break;
      uint8_t* at = in_.Reserve(room);
      const IoResult r = transport::ReceiveSome(self_.fd_, at, room);
      if (r.outcome == IoResult::Outcome::kMoved) {
        moved = true;
        Arrived(at, r.bytes);
        if (r.bytes < room) break;
        inputFilled_ = ReadRoom() == 0;
        continue;
      }
      if (r.outcome == IoResult::Outcome::kEnded) SetPhase(Phase::kPeerEnded);
      if (r.outcome == IoResult::Outcome::kFailed) SetFailure(ErrorFromErrno(r.error), "");
      break;
    }
    // Once per wake-up: the reads of one wake-up follow each other with no answer between.
    if (moved) AcknowledgeNow();
  }

  // A peer that sends with Nagle's algorithm on holds its next small segment until we
  // acknowledge the last one; when we have nothing to send back (after a TLS handshake
  // whose last flight was the peer's, during an upload) the kernel's delayed
  // acknowledgement costs it about 40 ms each time. Quick-ack mode lasts only until the
  // kernel next sees us answer, so it is asked for again after every read.
  void AcknowledgeNow() {
    if (!self_.quickAck_) return;
    int on = 1;
    setsockopt(self_.fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
  }

  // Writes what the socket takes; false when bytes are left (socket full or failed).
  bool FlushWire() {
    if (wire_.empty()) return true;
    const IoResult r = transport::SendAll(self_.fd_, wire_.data(), wire_.size());
    wire_.Consume(r.bytes);
    if (r.outcome == IoResult::Outcome::kFailed) SetFailure(ErrorFromErrno(r.error), "");
    return wire_.empty();
  }

  size_t SendClearNow(const uint8_t* data, size_t size) {
    const IoResult r = transport::SendAll(self_.fd_, data, size);
    if (r.outcome == IoResult::Outcome::kFailed) SetFailure(ErrorFromErrno(r.error), "");
    return r.bytes;
  }

  // ---- TLS: the engine between the host's bytes and the socket's.

  // Records the engine produced go behind whatever the socket still owes (clear text from
  // before a negotiation first), in order.
  void MoveEngineOutput() { engine_->MoveOutputTo(wire_); }

  // What the engine's read of the socket brought.
  enum class Feed { kFed, kEmpty, kEnded, kFailed };

  Feed FeedEngine() {
    uint8_t* buffer = engine_->InputSpace(kTlsReadChunk);
    const IoResult r = transport::ReceiveSome(self_.fd_, buffer, kTlsReadChunk);
    switch (r.outcome) {
      case IoResult::Outcome::kMoved:
        AcknowledgeNow();
        records_.Feed(buffer, r.bytes);
        engine_->CommitInput(r.bytes);
        return Feed::kFed;
      case IoResult::Outcome::kEnded:
        socketEnded_ = true;
        return Feed::kEnded;
      case IoResult::Outcome::kFailed:
        socketErrno_ = r.error;
        return Feed::kFailed;
      case IoResult::Outcome::kWouldBlock:
        break;
    }
    return Feed::kEmpty;
  }

  void PumpTls(bool readable) {
    if (!FlushWire() && failNumber_) return;
    if (phase_ == Phase::kNegotiating) {
      StepHandshake();
      return;
    }
    // Nothing moves until the host has judged the peer's certificate.
    if (phase_ == Phase::kJudging) return;
    if (!appOut_.empty()) {
      appOut_.Consume(EncryptAndSend(appOut_.data(), appOut_.size()));
      if (failNumber_) return;
    }
    // Records may wait inside the engine without the socket saying so.
    if (phase_ != Phase::kOpen || outputFull_ || !(readable || engine_->HasPendingInput())) {
      return;
    }
    ReadTls();
    MoveEngineOutput();  // a key update's answer, say
    FlushWire();
  }

  void StepHandshake() {
    for (int reads = 0; reads <= kTlsReadsPerStep;) {
      const TlsEngine::Step step = engine_->Handshake();
      MoveEngineOutput();
      if (!FlushWire() && failNumber_) return;
      switch (step) {
        case TlsEngine::Step::kDone:
          StopHandshakeTimer();
          NoteSessionOrigin();
          SetPhase(Phase::kJudging);
          Notify(kHandshakeDone);
          return;
        case TlsEngine::Step::kPaused:  // the host chooses a certificate first
          return;
        case TlsEngine::Step::kNeedInput:
          ++reads;
          switch (FeedEngine()) {
            case Feed::kFed:
              continue;
            case Feed::kEnded:
              // The engine says what a peer that left mid-negotiation means.
              engine_->EndInput();
              continue;
            case Feed::kFailed:
              TlsFailure();
              return;
            case Feed::kEmpty:
              return;
          }
          return;
        case TlsEngine::Step::kEnded:
        case TlsEngine::Step::kFailed:
          TlsFailure();
          return;
      }
    }
  }

  void ReadTls() {
    inputFilled_ = true;  // unless the engine runs dry first
    int reads = 0;
    while (size_t room = ReadRoom()) {
      uint8_t* at = in_.Reserve(room);
      size_t got = 0;
      const TlsEngine::Step step = engine_->Read(at, room, &got);
      if (step == TlsEngine::Step::kDone) {
        Arrived(at, got);
        continue;
      }
      inputFilled_ = false;
      if (step == TlsEngine::Step::kNeedInput) {
        if (reads++ == kTlsReadsPerStep) return;  // the socket stays readable
        switch (FeedEngine()) {
          case Feed::kFed:
            inputFilled_ = true;
            continue;
          case Feed::kEnded:
            PeerEndedStream();
            return;
          case Feed::kFailed:
            TlsFailure();
            return;
          case Feed::kEmpty:
            return;
        }
      }
      if (step == TlsEngine::Step::kEnded) {
        SetPhase(Phase::kPeerEnded);  // close_notify
      } else {
        TlsFailure();
      }
      return;
    }
  }

  // The socket ended with no close_notify and the engine holds no whole record.
  void PeerEndedStream() {
    if (records_.AtBoundary()) {
      // The peer closed its socket without close_notify, after whole records: taken as its
      // end of the stream. An attacker on the path could cut a stream this way between two
      // records unseen; that truncation risk is the one every common server accepts,
      // because so many clients (FTP uploads above all) end their data connections with a
      // plain FIN.
      SetPhase(Phase::kPeerEnded);
    } else {
      SetFailure(ptConnectionAborted, "TLS error: the connection ended inside a record");
    }
  }

  // Encrypts and sends while the socket takes it; returns how much of data was taken.
  size_t EncryptAndSend(const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size && wire_.empty()) {
      const size_t chunk = std::min(size - done, kTlsWriteChunk);
      const TlsEngine::Step step = engine_->Write(data + done, chunk);
      if (step != TlsEngine::Step::kDone) {
        if (step != TlsEngine::Step::kNeedInput) TlsFailure();
        break;
      }
      done += chunk;
      MoveEngineOutput();
      if (!FlushWire()) break;
    }
    return done;
  }

  void TlsFailure() {
    if (socketErrno_) {
      SetFailure(ErrorFromErrno(socketErrno_), "");
      return;
    }
    const std::string& reason = engine_->ErrorText();
    const bool negotiating = phase_ == Phase::kNegotiating;
    int32_t number = negotiating ? ptNoSecurity : ptProtocol;
    std::string text = negotiating ? "TLS negotiation failed" : "TLS error";
    text += reason.empty() ? std::string(": the peer ended the connection") : ": " + reason;
    SetFailure(number, text);
  }

  void TrackDrain() {
    const size_t pending = PendingOutput();
    if (pending > 0) {
      hadPending_ = true;
    } else if (hadPending_) {
      hadPending_ = false;
      Notify(kDrained);
    }
    // Every request a peer sends may be answered; a peer that does not read the answers
    // would make us queue them without end. Past the bound we take no more requests (the
    // unread ones wait in the kernel, which then stops the peer) until half has gone out.
    const size_t limit = self_.outputLimit_;
    if (!outputFull_) {
      outputFull_ = limit > 0 && pending > limit;
    } else if (pending <= limit / 2) {
      outputFull_ = false;
      if (std::exchange(dataHeld_, false)) Notify(kNewData);
    }
  }

  void UpdateInterest() {
    if (self_.fd_ < 0 || !watch_) return;
    uint32_t want = kInterestNone;
    if (phase_ == Phase::kConnecting) {
      want = kInterestWrite;
    } else {
      bool read = phase_ == Phase::kNegotiating ||
                  (phase_ == Phase::kOpen && !outputFull_ && ReadRoom() > 0);
      bool write = !wire_.empty() || fileWaitsForRoom_;
      want = (read ? uint32_t{kInterestRead} : 0u) | (write ? uint32_t{kInterestWrite} : 0u);
    }
    if (want != interest_) {
      loop_.ChangeWatch(watch_, want);
      interest_ = want;
    }
  }

  void SetFailure(int32_t number, std::string text) {
    lastError_ = number;
    if (failNumber_) return;
    failNumber_ = number;
    failText_ = text.empty() ? ErrorText(number) : std::move(text);
  }

  // ---- Notifications: the one place that calls the host.
  void Deliver() {
    quor::Ref<SecureTcp> hold(&self_);
    for (int round = 0; round < kDeliverRounds; ++round) {
      if (failNumber_) {
        // What arrived before the failure is the host's: it hears of it first, and what it
        // does not take then stays readable after the close.
        if (Take(kNewData)) NotifyData();
        if (self_.fd_ < 0) return;  // the handler ended the connection itself
        int32_t number = std::exchange(failNumber_, 0);
        std::string text = std::move(failText_);
        if (self_.events_) self_.events_->OnError(self_, number, text);
        CloseNow(true);
        return;
      }
      if (self_.fd_ < 0) return;
      if (Take(kCertificateRequested)) {
        if (self_.events_) self_.events_->OnCertificateRequested(self_);
        IoStep(false);
      } else if (Take(kHandshakeDone)) {
        if (Judge()) {
          SetPhase(Phase::kOpen);
          Notify(kBecameConnected);
          IoStep(false);
        }
      } else if (Take(kBecameConnected)) {
        // Also after a negotiation on an open connection: the host learns the new Protocol.
        SetState(tcpConnected);
        // As a socket reports writable once it is connected, so the host can start sending.
        if (StillIn(tcpConnected) && phase_ != Phase::kClosing && PendingOutput() == 0 &&
            self_.events_) {
          Take(kDrained);
          self_.events_->OnCanSendMore(self_);
        }
      } else if (Take(kNewData)) {
        NotifyData();
      } else if (Take(kDrained)) {
        if (self_.state_ == tcpConnected && phase_ != Phase::kClosing && self_.events_) {
          self_.events_->OnCanSendMore(self_);
        }
      } else if (phase_ == Phase::kPeerEnded && !DataInFlight()) {
        // The peer has finished: it gets what we still owe it, then the connection ends.
        SetPhase(Phase::kClosing);
        SetState(tcpClosing);
        if (StillIn(tcpClosing)) IoStep(false);
      } else if (phase_ == Phase::kClosing && PendingOutput() == 0) {
        FinishClose();
        return;
      } else {
        UpdateInterest();
        return;
      }
    }
    UpdateInterest();
    PostDeliver();
  }

  bool DataInFlight() const {
    return !in_.empty() && (inDataHandler_ || dataPosted_ || blockingReads_ > 0 || dataHeld_);
  }

  void NotifyData() {
    if (in_.empty()) return;
    if (outputFull_) {
      dataHeld_ = true;  // asked again once the output has drained (TrackDrain)
      return;
    }
    if (inDataHandler_ || blockingReads_ > 0) {
      dataPending_ = true;
      return;
    }
    if (!self_.events_) return;
    quor::Ref<SecureTcp> hold(&self_);
    inDataHandler_ = true;
    dataPending_ = false;
    uint64_t before = consumed_;
    self_.events_->OnDataArrived(self_);
    inDataHandler_ = false;
    // One notification asks for one Search or Receive: while the handler keeps taking
    // bytes, or more came meanwhile, it is asked again from the loop, not from here.
    bool again = std::exchange(dataPending_, false) || consumed_ != before;
    if (again && !in_.empty()) PostData();
  }

  void PostData() {
    if (dataPosted_) return;
    dataPosted_ = true;
    quor::Ref<SecureTcp> keep(&self_);
    loop_.Post([keep] {
      Impl& impl = *keep->impl_;
      impl.dataPosted_ = false;
      impl.NotifyData();
      impl.Deliver();
    });
  }

  void PostDeliver() {
    if (deliverPosted_) return;
    deliverPosted_ = true;
    quor::Ref<SecureTcp> keep(&self_);
    loop_.Post([keep] {
      keep->impl_->deliverPosted_ = false;
      keep->impl_->Deliver();
    });
  }

  void Consumed(size_t n) {
    consumed_ += n;
    if (self_.fd_ >= 0) {
      // Records the engine holds back while the input was full are taken now. That step
      // may also finish a negotiation whose last bytes the engine had already read (a
      // data connection read before its handshake ended): nothing on the socket would
      // bring that news later, so it is delivered from the loop.
      if (engine_) IoStep(false);
      if (HasNotices()) PostDeliver();
      UpdateInterest();
    }
    AfterBlockingRead();
  }

  void AfterBlockingRead() {
    if (blockingReads_ > 0) return;
    if (dataPending_ && !inDataHandler_) {
      dataPending_ = false;
      if (!in_.empty()) PostData();
    }
    if (PeerHasEnded() && self_.fd_ >= 0) PostDeliver();
  }

  // Before any application byte moves, so a receiver can still refuse the connection on
  // where its session came from.
  void NoteSessionOrigin() {
    if (self_.client_) return;
    transport::StampEstablishedSession(engine_->Native(), stamp_);
    resumedStamp_ = transport::ResumedSessionStamp(engine_->Native());
  }

  bool Judge() {
    X509* peer = SSL_get1_peer_certificate(engine_->Native());
    if (!peer) {
      if (!self_.client_) return true;  // the client chose not to identify itself
      SetFailure(ptNoCertificate, "The server presented no certificate");
      return false;
    }
    quor::Ref<Certificate> remote = Certificate::FromX509(peer);
    X509_free(peer);
    self_.remoteCertificate_ = remote;
    bool trustedRoot = !findings_.untrustedRoot;
    bool validDate = !findings_.badDate;
    bool validSignature = !findings_.badSignature;
    int16_t valid = trustedRoot && validDate && validSignature && !findings_.wrongName ? -1 : 0;
    if (self_.events_) {
      self_.events_->OnAuthenticate(self_, remote.get(), trustedRoot, validDate, validSignature,
                                    valid);
    }
    if (self_.fd_ < 0 || !engine_) return false;
    if (valid == 0) {
      SetFailure(ptNoCertificate, "The certificate of the remote side was not accepted");
      return false;
    }
    return true;
  }

  void FinishClose() {
    if (engine_ && engine_->HandshakeDone()) {
      engine_->Shutdown();  // our close_notify; the peer's answer is not awaited
      MoveEngineOutput();
    }
    FlushWire();
    shutdown(self_.fd_, SHUT_WR);
    // Unread bytes at close make the kernel reset the connection, which could destroy
    // data the peer has not read yet; take what is there first.
    transport::DiscardInput(self_.fd_, kDiscardAtClose);
    CloseNow(true);
  }

  // reset: drop what the kernel still holds for the peer too, which tells the peer with a
  // reset that the data it was receiving is incomplete.
  void CloseNow(bool keepInput, bool reset = false) {
    quor::Ref<SecureTcp> hold(&self_);
    if (reset && self_.fd_ >= 0) {
      linger hard{1, 0};
      setsockopt(self_.fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    }
    ReleaseSocket();
    if (!keepInput) in_.Release();
    if (self_.state_ != tcpClosed) SetState(tcpClosed);
  }

  void SetState(int32_t state) {
    self_.state_ = state;
    if (self_.events_) self_.events_->OnStateChanged(self_);
  }

  // After a notification: the handler did not close or otherwise move the connection.
  bool StillIn(int32_t state) const { return self_.fd_ >= 0 && self_.state_ == state; }

  bool PeerHasEnded() const { return phase_ == Phase::kPeerEnded || phase_ == Phase::kClosing; }
  bool ReadableStill() const { return self_.fd_ >= 0 && !PeerHasEnded(); }

  size_t Find(std::string_view token) const {
    if (in_.size() < token.size()) return 0;
    const void* at = memmem(in_.data(), in_.size(), token.data(), token.size());
    if (!at) return 0;
    return static_cast<size_t>(static_cast<const uint8_t*>(at) - in_.data()) + token.size();
  }

  bool Wait(const std::function<bool()>& done) {
    quor::Ref<SecureTcp> hold(&self_);
    ++blockDepth_;
    self_.blocked_ = true;
    bool finished = loop_.RunUntil(done, self_.timeoutMs_);
    if (--blockDepth_ == 0) self_.blocked_ = false;
    return finished;
  }

  void TraceBytes(const char* direction, const uint8_t* data, size_t size) {
    if (!trace_) return;
    fprintf(trace_, "[%s %zu]\n", direction, size);
    fwrite(data, 1, size, trace_);
    fputc('\n', trace_);
    fflush(trace_);
  }

  SecureTcp& self_;
  MessageLoop& loop_;
  MessageLoop::WatchId watch_ = 0;
  uint32_t interest_ = 0;
  Phase phase_ = Phase::kIdle;
  uint8_t notices_ = 0;  // Notice bits

  ByteQueue in_;      // application bytes received and not yet taken
  ByteQueue wire_;    // bytes for the socket as they go out: clear text or TLS records
  ByteQueue appOut_;  // clear text the TLS engine has not encrypted yet

  std::unique_ptr<TlsEngine> engine_;  // while the connection speaks TLS
  VerifyFindings findings_;
  std::string stamp_;         // carried by the sessions this connection issues (server side)
  std::string resumedStamp_;  // carried by the session the last negotiation resumed
  std::string host_;  // the name connected to, which the server's certificate must carry
  sockaddr_storage peer_{};
  sockaddr_storage local_{};
  bool certificateAsked_ = false;
  int socketErrno_ = 0;
  bool socketEnded_ = false;              // the socket reported the peer's end (recv 0)
  transport::TlsRecordBoundary records_;  // where the bytes given to the engine end

  bool inputFilled_ = false;  // the last read stopped only because the input was full
  bool outputFull_ = false;   // queued output passed OutputLimit: input is held
  bool dataHeld_ = false;     // a data notification waits for the output to drain
  bool fileWaitsForRoom_ = false;  // a SendFile found the socket full
  bool hadPending_ = false;        // output was queued; its draining is a notification
  int32_t failNumber_ = 0;
  std::string failText_;
  int32_t lastError_ = 0;
  MessageLoop::TimerId handshakeTimer_ = 0;

  // Data notifications.
  bool inDataHandler_ = false;
  bool dataPending_ = false;
  bool dataPosted_ = false;
  bool deliverPosted_ = false;
  int blockingReads_ = 0;
  int blockDepth_ = 0;
  uint64_t consumed_ = 0;

  bool receiveSizeSet_ = false;
  bool sendSizeSet_ = false;
  FILE* trace_ = nullptr;
};

SecureTcp::SecureTcp() : impl_(std::make_unique<Impl>(*this)) {}

SecureTcp::~SecureTcp() = default;

HResult SecureTcp::SetProtocol(int32_t protocol) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->SetProtocol(protocol);
}

void SecureTcp::SetReceiveBufferSize(int32_t bytes) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  receiveBufferSize_ = bytes;
  impl_->SetBufferSize(true, bytes);
}

void SecureTcp::SetSendBufferSize(int32_t bytes) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  sendBufferSize_ = bytes;
  impl_->SetBufferSize(false, bytes);
}

HResult SecureTcp::AdoptSocket(int fd) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Adopt(fd);
}
const std::string& SecureTcp::IssuedSessionStamp() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->SessionStamp();
}
const std::string& SecureTcp::ResumedSessionStamp() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->ResumedStamp();
}

std::string SecureTcp::RemoteAddress() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (!proxiedAddress_.empty()) return proxiedAddress_;
  return impl_->RemoteAddress();
}
int32_t SecureTcp::RemotePort() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (!proxiedAddress_.empty()) return proxiedPort_;
  return impl_->RemotePort();
}
void SecureTcp::SetProxiedPeer(std::string address, int32_t port) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  proxiedAddress_ = std::move(address);
  proxiedPort_ = port;
}
std::string SecureTcp::LocalAddress() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->LocalAddress();
}
int32_t SecureTcp::LocalPort() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->LocalPort();
}

HResult SecureTcp::Connect(const std::string& remoteName, int32_t remotePort,
                           const std::string& localName, int32_t localPort) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Connect(remoteName, remotePort, localName, localPort);
}

HResult SecureTcp::Send(const uint8_t* data, size_t size, size_t* sent) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Send(data, size, sent);
}

size_t SecureTcp::PendingOutput() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->PendingOutput();
}
size_t SecureTcp::PendingInput() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->PendingInput();
}
HResult SecureTcp::Receive(ByteArray* out) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Receive(out);
}
HResult SecureTcp::Receive(ByteArray* out, size_t maxBytes) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->ReceiveAtMost(out, maxBytes);
}
HResult SecureTcp::SendFile(int fileFd, int64_t offset, size_t count, size_t* sent) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  size_t ignored = 0;
  return impl_->SendFile(fileFd, offset, count, sent ? sent : &ignored);
}
HResult SecureTcp::Search(ByteArray* out, std::string_view token, size_t* count) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Search(out, token, count);
}
void SecureTcp::Unreceive(std::span<const uint8_t> bytes) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->Unreceive(bytes);
}
HResult SecureTcp::Close() {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Close();
}
HResult SecureTcp::Abort() {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Abort();
}
HResult SecureTcp::Trace(const std::string& file) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Trace(file);
}

}  // namespace quor
