// One TCP connection, in the clear or protected by TLS, driven by the message loop.
//
// Threading and lifetime: created and used on one thread; notifications come on that
// thread's MessageLoop, synchronously, and a notification may arrive from inside a call
// (the closed state from inside Close). The connection holds itself alive while it
// delivers a notification, so a handler may release the last other reference.
//
// Notifications (ISecureTcpEvents, numbered as on the automation interface): 1 state
// changed, 2 error, 3 data arrived, 4 can send more, 5 certificate requested, 6 certificate
// to be judged. Every change of State is notified. A data notification asks for one Search
// or Receive and repeats (posted) while unread bytes remain. With Timeout 0 no call blocks;
// with a positive Timeout, Connect, Send, Search and Receive return only when done, failed
// or timed out (ptTimeout), pumping the message loop meanwhile so other notifications keep
// arriving. A connection whose Protocol is not secureNone negotiates before it reports
// tcpConnected; setting Protocol to secureAuto on an open connection negotiates on it and
// reports tcpConnected again, keeping Ref.
//
// No clear text is carried into a protected session: setting Protocol on an open
// connection discards every byte received and not yet taken, on either side. Only bytes
// that reach the socket after that are the negotiation's. Whatever was unread then was
// sent before the peer could know of the switch (a server's go-ahead has just been sent;
// a server speaks TLS only after the client's hello), so it can only be commands pipelined
// behind the request or bytes an attacker on the path added; taken after the negotiation
// they would pass for protected input. Hence: take the peer's request (server) or the
// go-ahead reply (client) with Search, answer or check it, and set Protocol in the same
// notification, before returning to the loop. A client must not send its hello before the
// go-ahead; if it did, that hello is discarded and the negotiation times out.
// HandshakeTimeout (milliseconds, 0: none) bounds every negotiation from its start; one
// not finished by then fails with ptTimeout ("TLS negotiation timed out") and closes.
//
// Memory is bounded: unread input never grows past InputLimit (default 64 KiB); a Search
// whose token has not appeared within that many bytes ends the connection with an error
// (ptNoBufferSpace). Queued output is bounded by OutputLimit (default 256 KiB, 0: none):
// while more than that waits for the socket, the connection reads nothing and holds its
// data notifications, so a peer that sends requests without reading the answers is
// stopped by the kernel's own buffers; both resume once half of it has gone out. Send
// itself never refuses bytes; senders of bulk data pace themselves with "can send more".
//
// State notifications: Connect and AdoptSocket go tcpConnecting -> tcpConnected (after the
// negotiation, if any); Close goes tcpClosing -> tcpClosed once buffered output is written
// (possibly before Close returns); the peer's close goes tcpClosing -> tcpClosed after the
// data notifications for what had arrived; Abort and every failure (an error notification
// first) go straight to tcpClosed. Bytes that arrived before a failure are notified before
// the error, and what is not taken then stays readable (Receive) after tcpClosed.
//
// A TLS peer that closes its socket without close_notify has ended its stream when the
// bytes stop between two records (the peer's close, as with close_notify); when they stop
// inside a record, or the peer resets, it is a failure (ptConnectionAborted,
// ptConnectionReset). "Can send more" comes once after tcpConnected and then
// each time buffered output has been written out. While a blocking Search or Receive of
// this connection waits, its own data notifications are held back and come afterwards.
// A blocking Search or Receive that finds the peer's stream ended and nothing (or no whole
// token) left fails at once (ptNotConnected, or the failure that ended it) and leaves the
// connection closed; it never returns an empty success the caller would repeat for ever.
//
// The automation members (names and DISPIDs) are listed once, in SecureTcpAutomation.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "outside/OutsideExport.h"
#include "outside/transport/Certificate.h"
#include "outside/transport/TransportConstants.h"
#include "platform/Dispatch.h"
#include "platform/LoopThread.h"
#include "platform/MessageLoop.h"

