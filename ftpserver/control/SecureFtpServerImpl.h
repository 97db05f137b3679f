// The state and the workings of SecureFtpServer, behind its pointer to an implementation:
// the engine's host (ftp::EngineHost) and the receiver of the listener's notifications.
// Private to the library; hosts see only SecureFtpServer.h. Threading and lifetime are the
// server's (SecureFtpServer.h): the server owns its Impl and destroys it with itself.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "ftpserver/control/SharedAdmission.h"
#include "ftpserver/engine/FtpModule.h"
#include "ftpserver/control/SecureFtpServer.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/HashLogin.h"
#include "ftpserver/engine/SessionRecord.h"
#include "outside/transport/SecureListener.h"
#include "platform/ConnectionPoint.h"
#include "platform/MessageLoop.h"

namespace quor {

class BeneathRoot;

class SecureFtpServer::Impl : public ftp::EngineHost, private ISecureListenerEvents {
 public:
  Impl();
  ~Impl() override;

  // The properties and methods SecureFtpServer forwards here (SecureFtpServer.h).
  int32_t Count() const;
  std::string LocalAddress() const;
  int32_t LocalPort() const;
  Ref<FtpSessions> Sessions() const { return sessions_; }
  const std::string& LogDirectory() const { return settings_.logDirectory; }
  void SetLogDirectory(const std::string& directory);
  int32_t MaxIdleTime() const { return settings_.maxIdleTime; }
  void SetMaxIdleTime(int32_t minutes) { settings_.maxIdleTime = minutes; }
  const std::string& QuitMessage() const { return settings_.quitMessage; }
  void SetQuitMessage(const std::string& text);
  bool RestartAllowed() const { return settings_.restartAllowed; }
  void SetRestartAllowed(bool allowed) { settings_.restartAllowed = allowed; }
  const std::string& Status() const { return settings_.status; }
  void SetStatus(const std::string& text);
  const std::string& SystemName() const { return settings_.systemName; }
  void SetSystemName(const std::string& text);
  const std::string& WelcomeMessage() const { return settings_.welcomeMessage; }
  void SetWelcomeMessage(const std::string& text);
  Ref<Certificate> GetCertificate() const;
  void SetCertificate(Ref<Certificate> certificate);
  bool ClientAuthentication() const;
  void SetClientAuthentication(bool on);
  int32_t Protocol() const;
  void SetProtocol(int32_t protocol);
  int32_t Authentication() const { return settings_.authentication; }
  void SetAuthentication(int32_t flags);
  void SetSecretKey(const std::string& keyText);
  bool EndEvent() const { return settings_.endEvent; }
  void SetEndEvent(bool on) { settings_.endEvent = on; }
  bool RequestAccountInfo() const { return settings_.requestAccountInfo; }
  void SetRequestAccountInfo(bool on) { settings_.requestAccountInfo = on; }
  // Milliseconds a control connection's negotiation may take (implicit: from the accept;
  // explicit: from AUTH) before the connection is closed; 0: no limit. Connections
  // accepted afterwards take the new value.
  int32_t HandshakeTimeout() const;
  void SetHandshakeTimeout(int32_t ms);
  // Open control connections allowed in all and from one remote address (0: no limit,
  // the initial value). A connection past either is refused when accepted: in the clear
  // it gets kTooManyConnections and a close; one that would negotiate TLS first cannot
  // read a clear reply and is closed without one, before its handshake is paid for.
  int32_t MaxClients() const { return admission_->MaxClients(); }
  void SetMaxClients(int32_t n) { admission_->SetMaxClients(n); }
  int32_t MaxClientsPerAddress() const { return admission_->MaxPerAddress(); }
  void SetMaxClientsPerAddress(int32_t n) { admission_->SetMaxPerAddress(n); }
  bool SharePort() const { return listener_ && listener_->SharePort(); }
  void SetSharePort(bool on) {
    if (listener_) listener_->SetSharePort(on);
  }
  void ShareLimitsWith(const Impl& other) { admission_ = other.admission_; }

  // Methods.
  HResult Start(const std::string& rootDirectory, int32_t localPort = 21,
                const std::string& localAddress = "", int32_t backlog = 0);
  HResult Pause();
  HResult Stop();
  HResult About();

  // The connection point of _ISecureFtpServerEvents.
  HResult Advise(Ref<DispatchObject> sink, uint32_t* cookie);
  HResult Unadvise(uint32_t cookie);

  SecureFtpServer::RunState GetRunState() const { return runState_; }
  // The idle sweep's period (60,000 ms); tests shorten it.
  void SetIdleTimerPeriod(uint32_t ms) { idleTimerPeriod_ = ms; }

