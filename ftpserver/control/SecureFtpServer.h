// SecureFtpServer: the FTP server object a host embeds.
//
// Threading and lifetime: create, call and release it on one thread, and run that thread's
// MessageLoop (debug builds assert this at every public entry); every transport notification, the idle timer, the transfer completions and
// the host's event handlers run there, one at a time, and a handler may call back into
// the server (Stop inside SessionInit closes connections at once). The server owns its
// listener and session collection; each accepted connection gets a SessionRecord that
// lives until the connection has closed and the command being dispatched has finished.
// Releasing the last reference tears everything down without raising SessionEnd.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ControlExtent.h"
#include "ftpserver/control/AuthenticationTypes.h"
#include "ftpserver/control/FtpExport.h"
#include "ftpserver/control/SecureFtpServerEvents.h"
#include "outside/ftpobjects/FtpObjects.h"
#include "outside/transport/Certificate.h"
#include "platform/Dispatch.h"
#include "platform/HResult.h"
#include "platform/LoopThread.h"
#include "platform/RgbaImage.h"

namespace quor {

class BeneathRoot;

inline constexpr const char* kSecureFtpServerProgId = "Quor.SecureFtpServer";
inline constexpr const char* kSecureFtpServerVersionedProgId = "Quor.SecureFtpServer.1";
inline constexpr const char* kSecureFtpServerClassId = "{D5B52C25-8DE7-48BC-869D-E3ACE527BACA}";
inline constexpr const char* kSecureFtpServerIid = "{BE7109DA-8B33-48CA-85FE-046D062E33F4}";

// How long a control connection may take over its TLS negotiation, unless the host says.
inline constexpr int32_t kDefaultHandshakeTimeoutMs = 30000;
// What a connection past MaxClients or MaxClientsPerAddress is told before it is closed.
inline constexpr const char* kTooManyConnections = "421 Too many connections.\r\n";

// The environment variable that holds the deployment's default hash-login key text.
inline constexpr const char* kDefaultSecretKeyVariable = "QUOR_FTP_SECRET_KEY";

class QUOR_FTP_API SecureFtpServer : public DispatchObject {
 public:
  enum class RunState { Stopped, Running, Paused };

  SecureFtpServer();
  ~SecureFtpServer() override;

  // Properties (DISPIDs in the member table).
  int32_t Count() const;
  std::string LocalAddress() const;
  int32_t LocalPort() const;
  Ref<FtpSessions> Sessions() const;
  const std::string& LogDirectory() const;
  void SetLogDirectory(const std::string& directory);
  int32_t MaxIdleTime() const;
  void SetMaxIdleTime(int32_t minutes);
  const std::string& QuitMessage() const;
  void SetQuitMessage(const std::string& text);
  bool RestartAllowed() const;
  void SetRestartAllowed(bool allowed);
  const std::string& Status() const;
  void SetStatus(const std::string& text);
  const std::string& SystemName() const;
  void SetSystemName(const std::string& text);
  const std::string& WelcomeMessage() const;
  void SetWelcomeMessage(const std::string& text);
  Ref<Certificate> GetCertificate() const;
  void SetCertificate(Ref<Certificate> certificate);
  bool ClientAuthentication() const;
  void SetClientAuthentication(bool on);
  int32_t Protocol() const;
  void SetProtocol(int32_t protocol);
  int32_t Authentication() const;
  void SetAuthentication(int32_t flags);
  void SetSecretKey(const std::string& keyText);
  bool EndEvent() const;
  void SetEndEvent(bool on);
  bool RequestAccountInfo() const;
  void SetRequestAccountInfo(bool on);
  // Milliseconds a control connection's negotiation may take (implicit: from the accept;
  // explicit: from AUTH) before the connection is closed; 0: no limit. Connections
  // accepted afterwards take the new value.
  int32_t HandshakeTimeout() const;
  void SetHandshakeTimeout(int32_t ms);
  // Open control connections allowed in all and from one remote address (0: no limit,
  // the initial value). A connection past either is refused when accepted: in the clear
  // it gets kTooManyConnections and a close; one that would negotiate TLS first cannot
  // read a clear reply and is closed without one, before its handshake is paid for.
  int32_t MaxClients() const;
  void SetMaxClients(int32_t n);
  int32_t MaxClientsPerAddress() const;
  void SetMaxClientsPerAddress(int32_t n);

  // Methods.
  HResult Start(const std::string& rootDirectory, int32_t localPort = 21,
                const std::string& localAddress = "", int32_t backlog = 0);
  HResult Pause();
  HResult Stop();
  // Shows the About box (common/AboutDialog.h) and returns when it closes; success also
  // when there is no display to show it on.
  HResult About();

  // The container's side: the extent, the only state the control saves and loads
  // (common/ControlExtent.h), and drawing its 28 x 28 bitmap 1001 unscaled with its top-left
  // at bounds' top-left, onto the host's canvas and nowhere outside it.
  ControlExtent& Extent() { return extent_; }
  void Draw(const RgbaCanvas& canvas, const PixelRect& bounds) const;

  // The connection point of _ISecureFtpServerEvents.
  HResult Advise(Ref<DispatchObject> sink, uint32_t* cookie) override;
  HResult Unadvise(uint32_t cookie) override;

  RunState GetRunState() const;
  // The idle sweep's period (60,000 ms); tests shorten it.
  void SetIdleTimerPeriod(uint32_t ms);