namespace quor {

class SecureTcp;

// The receiver of a connection's notifications (one per connection; the owner sets it).
class QUOR_OUTSIDE_API ISecureTcpEvents {
 public:
  virtual ~ISecureTcpEvents() = default;
  virtual void OnStateChanged(SecureTcp& connection) {}
  virtual void OnError(SecureTcp& connection, int32_t number, const std::string& description) {}
  virtual void OnDataArrived(SecureTcp& connection) {}
  virtual void OnCanSendMore(SecureTcp& connection) {}
  virtual void OnCertificateRequested(SecureTcp& connection) {}
  // valid starts true only when trustedRoot, validDate and validSignature all hold; the
  // value it has when the last handler returns decides (-1 accept, 0 refuse).
  virtual void OnAuthenticate(SecureTcp& connection, Certificate* remote, bool trustedRoot,
                              bool validDate, bool validSignature, int16_t& valid) {}
};

class QUOR_OUTSIDE_API SecureTcp : public DispatchObject {
 public:
  SecureTcp();
  ~SecureTcp() override;

  // The receiver of notifications; not owned. nullptr stops them.
  void SetEvents(ISecureTcpEvents* events) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    events_ = events;
  }

  // The host's own value (automation property Ref), kept and never interpreted; 0 when none.
  uintptr_t Ref() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return ref_;
  }
  void SetRef(uintptr_t ref) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    ref_ = ref;
  }

  // The C++ owner of this connection (the FTP server keeps its session record here);
  // nullptr when none. Not reachable through automation, so no host can forge or clear it.
  void* Owner() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return owner_;
  }
  void SetOwner(void* owner) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    owner_ = owner;
  }

  int32_t State() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return state_;
  }
  int32_t Protocol() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return protocol_;
  }
  // On an open connection, secureAuto/secureTLS discards unread input and starts the
  // negotiation (see above).
  HResult SetProtocol(int32_t protocol);
  quor::Ref<Certificate> GetCertificate() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return certificate_;
  }
  void SetCertificate(quor::Ref<Certificate> certificate) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    certificate_ = std::move(certificate);
  }
  void ClearCertificate() {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    certificate_ = nullptr;
  }
  // Ask the peer for a certificate when negotiating as the server side.
  bool ClientAuthentication() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return clientAuthentication_;
  }
  void SetClientAuthentication(bool on) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    clientAuthentication_ = on;
  }
  // The certificate the peer presented in the last negotiation, if any.
  quor::Ref<Certificate> RemoteCertificate() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return remoteCertificate_;
  }

  int32_t Timeout() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return timeoutMs_;
  }
  void SetTimeout(int32_t ms) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    timeoutMs_ = ms;
  }
  int32_t ReceiveBufferSize() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return receiveBufferSize_;
  }
  void SetReceiveBufferSize(int32_t bytes);
  int32_t SendBufferSize() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return sendBufferSize_;
  }
  void SetSendBufferSize(int32_t bytes);
  size_t InputLimit() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return inputLimit_;
  }
  void SetInputLimit(size_t bytes) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    inputLimit_ = bytes;
  }
  size_t OutputLimit() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return outputLimit_;
  }
  void SetOutputLimit(size_t bytes) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    outputLimit_ = bytes;
  }
  // Milliseconds a negotiation may take from its start (0: no limit); applies to the next.
  int32_t HandshakeTimeout() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return handshakeTimeoutMs_;
  }
  void SetHandshakeTimeout(int32_t ms) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    handshakeTimeoutMs_ = ms;
  }
  // Whether a negotiation as the server side sends TLS 1.3 session tickets (default true).
  // Off for connections whose peer never reads (upload data connections): an unread
  // ticket turns the peer's close into a reset. Applies to the next negotiation.
  bool SessionTickets() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return sessionTickets_;
  }
  void SetSessionTickets(bool on) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    sessionTickets_ = on;
  }
  // Whether every read is acknowledged at once (TCP_QUICKACK; default false). For
  // connections whose peer mostly sends, often in small writes with Nagle's algorithm on
  // (FTP uploads): otherwise each of its writes after a handshake waits for our delayed
  // acknowledgement. Applies from the next read.
  bool QuickAck() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return quickAck_;
  }
  // How much one read of a clear connection asks of the socket (0: ReceiveBufferSize, at
  // least 16 KiB). Unlike ReceiveBufferSize it leaves the kernel's buffer (and its
  // autotuning) alone: a bulk receiver takes what arrived in fewer, larger reads.
  void SetReadChunk(size_t bytes) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    readChunk_ = bytes;
  }
  void SetQuickAck(bool on) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    quickAck_ = on;
  }
  // Where TLS sessions come from, on the server side. Every session a negotiation of this
  // connection issues (a full handshake's, every ticket sent) carries this connection's
  // stamp: random, of this connection alone, fixed from its first negotiation ("" before).
  // After a negotiation, ResumedSessionStamp is the stamp of the session the peer resumed,
  // "" after a full handshake; it is known when tcpConnected is notified, before any
  // application byte is read or written, so a receiver can still refuse the connection.
  const std::string& IssuedSessionStamp() const;
  const std::string& ResumedSessionStamp() const;
  // true: the client side of the TLS negotiation (verifies the server); false: server side.
  bool Client() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return client_;
  }
  void SetClient(bool client) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    client_ = client;
  }

  // Adopts an accepted socket: the connection owns fd from now on and starts at once
  // (negotiating first when Protocol is not secureNone).
  HResult AdoptSocket(int fd);
  int Socket() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return fd_;
  }

  std::string RemoteAddress() const;
  int32_t RemotePort() const;
  // The client a trusted load balancer named for this connection (PROXY protocol, a
  // setting of our own on the listener): RemoteAddress and RemotePort report it from then
  // on instead of the balancer's own address.
  void SetProxiedPeer(std::string address, int32_t port);
  std::string LocalAddress() const;
  int32_t LocalPort() const;
  // A blocking call of this connection is waiting.
  bool Blocked() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return blocked_;
  }

  // Resolves and connects; as the client side it then negotiates when Protocol asks.
  HResult Connect(const std::string& remoteName, int32_t remotePort,
                  const std::string& localName = "", int32_t localPort = 0);
  // Sends all size bytes (*sent = size); what the socket does not take now is buffered
  // and "can send more" is notified when that buffer has drained. (The automation Send's
  // LimitCount is applied before this call.)
  HResult Send(const uint8_t* data, size_t size, size_t* sent = nullptr);
  HResult Send(std::string_view text, size_t* sent = nullptr) {
    return Send(reinterpret_cast<const uint8_t*>(text.data()), text.size(), sent);
  }
  // Sends up to count bytes of the open file fileFd from offset straight from the page
  // cache, on a plain connection with nothing buffered and no trace running. kOk with
  // *sent bytes taken (0: the file ended); kFalse when the socket is full now, and "can
  // send more" follows once it has room; kNotImplemented when this connection cannot
  // (TLS, buffered output): the caller sends the bytes itself.
  HResult SendFile(int fileFd, int64_t offset, size_t count, size_t* sent);
  // Bytes waiting to be written by the socket (0 when all was handed over).
  size_t PendingOutput() const;
  // Bytes received and not yet taken by Search or Receive.
  size_t PendingInput() const;
  // Every byte that has arrived, taken from the input.
  HResult Receive(ByteArray* out);
  // At most maxBytes of it, the rest left for later (a rate of our own): never waits.
  HResult Receive(ByteArray* out, size_t maxBytes);
  // The bytes up to and including the first occurrence of token, taken from the input;
  // *count 0 and nothing taken while the token has not arrived.
  HResult Search(ByteArray* out, std::string_view token, size_t* count);
  // Gives back bytes that Receive took and that belong to a later reader (the replies of
  // pipelined commands behind a body): the next Search or Receive takes them first.
  void Unreceive(std::span<const uint8_t> bytes);
  // Graceful: buffered output is sent, then the connection is shut down and closed.
  HResult Close();
  // At once; buffered input and output are dropped.
  HResult Abort();
  // Records sent and received bytes to file (empty: stop tracing).
  HResult Trace(const std::string& file);

 protected:
  const MemberTable* Members() const override;

 private:
  class Impl;
  friend class Impl;
  std::unique_ptr<Impl> impl_;
  std::string proxiedAddress_;
  int32_t proxiedPort_ = 0;
  ISecureTcpEvents* events_ = nullptr;
  uintptr_t ref_ = 0;
  void* owner_ = nullptr;
  LoopThread loopThread_;
  int fd_ = -1;
  int32_t state_ = tcpClosed;
  int32_t protocol_ = secureNone;
  quor::Ref<Certificate> certificate_;
  quor::Ref<Certificate> remoteCertificate_;
  bool clientAuthentication_ = false;
  int32_t timeoutMs_ = 0;
  int32_t receiveBufferSize_ = 65536;
  int32_t sendBufferSize_ = 65536;
  size_t inputLimit_ = 65536;
  size_t outputLimit_ = 256 * 1024;
  int32_t handshakeTimeoutMs_ = 0;
  bool client_ = true;
  bool sessionTickets_ = true;
  bool quickAck_ = false;
  size_t readChunk_ = 0;
  bool blocked_ = false;
};

}  // namespace quor
