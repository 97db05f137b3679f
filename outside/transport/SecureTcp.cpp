#include "outside/transport/SecureTcp.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include "common/ErrorConstants.h"
#include "outside/transport/ByteQueue.h"
#include "outside/transport/SocketSupport.h"
#include "outside/transport/TlsRecordBoundary.h"
#include "outside/transport/TlsSupport.h"

namespace quor {

using transport::ByteQueue;
using transport::ErrorFromErrno;
using transport::VerifyFindings;

namespace {

constexpr size_t kMinReadChunk = 16 * 1024;
// Reads per readiness report: enough for bulk transfers, few enough that one busy peer
// cannot keep the loop from the other connections.
constexpr int kReadsPerEvent = 4;
// Flags produced by I/O are delivered in rounds; more than this in one go means a handler
// keeps producing work, and the rest is handed to the loop so others get their turn.
constexpr int kDeliverRounds = 64;

HResult Fail(int32_t number) {
  return transport::Fail(number, kSecureTcpProgId);
}

bool IsAddressLiteral(const std::string& name) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

bool WouldBlock(int err) {
  return err == EAGAIN || err == EWOULDBLOCK;
}

}  // namespace

// The connection's machinery. I/O steps (IoStep and what it calls) only move bytes and
// record what happened in the "produced" flags; Deliver turns those into notifications.
// Keeping the two apart means no handler ever runs while OpenSSL or a read is half done,
// so a handler may call anything, Close and Abort included.
class SecureTcp::Impl : public transport::TlsHooks {
 public:
  explicit Impl(SecureTcp& owner) : self_(owner), loop_(MessageLoop::Current()) {}
  ~Impl() override {
    ReleaseSocket();
    if (trace_) fclose(trace_);
  }

  // ---- TlsHooks: the engine's way to the socket.
  int TlsRead(char* buffer, int length, bool* retry) override {
    for (;;) {
      ssize_t n = recv(self_.fd_, buffer, static_cast<size_t>(length), 0);
      if (n > 0) {
        records_.Feed(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n));
        return static_cast<int>(n);
      }
      if (n == 0) {
        socketEnded_ = true;
        return 0;
      }
      if (errno == EINTR) continue;
      if (WouldBlock(errno)) {
        *retry = true;
      } else {
        socketErrno_ = errno;
      }
      return -1;
    }
  }

  int TlsWrite(const char* data, int length, bool* retry) override {
    // Clear text owed from before the negotiation goes first.
    if (!wire_.empty() && !FlushWire()) {
      *retry = failNumber_ == 0;
      return -1;
    }
    for (;;) {
      ssize_t n = send(self_.fd_, data, static_cast<size_t>(length), MSG_NOSIGNAL);
      if (n >= 0) return static_cast<int>(n);
      if (errno == EINTR) continue;
      if (WouldBlock(errno)) {
        *retry = true;
      } else {
        socketErrno_ = errno;
      }
      return -1;
    }
  }

  VerifyFindings& Findings() override { return findings_; }

