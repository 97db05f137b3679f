// Accepts TCP connections and hands each one, as a SecureTcp, to its owner.
//
// Every accepted connection takes over the listener's Protocol, Certificate,
// ClientAuthentication and HandshakeTimeout, negotiates first when Protocol is not
// secureNone, and reports its
// notifications through the listener with the connection first. The listener holds each
// open accepted connection (Children) until it reports tcpClosed; StopListening ends
// accepting only. Runs on the creating thread's MessageLoop. Out of descriptors, waiting
// connections are accepted and closed at once (see Acceptor.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outside/OutsideExport.h"
#include "outside/transport/Acceptor.h"
#include "outside/transport/SecureTcp.h"

namespace quor {

class SecureListener;
namespace transport {
class ProxyGate;
}

class QUOR_OUTSIDE_API ISecureListenerEvents {
 public:
  virtual ~ISecureListenerEvents() = default;
  virtual void OnChildError(SecureTcp& child, int32_t number, const std::string& description) {}
  virtual void OnChildDataArrived(SecureTcp& child) {}
  virtual void OnChildCanSendMore(SecureTcp& child) {}
  virtual void OnChildStateChanged(SecureTcp& child) {}
  virtual void OnChildAuthenticate(SecureTcp& child, Certificate* remote, bool trustedRoot,
                                   bool validDate, bool validSignature, int16_t& valid) {}
};

class QUOR_OUTSIDE_API SecureListener : public DispatchObject {
 public:
  SecureListener();
  ~SecureListener() override;

  void SetEvents(ISecureListenerEvents* events) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    events_ = events;
  }

  // Status: success when its low 16 bits are 0; otherwise an ErrorResult of the socket
  // error (ptAddressInUse, ...). address empty: every IPv4 address; an IPv6 address: IPv6
  // only ("::": every IPv6 address); "any": both families. backlog <= 0: default.
  HResult Listen(int32_t port, const std::string& address = "", int32_t backlog = 0);
  void StopListening();
  bool Listening() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return acceptor_.IsOpen();
  }
  void SetReuseAddress(bool reuse) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    reuseAddress_ = reuse;
  }
  // A setting of our own, for the next Listen: listeners in several threads of one
  // process may then take the same port, each accepting a share of its connections
  // (SO_REUSEPORT), so that one server per thread can use every core.
  bool SharePort() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return sharePort_;
  }
  void SetSharePort(bool share) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    sharePort_ = share;
  }

  std::string LocalAddress() const;
  int32_t LocalPort() const;

  int32_t Protocol() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return protocol_;
  }
  void SetProtocol(int32_t protocol) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    protocol_ = protocol;
  }
  quor::Ref<Certificate> GetCertificate() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return certificate_;
  }
  void SetCertificate(quor::Ref<Certificate> certificate) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    certificate_ = std::move(certificate);
  }
  bool ClientAuthentication() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return clientAuthentication_;
  }
  void SetClientAuthentication(bool on) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    clientAuthentication_ = on;
  }
  // Milliseconds each accepted connection's negotiations may take (0: no limit).
  int32_t HandshakeTimeout() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return handshakeTimeoutMs_;
  }
  void SetHandshakeTimeout(int32_t ms) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    handshakeTimeoutMs_ = ms;
  }

  // A setting of our own: behind a load balancer that speaks the PROXY protocol (v1 or
  // v2), each connection starts with a header naming the client. On: connections from
  // outside trustedRanges ("ADDRESS[/PREFIX]") are closed at once, and an accepted
  // connection reports the client the header named as its RemoteAddress and RemotePort
  // (ProxyGate.h). False, with nothing changed, for an entry that is no range.
  bool SetProxyProtocol(bool on, const std::vector<std::string>& trustedRanges);
  bool ProxyProtocol() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return proxyGate_ != nullptr;
  }

  // The open accepted connections, in order of acceptance.
  const std::vector<quor::Ref<SecureTcp>>& Children() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return children_;
  }
  int32_t ChildCount() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return static_cast<int32_t>(children_.size());
  }

 protected:
  const MemberTable* Members() const override;

 private:
  class ChildEvents;
  // proxiedAddress: the client a PROXY header named (empty: none).
  void Adopt(int fd, const std::string& proxiedAddress = {}, int32_t proxiedPort = 0);
  void ChildClosed(SecureTcp& child);

  ISecureListenerEvents* events_ = nullptr;
  transport::Acceptor acceptor_;
  bool reuseAddress_ = false;
  bool sharePort_ = false;
  int32_t handshakeTimeoutMs_ = 0;
  int32_t protocol_ = secureNone;
  quor::Ref<Certificate> certificate_;
  bool clientAuthentication_ = false;
  std::vector<quor::Ref<SecureTcp>> children_;
  LoopThread loopThread_;
  std::unique_ptr<ChildEvents> childEvents_;
  std::unique_ptr<transport::ProxyGate> proxyGate_;
};

}  // namespace quor
