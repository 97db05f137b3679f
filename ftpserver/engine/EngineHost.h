// What the protocol engine needs of the server object that runs it: the settings, the
// listener's address for the log, event raising, and the posted completion of transfers.
// The SecureFtpServer control implements it; tests may implement it with a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ftpserver/engine/TlsPolicy.h"
#include "outside/transport/Certificate.h"
#include "outside/transport/TransportConstants.h"
#include "platform/Dispatch.h"

namespace quor {
class SecureTcp;
}

namespace quor::ftp {

class HashLoginKeys;

struct ServerSettings {
  std::string rootDirectory;  // as given to Start, one trailing backslash dropped
  std::string logDirectory;   // empty, or ends with a backslash
  int32_t maxIdleTime = 20;
  std::string quitMessage;
  bool restartAllowed = false;
  std::string status;
  std::string systemName;
  std::string welcomeMessage;
  int32_t authentication = atImplicitNormal;
  bool endEvent = false;
  bool requestAccountInfo = false;

  // Beyond the documented behaviour, off by default so embedders keep it: a refused PASS
  // is answered only after loginFailureDelayMs (the session reads nothing meanwhile), the
  // connection ends after maxLoginFailures refusals (0: never), and in the explicit modes
  // a USER before AUTH is refused unless plainLoginAllowed.
  uint32_t loginFailureDelayMs = 0;
  uint32_t maxLoginFailures = 0;
  bool plainLoginAllowed = true;

  // Beyond the documented behaviour, on by default, since without them a client that
  // never connects, never negotiates or stops moving bytes holds its session, a port and
  // descriptors for ever (the idle sweep leaves sessions with a transfer alone): the data
  // connection of a transfer must be up (connected and negotiated) within dataTimeoutMs
  // ("425"), and a running transfer ends ("426") after stallTimeoutMs without a byte moved.
  uint32_t dataTimeoutMs = 60000;
  uint32_t stallTimeoutMs = 300000;

  // Beyond the documented behaviour, off by default, for hosts that answer verbs of their
  // own: hostVerbsBeforeLogin names (upper case) the verbs the engine does not know whose
  // argument reaches the Command event before login as well, so that a host can answer
  // "OPTS UTF8 ON" before USER; with freeFormHostReplies, an inner line of a host-defined
  // command's reply that starts with a space goes out as it stands, without the status,
  // as RFC 2389 (FEAT) and RFC 3659 (MLST) require and RFC 959 allows.
  std::vector<std::string> hostVerbsBeforeLogin;
  bool freeFormHostReplies = false;
  // Of our own: a host answers every LIST and NLST with its own listing (the extension
  // module), so the engine does not build one first only to have it replaced.
  bool listingsByHost = false;
  // Beyond the documented behaviour, off by default so embedders keep it: EPSV and EPRT
  // (RFC 2428) are answered by the engine instead of reaching the host as unknown commands.
  bool extendedDataVerbs = false;
  // Beyond the documented behaviour, off by default: RNTO onto an existing file replaces
  // it, as rename(2) does, since clients that upload under a temporary name and rename it
  // over the old file (lftp, curl -Q) fail on the documented 550.
  bool renameReplaces = false;
  // Deployment behind a firewall or NAT: passive listeners take a port only from
  // [passivePortFirst, passivePortLast] (0, 0: any the system gives), and 227 replies
  // announce passiveAddress (dotted IPv4; empty: the control connection's local address).
  int32_t passivePortFirst = 0;
  int32_t passivePortLast = 0;
  std::string passiveAddress;
  // Beyond the documented behaviour, off by default so embedders keep it: a protected data
  // connection is taken only when its TLS session resumes one issued on its own control
  // connection (TlsPolicy's ResumesControlSession); any other ends the transfer with 522.
  bool tlsSessionReuse = false;
};

class EngineHost {
 public:
  virtual ~EngineHost() = default;
  virtual const ServerSettings& Settings() const = 0;
  // The listener's local address and port, as the activity log writes them.
  virtual std::string ListenerAddress() const = 0;
  virtual int32_t ListenerPort() const = 0;
  // Calls every connected sink with the event; returns when the last one has returned.
  virtual void RaiseEvent(DispId event, std::vector<Variant> args) = 0;
  // The hash login's key schedules, as SecretKey last set them.
  virtual const HashLoginKeys& HashKeys() const = 0;
  // Runs message later on the server's thread, after the current notification.
  virtual void PostToServer(std::function<void()> message) = 0;
  // The listener's Protocol and Certificate: protected data connections take them over.
  virtual int32_t ListenerProtocol() const { return secureNone; }
  virtual Ref<Certificate> ListenerCertificate() const { return nullptr; }
  // Failed logins by client address (see LoginFailureLedger): the engine reports each
  // refusal and asks before it lets the host judge a password.
  virtual void NoteLoginFailure(const std::string& address) {}
  virtual bool RefusesAddress(const std::string& address) { return false; }
  // Lines a session received while its reply was held are taken again from the loop.
  virtual void ResumeLines(SecureTcp& connection) {}
};

}  // namespace quor::ftp