  int TlsClientCertificate(X509** cert, EVP_PKEY** key) override {
    if (!certificateAsked_) {
      // Suspend the handshake so the host can choose a certificate in the notification.
      certificateAsked_ = true;
      certificateRequested_ = true;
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
    connectPending_ = true;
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
    if (self_.fd_ < 0 || closing_ ||
        (self_.state_ != tcpConnected && self_.state_ != tcpConnecting)) {
      return Fail(ptNotConnected);
    }
    if (size == 0) return kOk;
    quor::Ref<SecureTcp> hold(&self_);
    TraceBytes("send", data, size);
    bool ready = self_.state_ == tcpConnected && !handshaking_ && !judging_ && failNumber_ == 0;
    size_t done = 0;
    if (!ssl_) {
      if (ready && wire_.empty()) done = SendClearNow(data, size);
      wire_.Append(data + done, size - done);
    } else {
      if (ready && wire_.empty() && appOut_.empty()) done = SendTlsNow(data, size);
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
    if (self_.fd_ < 0 || closing_ || self_.state_ != tcpConnected) return Fail(ptNotConnected);
    if (ssl_ || !wire_.empty() || handshaking_ || judging_ || failNumber_ || trace_) {
      return kNotImplemented;
    }
    quor::Ref<SecureTcp> hold(&self_);
    off_t position = static_cast<off_t>(offset);
    // sendfile has no MSG_NOSIGNAL: to a peer that has gone it would raise SIGPIPE and end
    // the host's process. Blocked around the call, and one raised meanwhile is taken back.
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;  // the host's, not ours
    ssize_t n;
    do {
      n = sendfile(self_.fd_, fileFd, &position, count);
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    sigpending(&pending);
    if (!pendingBefore && sigismember(&pending, SIGPIPE) == 1) {
      timespec now{};
      sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    if (n >= 0) {
      *sent = static_cast<size_t>(n);
      return kOk;
    }
    if (!WouldBlock(errno)) {
      SetFailure(ErrorFromErrno(errno), "");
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
    if (in_.empty() && self_.timeoutMs_ > 0 && ReadableStill()) {
      ++blockingReads_;
      bool done = Wait([this] { return !in_.empty() || !ReadableStill(); });
      --blockingReads_;
      if (in_.empty()) {
        out->clear();
        AfterBlockingRead();
        return Fail(done ? (lastError_ ? lastError_ : ptNotConnected) : ptTimeout);
      }
    }
    size_t n = in_.size();
    in_.TakeAll(out);
    Consumed(n);
    return kOk;
  }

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
      return Fail(lastError_ ? lastError_ : ptNotConnected);
    }
    return kOk;
  }

  // ---- Protection.
  HResult SetProtocol(int32_t protocol) {
    if (protocol < secureAuto || protocol > secureNone) return Fail(ptInvalidProperty);
    bool open = self_.fd_ >= 0 && self_.state_ == tcpConnected && !closing_;
    if (!open) {
      self_.protocol_ = protocol;
      return kOk;
    }
    if (ssl_) {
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
    if (self_.state_ == tcpConnecting || handshaking_ || judging_) {
      // Nothing was agreed with the peer yet, so there is nothing to hand over first.
      CloseNow(false);
      return kOk;
    }
    closing_ = true;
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
  int32_t RemotePort() const { return transport::AddressPort(peer_); }
  std::string LocalAddress() const { return transport::AddressText(local_); }
  int32_t LocalPort() const { return transport::AddressPort(local_); }

  void ReleaseSocket() {
    StopHandshakeTimer();
    if (watch_) loop_.RemoveWatch(watch_);
    watch_ = 0;
    interest_ = 0;
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    if (self_.fd_ >= 0) close(self_.fd_);
    self_.fd_ = -1;
    wire_.Release();
    appOut_.Release();
    connectPending_ = handshaking_ = judging_ = tlsWantWrite_ = closing_ = eof_ = false;
    newData_ = drained_ = hadPending_ = becameConnected_ = handshakeDone_ = false;
    certificateRequested_ = false;
    outputFull_ = dataHeld_ = false;
    failNumber_ = 0;
    failText_.clear();
  }

 private:
  void Open(int fd, uint32_t interest) {
    ReleaseSocket();
    self_.fd_ = fd;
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
      becameConnected_ = true;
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
    ssl_ = transport::NewTlsSession(context, this, verifyPeer);
    if (!ssl_) {
      SetFailure(ptNoSecurity, "");
      return;
    }
    findings_.Reset();
    records_.Reset();
    socketEnded_ = false;
    certificateAsked_ = false;
    // A session ticket sent on a connection whose peer only writes (an upload's data
    // connection) is never read: the peer's close with it unread becomes a reset, and
    // the reset makes our kernel drop what we had not read yet. Sessions still resume on
    // such a connection from tickets sent on another one of the same context.
    if (!self_.client_ && !self_.sessionTickets_) SSL_set_num_tickets(ssl_, 0);
    self_.remoteCertificate_ = nullptr;
    if (self_.client_) {
      if (IsAddressLiteral(host_)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host_.c_str());
      } else if (!host_.empty()) {
        SSL_set1_host(ssl_, host_.c_str());
        SSL_set_tlsext_host_name(ssl_, host_.c_str());
      }
      SSL_set_connect_state(ssl_);
    } else {
      SSL_set_accept_state(ssl_);
    }
    if (upgrade) DiscardClearInput();
    handshaking_ = true;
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
      if (!handshaking_ || self_.fd_ < 0) return;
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
    if (connectPending_) {
      if (events & kInterestWrite) FinishConnect();
      Deliver();
      return;
    }
    bool readable = (events & kInterestRead) != 0;
    if ((events & kInterestWrite) && fileWaitsForRoom_) {
      fileWaitsForRoom_ = false;
      drained_ = true;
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
    connectPending_ = false;
    if (err != 0) {
      SetFailure(ErrorFromErrno(err), "");
      return;
    }
    transport::LocalEndpoint(self_.fd_, &local_);
    StartSession();
  }

  void IoStep(bool readable) {
    if (self_.fd_ < 0 || failNumber_ || connectPending_) return;
    if (ssl_) {
      PumpTls(readable);
    } else {
      if (readable && !closing_ && !eof_ && !outputFull_) ReadClear();
      FlushWire();
    }
    TrackDrain();
  }

  size_t ReadRoom() const {
    size_t limit = std::max<size_t>(self_.inputLimit_, 1);
    if (in_.size() >= limit) return 0;
    size_t chunk =
        std::max<size_t>(static_cast<size_t>(std::max(self_.receiveBufferSize_, 0)), kMinReadChunk);
    return std::min(limit - in_.size(), chunk);
  }

  void ReadClear() {
    for (int i = 0; i < kReadsPerEvent; ++i) {
      size_t room = ReadRoom();
      if (room == 0) return;
      uint8_t* at = in_.Reserve(room);
      ssize_t n = recv(self_.fd_, at, room, 0);
      if (n > 0) {
        in_.Commit(static_cast<size_t>(n));
        TraceBytes("recv", at, static_cast<size_t>(n));
        newData_ = true;
        if (static_cast<size_t>(n) < room) return;
        inputFilled_ = ReadRoom() == 0;
      } else if (n == 0) {
        eof_ = true;
        return;
      } else if (errno != EINTR) {
        if (!WouldBlock(errno)) SetFailure(ErrorFromErrno(errno), "");
        return;
      }
    }
  }

  // Writes what the socket takes; false when bytes are left (socket full or failed).
  bool FlushWire() {
    while (!wire_.empty()) {
      ssize_t n = send(self_.fd_, wire_.data(), wire_.size(), MSG_NOSIGNAL);
      if (n > 0) {
        wire_.Consume(static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n < 0 && !WouldBlock(errno)) SetFailure(ErrorFromErrno(errno), "");
        return false;
      }
    }
    return true;
  }

  size_t SendClearNow(const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
      ssize_t n = send(self_.fd_, data + done, size - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n < 0 && !WouldBlock(errno)) SetFailure(ErrorFromErrno(errno), "");
        break;
      }
    }
    return done;
  }

  size_t SendTlsNow(const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
      int chunk = static_cast<int>(std::min<size_t>(size - done, INT_MAX));
      ERR_clear_error();
      int n = SSL_write(ssl_, data + done, chunk);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      int error = SSL_get_error(ssl_, n);
      if (error == SSL_ERROR_WANT_WRITE) {
        tlsWantWrite_ = true;
      } else if (error != SSL_ERROR_WANT_READ) {
        TlsFailure();
      }
      break;
    }
    return done;
  }

  void PumpTls(bool readable) {
    tlsWantWrite_ = false;
    if (!wire_.empty() && !FlushWire() && failNumber_) return;
    if (handshaking_) {
      ERR_clear_error();
      int rc = SSL_do_handshake(ssl_);
      if (rc == 1) {
        // Nothing moves until the host has judged the peer's certificate.
        StopHandshakeTimer();
        handshaking_ = false;
        judging_ = true;
        handshakeDone_ = true;
        return;
      }
      int error = SSL_get_error(ssl_, rc);
      if (error == SSL_ERROR_WANT_WRITE) tlsWantWrite_ = true;
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE &&
          error != SSL_ERROR_WANT_X509_LOOKUP) {
        TlsFailure();
      }
      return;
    }
    if (judging_) return;
    if (!appOut_.empty()) {
      appOut_.Consume(SendTlsNow(appOut_.data(), appOut_.size()));
      if (failNumber_) return;
    }
    // Records may wait inside the engine (read ahead) without the socket saying so.
    if (closing_ || eof_ || outputFull_ || !(readable || SSL_has_pending(ssl_))) return;
    inputFilled_ = true;  // unless the engine runs dry first
    while (size_t room = ReadRoom()) {
      uint8_t* at = in_.Reserve(room);
      ERR_clear_error();
      int n = SSL_read(ssl_, at, static_cast<int>(std::min<size_t>(room, INT_MAX)));
      if (n > 0) {
        in_.Commit(static_cast<size_t>(n));
        TraceBytes("recv", at, static_cast<size_t>(n));
        newData_ = true;
        continue;
      }
      inputFilled_ = false;
      int error = SSL_get_error(ssl_, n);
      if (error == SSL_ERROR_ZERO_RETURN) {
        eof_ = true;
      } else if (PeerEndedStream(error)) {
        if (records_.AtBoundary()) {
          // The peer closed its socket without close_notify, after whole records: taken
          // as its end of the stream. An attacker on the path could cut a stream this
          // way between two records unseen; that truncation risk is the one every
          // common server accepts, because so many clients (FTP uploads above all) end
          // their data connections with a plain FIN.
          eof_ = true;
        } else {
          SetFailure(ptConnectionAborted, "TLS error: the connection ended inside a record");
        }
      } else if (error == SSL_ERROR_WANT_WRITE) {
        tlsWantWrite_ = true;
      } else if (error != SSL_ERROR_WANT_READ) {
        TlsFailure();
      }
      return;
    }
  }

  // The engine's read failed only because the socket reached its end (no error of its own,
  // no close_notify).
  bool PeerEndedStream(int error) const {
    if (!socketEnded_ || socketErrno_) return false;
    if (error == SSL_ERROR_SYSCALL) return ERR_peek_error() == 0;
    return error == SSL_ERROR_SSL &&
           ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
  }

  void TlsFailure() {
    if (socketErrno_) {
      SetFailure(ErrorFromErrno(socketErrno_), "");
      return;
    }
    std::string reason = transport::TlsErrorText();
    bool negotiating = handshaking_;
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
      drained_ = true;
    }
    // Every request a peer sends may be answered; a peer that does not read the answers
    // would make us queue them without end. Past the bound we take no more requests (the
    // unread ones wait in the kernel, which then stops the peer) until half has gone out.
    const size_t limit = self_.outputLimit_;
    if (!outputFull_) {
      outputFull_ = limit > 0 && pending > limit;
    } else if (pending <= limit / 2) {
      outputFull_ = false;
      if (std::exchange(dataHeld_, false)) newData_ = true;
    }
  }

