// Helpers of the transport tests: certificates made at run time, event recorders and a
// bounded way to run the message loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outside/transport/SecureListener.h"
#include "outside/transport/SecureTcp.h"
#include "platform/MessageLoop.h"

namespace quor::testing {

// Certificates and keys in a temporary directory, made once per test program. Every
// "...Pem" file holds the certificate followed by its key.
struct TestPki {
  std::string dir;
  std::string caCert;         // the test CA (a root nobody trusts but us)
  std::string serverPem;      // signed by the CA; for 127.0.0.1 and localhost
  std::string selfSignedPem;  // its own issuer
  std::string expiredPem;     // signed by the CA, expired yesterday
  std::string clientPem;      // a client identity signed by the CA
  std::string serverP12;      // serverPem as PKCS#12
  std::string p12Password = "s3cret";
};
const TestPki& Pki();

Ref<Certificate> LoadIdentity(const std::string& pem);

// Runs the loop until done() or ms milliseconds; false on timeout.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
  return MessageLoop::Current().RunUntil(done, ms);
}

// Records a connection's notifications and lets a test react to them. Attached
// connections are held and unhooked when the recorder goes, so a connection that a posted
// message keeps alive never reports to a recorder of a finished test.
struct TcpRecorder : ISecureTcpEvents {
  std::vector<Ref<SecureTcp>> attached;
  void Attach(const Ref<SecureTcp>& c) {
    c->SetEvents(this);
    attached.push_back(c);
  }
  ~TcpRecorder() override {
    for (auto& c : attached) c->SetEvents(nullptr);
  }
  std::vector<int32_t> states;
  std::vector<std::pair<int32_t, std::string>> errors;
  int dataCount = 0;
  int canSendCount = 0;
  int certificateRequests = 0;
  struct Judgement {
    bool trustedRoot, validDate, validSignature;
    int16_t initialValid;
  };
  std::vector<Judgement> judgements;
  // What the handler answers for valid; unset: leave it as it came.
  std::optional<int16_t> verdict;

  std::function<void(SecureTcp&)> onData;
  std::function<void(SecureTcp&)> onState;
  std::function<void(SecureTcp&)> onCanSend;
  std::function<void(SecureTcp&)> onCertificateRequested;

  void OnStateChanged(SecureTcp& c) override {
    states.push_back(c.State());
    if (onState) onState(c);
  }
  void OnError(SecureTcp&, int32_t number, const std::string& text) override {
    errors.emplace_back(number, text);
  }
  void OnDataArrived(SecureTcp& c) override {
    ++dataCount;
    if (onData) onData(c);
  }
  void OnCanSendMore(SecureTcp& c) override {
    ++canSendCount;
    if (onCanSend) onCanSend(c);
  }
  void OnCertificateRequested(SecureTcp& c) override {
    ++certificateRequests;
    if (onCertificateRequested) onCertificateRequested(c);
  }
  void OnAuthenticate(SecureTcp&, Certificate*, bool trustedRoot, bool validDate,
                      bool validSignature, int16_t& valid) override {
    judgements.push_back({trustedRoot, validDate, validSignature, valid});
    if (verdict) valid = *verdict;
  }
  bool Closed() const { return !states.empty() && states.back() == tcpClosed; }
};

// Sends each accepted connection's notifications to one recorder (tests with one client)
// and remembers the connections.
struct ListenerRecorder : ISecureListenerEvents {
  TcpRecorder child;
  std::vector<Ref<SecureListener>> attached;
  void Attach(const Ref<SecureListener>& l) {
    l->SetEvents(this);
    attached.push_back(l);
  }
  ~ListenerRecorder() override {
    for (auto& l : attached) l->SetEvents(nullptr);
  }
  std::vector<SecureTcp*> seen;

  void Note(SecureTcp& c) {
    if (seen.empty() || seen.back() != &c) {
      bool known = false;
      for (auto* s : seen) known = known || s == &c;
      if (!known) seen.push_back(&c);
    }
  }
  void OnChildError(SecureTcp& c, int32_t n, const std::string& t) override {
    Note(c);
    child.OnError(c, n, t);
  }
  void OnChildDataArrived(SecureTcp& c) override {
    Note(c);
    child.OnDataArrived(c);
  }
  void OnChildCanSendMore(SecureTcp& c) override {
    Note(c);
    child.OnCanSendMore(c);
  }
  void OnChildStateChanged(SecureTcp& c) override {
    Note(c);
    child.OnStateChanged(c);
  }
  void OnChildAuthenticate(SecureTcp& c, Certificate* r, bool t, bool d, bool s,
                           int16_t& valid) override {
    Note(c);
    child.OnAuthenticate(c, r, t, d, s, valid);
  }
};

std::string Text(const ByteArray& bytes);

}  // namespace quor::testing