  // Defences against password guessing, beyond the documented behaviour and all off until
  // a host sets them: a refused PASS is answered after delayMs and the connection ends
  // after maxFailures refusals (0: never); an address with more than addressLimit
  // failures within windowMs gets "421" at connect and no password judged (0: no limit).
  void SetLoginFailurePolicy(uint32_t delayMs, uint32_t maxFailures, uint32_t addressLimit,
                             uint32_t windowMs = 60000);
  // In the explicit modes, whether USER is taken before AUTH (true by default).
  void SetPlainLoginAllowed(bool allowed);
  // Time a transfer's data connection has to come up, connect and negotiation included
  // (60,000 ms by default), and a running transfer to move its next byte (300,000 ms);
  // then the transfer ends with 425 or 426 and the session goes on. There is no
  // "never": 0 is taken as 1 ms. A change applies to transfers started afterwards. A
  // passive listener that no transfer command uses within DataTimeout is closed, its
  // port freed (beyond the documented behaviour, as both timeouts are).
  uint32_t DataTimeout() const;
  void SetDataTimeout(uint32_t ms);
  uint32_t StallTimeout() const;
  void SetStallTimeout(uint32_t ms);

  // For hosts that answer verbs of their own (the extension module, FtpExtensions.h);
  // beyond the documented behaviour and off until a host sets them. The verbs named here
  // (the engine does not know them) reach the Command event with their argument in
  // Parameters before login too, where by default they carry none. With free-form
  // replies, an inner line of a Command reply's StatusText that starts with a space is
  // sent as it stands, without the status: the feature lines of FEAT (RFC 2389) and the
  // fact line of MLST (RFC 3659) must look so.
  void SetHostVerbsBeforeLogin(std::vector<std::string> verbs);
  void SetFreeFormHostReplies(bool on);
  // A host that answers every LIST and NLST itself (it sets the response's Data in the List
  // and NameList events): the engine then leaves the response's stream empty instead of
  // building the listing the host would throw away. Off by default.
  void SetListingsByHost(bool on);
  // The root the sessions resolve their paths beneath, held from a successful Start
  // until Stop; null otherwise. Whoever acts on a client's path resolves it here.
  std::shared_ptr<const BeneathRoot> RootBeneath() const;
  // Beyond the documented behaviour, off by default so embedders keep it: the engine
  // answers EPSV, "EPSV ALL" and EPRT (RFC 2428; command numbers 36 and 37). Off, they
  // reach the host in the Command event as every unknown verb does.
  bool ExtendedDataVerbs() const;
  void SetExtendedDataVerbs(bool on);
  // Beyond the documented behaviour, off by default so embedders keep it: RNTO onto an
  // existing file replaces it in one step, as rename(2) does, where by default it is
  // refused with 550. A destination that a transfer holds open is still refused.
  void SetRenameReplaces(bool on);
  // For a firewall that opens only some ports: passive data connections (PASV, EPSV)
  // listen only on a free port from first to last; when every one is taken the command
  // is answered "425 Can't open data connection." at once. The range is used when
  // 1 <= first <= last <= 65535; otherwise (0 and 0 initially) the system picks the port.
  // Sessions use the range in force when they open their next passive connection.
  int32_t PassivePortFirst() const;
  int32_t PassivePortLast() const;
  void SetPassivePorts(int32_t first, int32_t last);
  // For a server behind NAT: the address that 227 replies announce instead of the control
  // connection's local address. Dotted IPv4 only (the form 227 can carry); other text
  // clears it (empty, the initial value: the local address).
  const std::string& PassiveAddress() const;
  void SetPassiveAddress(const std::string& address);
  // Beyond the documented behaviour, off by default so embedders keep it: a protected data
  // connection is taken only when its TLS session resumes one that this session's control
  // connection issued (TLS 1.2 session ids or tickets, TLS 1.3 tickets); a fresh handshake
  // or a session from another control connection is cut off before any byte moves, and
  // the transfer ends with "522 Data connection must resume the control connection's TLS
  // session." Without it, anyone on the client's address who reaches a passive port first
  // takes the transfer. Clients that never resume (Python's ftplib as shipped) then cannot
  // transfer. Sessions use the value in force when they open their next data connection.
  bool TlsSessionReuse() const;
  void SetTlsSessionReuse(bool required);

  // Behind a load balancer that speaks the PROXY protocol (v1 or v2): off by default. On,
  // a control connection from outside trustedProxies ("ADDRESS[/PREFIX]") is closed at
  // once, and one from inside starts with the balancer's header: the client it names is
  // the session's remote address from the first event on, for the connection limits, the
  // login ban, PORT and EPRT, the passive peer check and the activity log. False, with
  // nothing changed, for an entry that is no range. Takes effect for the next connection.
  bool SetProxyProtocol(bool on, const std::vector<std::string>& trustedProxies);

  // To use every core, a host runs one server per thread (each on that thread's message
  // loop) on one port. Beyond the documented behaviour, off by default: with SharePort on
  // before Start, servers of this process in other threads may listen on the same port
  // and address, and the system spreads the new connections over them (SO_REUSEPORT).
  bool SharePort() const;
  void SetSharePort(bool on);
  // From now on this server counts its connections (MaxClients, MaxClientsPerAddress),
  // its failed logins by address (SetLoginFailurePolicy) and its session numbers together
  // with other, as one server would: call it on each server of a port before Start, with
  // the same first one, and set the limits once on any of them.
  void ShareLimitsWith(const SecureFtpServer& other);

 protected:
  const MemberTable* Members() const override;

 private:
  // The engine's host and everything the server holds (SecureFtpServerImpl.h).
  class Impl;
  std::unique_ptr<Impl> impl_;
  LoopThread loopThread_;  // every public entry is checked against it in debug builds
  ControlExtent extent_;
};

// Registers SecureFtpServer and every outside class it creates; safe to call more than once.
QUOR_FTP_API void RegisterSecureFtpServerClasses();

}  // namespace quor