  void UpdateInterest() {
    if (self_.fd_ < 0 || !watch_) return;
    uint32_t want = kInterestNone;
    if (connectPending_) {
      want = kInterestWrite;
    } else {
      bool read =
          !closing_ && !eof_ && (handshaking_ || (!judging_ && !outputFull_ && ReadRoom() > 0));
      bool write = !wire_.empty() || (ssl_ && tlsWantWrite_) || fileWaitsForRoom_;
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

  // ---- Notifications.
  void Deliver() {
    quor::Ref<SecureTcp> hold(&self_);
    for (int round = 0; round < kDeliverRounds; ++round) {
      if (failNumber_) {
        // What arrived before the failure is the host's: it hears of it first, and what it
        // does not take then stays readable after the close.
        if (std::exchange(newData_, false)) NotifyData();
        if (self_.fd_ < 0) return;  // the handler ended the connection itself
        int32_t number = std::exchange(failNumber_, 0);
        std::string text = std::move(failText_);
        if (self_.events_) self_.events_->OnError(self_, number, text);
        CloseNow(true);
        return;
      }
      if (self_.fd_ < 0) return;
      if (certificateRequested_) {
        certificateRequested_ = false;
        if (self_.events_) self_.events_->OnCertificateRequested(self_);
        IoStep(false);
      } else if (handshakeDone_) {
        handshakeDone_ = false;
        if (Judge()) {
          judging_ = false;
          becameConnected_ = true;
          IoStep(false);
        }
      } else if (becameConnected_) {
        becameConnected_ = false;
        // Also after a negotiation on an open connection: the host learns the new Protocol.
        SetState(tcpConnected);
        // As a socket reports writable once it is connected, so the host can start sending.
        if (StillIn(tcpConnected) && !closing_ && PendingOutput() == 0 && self_.events_) {
          drained_ = false;
          self_.events_->OnCanSendMore(self_);
        }
      } else if (newData_) {
        newData_ = false;
        NotifyData();
      } else if (drained_) {
        drained_ = false;
        if (self_.state_ == tcpConnected && !closing_ && self_.events_) {
          self_.events_->OnCanSendMore(self_);
        }
      } else if (eof_ && !closing_ && !DataInFlight()) {
        // The peer has finished: it gets what we still owe it, then the connection ends.
        closing_ = true;
        SetState(tcpClosing);
        if (StillIn(tcpClosing)) IoStep(false);
      } else if (closing_ && PendingOutput() == 0) {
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
      if (ssl_) IoStep(false);
      if (newData_ || failNumber_ || drained_ || handshakeDone_ || certificateRequested_ ||
          becameConnected_) {
        PostDeliver();
      }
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
    if (eof_ && self_.fd_ >= 0) PostDeliver();
  }

  bool Judge() {
    X509* peer = SSL_get1_peer_certificate(ssl_);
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
    if (self_.fd_ < 0 || !ssl_) return false;
    if (valid == 0) {
      SetFailure(ptNoCertificate, "The certificate of the remote side was not accepted");
      return false;
    }
    return true;
  }

  void FinishClose() {
    if (ssl_ && !handshaking_ && !judging_) {
      ERR_clear_error();
      SSL_shutdown(ssl_);  // our close_notify; the peer's answer is not awaited
      ERR_clear_error();
    }
    FlushWire();
    shutdown(self_.fd_, SHUT_WR);
    // Unread bytes at close make the kernel reset the connection, which could destroy
    // data the peer has not read yet; take what is there first.
    char sink[4096];
    for (int i = 0; i < 64 && recv(self_.fd_, sink, sizeof(sink), 0) > 0; ++i) {
    }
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

  bool ReadableStill() const { return self_.fd_ >= 0 && !eof_ && !closing_; }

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

  ByteQueue in_;      // application bytes received and not yet taken
  ByteQueue wire_;    // bytes for the socket as they are: all output in the clear
  ByteQueue appOut_;  // clear text the TLS engine has not taken yet

  SSL* ssl_ = nullptr;
  VerifyFindings findings_;
  std::string host_;  // the name connected to, which the server's certificate must carry
  sockaddr_storage peer_{};
  sockaddr_storage local_{};
  bool certificateAsked_ = false;
  int socketErrno_ = 0;
  bool socketEnded_ = false;              // the socket reported the peer's end (recv 0)
  transport::TlsRecordBoundary records_;  // where the bytes given to the engine end

  // Where the connection is.
  bool connectPending_ = false;
  bool handshaking_ = false;
  bool judging_ = false;  // negotiated; the host has not yet judged the peer
  bool tlsWantWrite_ = false;
  bool closing_ = false;      // Close or the peer's end: flush, then finish
  bool eof_ = false;          // the peer will send nothing more
  bool inputFilled_ = false;  // the last read stopped only because the input was full
  bool outputFull_ = false;   // queued output passed OutputLimit: input is held
  bool dataHeld_ = false;     // a data notification waits for the output to drain

  // Produced by I/O, consumed by Deliver.
  bool newData_ = false;
  bool drained_ = false;
  bool fileWaitsForRoom_ = false;  // a SendFile found the socket full
  bool hadPending_ = false;
  bool becameConnected_ = false;
  bool handshakeDone_ = false;
  bool certificateRequested_ = false;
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
std::string SecureTcp::RemoteAddress() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->RemoteAddress();
}
int32_t SecureTcp::RemotePort() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->RemotePort();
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
HResult SecureTcp::SendFile(int fileFd, int64_t offset, size_t count, size_t* sent) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  size_t ignored = 0;
  return impl_->SendFile(fileFd, offset, count, sent ? sent : &ignored);
}
HResult SecureTcp::Search(ByteArray* out, std::string_view token, size_t* count) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Search(out, token, count);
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

namespace quor {
namespace {

// Send's Data may be a byte array or a text; LimitCount 0 (or absent) sends all of it.
HResult DispatchSend(SecureTcp& c, std::span<Variant> args, Variant* result) {
  if (args.empty()) return kBadParamCount;
  std::optional<ByteArray> bytes = args[0].Deref().ToBytes();
  if (!bytes) return kTypeMismatch;
  int32_t limit = 0;
  if (HResult hr = ArgInt32(args, 1, 0, &limit); Failed(hr)) return hr;
  size_t size = bytes->size();
  if (limit > 0 && static_cast<size_t>(limit) < size) size = static_cast<size_t>(limit);
  size_t sent = 0;
  HResult hr = c.Send(bytes->data(), size, &sent);
  if (result) *result = Variant(static_cast<int32_t>(sent));
  return hr;
}

// Receive(Data): Data (by reference) gets a new byte array; it is also the result.
HResult DispatchReceive(SecureTcp& c, std::span<Variant> args, Variant* result) {
  ByteArray bytes;
  HResult hr = c.Receive(&bytes);
  if (!args.empty()) args[0].Deref() = Variant(bytes);
  if (result) *result = Variant(std::move(bytes));
  return hr;
}

// Search(Data, Token, Count): Data and Count by reference; the result is Count.
HResult DispatchSearch(SecureTcp& c, std::span<Variant> args, Variant* result) {
  if (args.size() < 2) return kBadParamCount;
  std::optional<ByteArray> token = args[1].Deref().ToBytes();
  if (!token) return kTypeMismatch;
  ByteArray bytes;
  size_t count = 0;
  HResult hr = c.Search(
      &bytes, std::string_view(reinterpret_cast<const char*>(token->data()), token->size()),
      &count);
  args[0].Deref() = Variant(std::move(bytes));
  if (args.size() > 2) args[2].Deref() = Variant(static_cast<int32_t>(count));
  if (result) *result = Variant(static_cast<int32_t>(count));
  return hr;
}

HResult DispatchConnect(SecureTcp& c, std::span<Variant> args, Variant*) {
  std::string host, localHost;
  int32_t port = 0, localPort = 0;
  if (HResult hr = ArgText(args, 0, "", &host); Failed(hr)) return hr;
  if (HResult hr = ArgInt32(args, 1, 0, &port); Failed(hr)) return hr;
  if (HResult hr = ArgText(args, 2, "", &localHost); Failed(hr)) return hr;
  if (HResult hr = ArgInt32(args, 3, 0, &localPort); Failed(hr)) return hr;
  return c.Connect(host, port, localHost, localPort);
}

std::function<HResult(SecureTcp&, const Variant&)> PutInt32(void (SecureTcp::*set)(int32_t)) {
  return [set](SecureTcp& c, const Variant& v) -> HResult {
    auto n = v.ToInt32();
    if (!n) return kTypeMismatch;
    (c.*set)(*n);
    return kOk;
  };
}

std::function<HResult(SecureTcp&, const Variant&)> PutBool(void (SecureTcp::*set)(bool)) {
  return [set](SecureTcp& c, const Variant& v) -> HResult {
    auto b = v.ToBool();
    if (!b) return kTypeMismatch;
    (c.*set)(*b);
    return kOk;
  };
}

}  // namespace

const MemberTable* SecureTcp::Members() const {
  using B = MemberTableBuilder<SecureTcp>;
  static const MemberTable table =
      B().Method(1, "Connect", DispatchConnect)
          .Method(2, "Send", DispatchSend)
          .Method(3, "Receive", DispatchReceive)
          .Method(4, "Search", DispatchSearch)
          .Method(5, "Close", [](SecureTcp& c, std::span<Variant>, Variant*) { return c.Close(); })
          .Get(6, "State", [](SecureTcp& c) -> Variant { return c.State(); })
          .Method(7, "Abort", [](SecureTcp& c, std::span<Variant>, Variant*) { return c.Abort(); })
          .GetPut(
              8, "Timeout", [](SecureTcp& c) -> Variant { return c.Timeout(); },
              PutInt32(&SecureTcp::SetTimeout))
          .GetPut(
              9, "ReceiveBufferSize", [](SecureTcp& c) -> Variant { return c.ReceiveBufferSize(); },
              PutInt32(&SecureTcp::SetReceiveBufferSize))
          .GetPut(
              10, "SendBufferSize", [](SecureTcp& c) -> Variant { return c.SendBufferSize(); },
              PutInt32(&SecureTcp::SetSendBufferSize))
          .GetPut(
              11, "Socket", [](SecureTcp& c) -> Variant { return c.Socket(); },
              [](SecureTcp& c, const Variant& v) -> HResult {
                auto fd = v.ToInt32();
                return fd ? c.AdoptSocket(*fd) : kTypeMismatch;
              })
          .Get(12, "RemoteAddress", [](SecureTcp& c) -> Variant { return c.RemoteAddress(); })
          .Get(13, "RemotePort", [](SecureTcp& c) -> Variant { return c.RemotePort(); })
          .Get(14, "LocalAddress", [](SecureTcp& c) -> Variant { return c.LocalAddress(); })
          .Get(15, "Blocked", [](SecureTcp& c) -> Variant { return c.Blocked(); })
          .GetPut(
              16, "Ref", [](SecureTcp& c) -> Variant { return static_cast<int64_t>(c.Ref()); },
              [](SecureTcp& c, const Variant& v) -> HResult {
                auto n = v.ToInt64();
                if (!n) return kTypeMismatch;
                c.SetRef(static_cast<uintptr_t>(*n));
                return kOk;
              })
          .Method(17, "Trace",
                  [](SecureTcp& c, std::span<Variant> args, Variant*) -> HResult {
                    std::string file;
                    if (HResult hr = ArgText(args, 0, "", &file); Failed(hr)) return hr;
                    return c.Trace(file);
                  })
          .GetPut(
              18, "Client", [](SecureTcp& c) -> Variant { return c.Client(); },
              PutBool(&SecureTcp::SetClient))
          .Get(19, "LocalPort", [](SecureTcp& c) -> Variant { return c.LocalPort(); })
          .GetPut(
              20, "Certificate", [](SecureTcp& c) -> Variant { return c.GetCertificate(); },
              [](SecureTcp& c, const Variant& v) -> HResult {
                if (v.IsMissing()) {
                  c.ClearCertificate();
                  return kOk;
                }
                if (v.type() != Variant::Type::Object) return kTypeMismatch;
                quor::Ref<Certificate> cert = v.ObjectAs<Certificate>();
                if (!cert) return kTypeMismatch;
                c.SetCertificate(std::move(cert));
                return kOk;
              })
          .GetPut(
              21, "Protocol", [](SecureTcp& c) -> Variant { return c.Protocol(); },
              [](SecureTcp& c, const Variant& v) -> HResult {
                auto n = v.ToInt32();
                return n ? c.SetProtocol(*n) : kTypeMismatch;
              })
          .Method(22, "ClearCertificate",
                  [](SecureTcp& c, std::span<Variant>, Variant*) -> HResult {
                    c.ClearCertificate();
                    return kOk;
                  })
          .GetPut(
              23, "ClientAuthentication",
              [](SecureTcp& c) -> Variant { return c.ClientAuthentication(); },
              PutBool(&SecureTcp::SetClientAuthentication))
          .Get(24, "RemoteCertificate",
               [](SecureTcp& c) -> Variant { return c.RemoteCertificate(); })
          .GetPut(
              26, "HandshakeTimeout", [](SecureTcp& c) -> Variant { return c.HandshakeTimeout(); },
              PutInt32(&SecureTcp::SetHandshakeTimeout))
          .GetPut(
              27, "OutputLimit",
              [](SecureTcp& c) -> Variant { return static_cast<int64_t>(c.OutputLimit()); },
              [](SecureTcp& c, const Variant& v) -> HResult {
                auto n = v.ToInt64();
                if (!n || *n < 0) return kTypeMismatch;
                c.SetOutputLimit(static_cast<size_t>(*n));
                return kOk;
              })
          .GetPut(
              25, "InputLimit",
              [](SecureTcp& c) -> Variant { return static_cast<int64_t>(c.InputLimit()); },
              [](SecureTcp& c, const Variant& v) -> HResult {
                auto n = v.ToInt64();
                if (!n || *n <= 0) return kTypeMismatch;
                c.SetInputLimit(static_cast<size_t>(*n));
                return kOk;
              })
          .Build();
  return &table;
}

}  // namespace quor