  // Defences against password guessing, beyond the documented behaviour and all off until
  // a host sets them: a refused PASS is answered after delayMs and the connection ends
  // after maxFailures refusals (0: never); an address with more than addressLimit
  // failures within windowMs gets "421" at connect and no password judged (0: no limit).
  void SetLoginFailurePolicy(uint32_t delayMs, uint32_t maxFailures, uint32_t addressLimit,
                             uint32_t windowMs = 60000);
  // In the explicit modes, whether USER is taken before AUTH (true by default).
  void SetPlainLoginAllowed(bool allowed) { settings_.plainLoginAllowed = allowed; }
  // Time a transfer's data connection has to come up, connect and negotiation included
  // (60,000 ms by default), and a running transfer to move its next byte (300,000 ms);
  // then the transfer ends with 425 or 426 and the session goes on. There is no
  // "never": 0 is taken as 1 ms. A change applies to transfers started afterwards.
  uint32_t DataTimeout() const { return settings_.dataTimeoutMs; }
  void SetDataTimeout(uint32_t ms) { settings_.dataTimeoutMs = ms ? ms : 1; }
  uint32_t StallTimeout() const { return settings_.stallTimeoutMs; }
  void SetStallTimeout(uint32_t ms) { settings_.stallTimeoutMs = ms ? ms : 1; }
  void SetHostVerbsBeforeLogin(std::vector<std::string> verbs) {
    settings_.hostVerbsBeforeLogin = std::move(verbs);
  }
  void SetFreeFormHostReplies(bool on) { settings_.freeFormHostReplies = on; }
  void SetListingsByHost(bool on) { settings_.listingsByHost = on; }
  std::shared_ptr<const BeneathRoot> RootBeneath() const { return root_; }
  // Extended data verbs, passive port range and announced address (SecureFtpServer.h).
  bool ExtendedDataVerbs() const { return settings_.extendedDataVerbs; }
  void SetExtendedDataVerbs(bool on) { settings_.extendedDataVerbs = on; }
  void SetRenameReplaces(bool on) { settings_.renameReplaces = on; }
  int32_t PassivePortFirst() const { return settings_.passivePortFirst; }
  int32_t PassivePortLast() const { return settings_.passivePortLast; }
  void SetPassivePorts(int32_t first, int32_t last);
  const std::string& PassiveAddress() const { return settings_.passiveAddress; }
  void SetPassiveAddress(const std::string& address);
  bool TlsSessionReuse() const { return settings_.tlsSessionReuse; }
  void SetTlsSessionReuse(bool required) { settings_.tlsSessionReuse = required; }
  bool SetProxyProtocol(bool on, const std::vector<std::string>& trustedProxies) {
    return listener_ && listener_->SetProxyProtocol(on, trustedProxies);
  }

  // EngineHost.
  const ftp::ServerSettings& Settings() const override { return settings_; }
  std::string ListenerAddress() const override { return LocalAddress(); }
  int32_t ListenerPort() const override { return LocalPort(); }
  void RaiseEvent(DispId event, std::vector<Variant> args) override;
  const ftp::HashLoginKeys& HashKeys() const override { return hashKeys_; }
  void PostToServer(std::function<void()> message) override;
  int32_t ListenerProtocol() const override { return Protocol(); }
  Ref<Certificate> ListenerCertificate() const override { return GetCertificate(); }
  void NoteLoginFailure(const std::string& address) override;
  bool RefusesAddress(const std::string& address) override;
  void ResumeLines(SecureTcp& connection) override;

 private:
  // Counts this server among the library's live objects (DllCanUnloadNow).
  ModuleObject liveObject_{ftp::FtpModule()};

  // Listener notifications for child connections.
  void OnChildStateChanged(SecureTcp& child) override;
  void OnChildDataArrived(SecureTcp& child) override;
  void OnChildError(SecureTcp& child, int32_t number, const std::string& description) override;
  void OnChildAuthenticate(SecureTcp& child, Certificate* remote, bool trustedRoot, bool validDate,
                           bool validSignature, int16_t& valid) override;

  // Counts the connection against the limits; false when it has been refused and closed.
  bool Admit(SecureTcp& connection);
  void AcceptSession(SecureTcp& connection);
  void CloseSession(SecureTcp& connection);
  // Takes and dispatches one line; false when none was taken.
  bool TakeLine(SecureTcp& connection);
  // A line that fills the control connection's input limit (64 KiB) without ending:
  // "500 Command line too long.", then the connection closes, its rest unread.
  void RefuseLongLine(SecureTcp& connection);
  void IdleSweep();
  void StartIdleTimer();
  void StopIdleTimer();
  static ftp::SessionRecord* RecordOf(const SecureTcp& connection);

  ftp::ServerSettings settings_;
  // The root given to the last successful Start, held open from then until Stop.
  std::shared_ptr<const BeneathRoot> root_;
  // Shared with the servers of the other threads that serve the same port.
  std::shared_ptr<ftp::SharedAdmission> admission_ = std::make_shared<ftp::SharedAdmission>();
  Ref<SecureListener> listener_;
  Ref<FtpSessions> sessions_;
  std::list<Ref<ftp::SessionRecord>> recordList_;
  SecureFtpServer::RunState runState_ = SecureFtpServer::RunState::Stopped;
  struct ListenArguments {
    int32_t port = 0;
    std::string address;
    int32_t backlog = 0;
  } savedListen_;
  uint32_t idleTimerPeriod_ = 60000;
  MessageLoop::TimerId idleTimer_ = 0;
  ftp::HashLoginKeys hashKeys_;
  ConnectionPoint<DispatchObject> events_;
  // Cleared on destruction, so that a posted completion never reaches a dead server.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quor
