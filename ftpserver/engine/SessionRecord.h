// The engine's state of one control connection.
//
// Lifetime: counted. The server holds a reference from accept until the connection closes;
// each dispatch holds one while its command runs, so a close reported during the command
// (the Close that QUIT issues) leaves the record usable until the command is done; a queued
// transfer completion holds one until it has run. The last reference lets go of what the
// session holds (Dispose). Everything runs on the server's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "outside/ftpobjects/FtpObjects.h"
#include "platform/RefCounted.h"

namespace quor {
class BeneathRoot;
class SecureTcp;
}

namespace quor::ftp {

class EngineHost;
class SecureDataConnection;

// How the session's next transfer gets its data connection: none prepared yet, PORT
// (we connect to the client) or PASV (the client connects to us).
enum class DataMode { kNone, kActive, kPassive };

struct SessionRecord : RefCounted {
  ~SessionRecord() override;

  // Stops a held reply, drops the session's objects and closes its data connection (a
  // running transfer then completes nowhere). Safe to run more than once; the server runs
  // it at its own end, before its references go.
  void Dispose();

  char TransferType = 'A';
  uint32_t SessionNumber = 0;
  Ref<FtpResponse> Response;
  Ref<FtpRequest> Request;
  Ref<FtpSession> Session;
  std::optional<std::string> PendingUserName;
  DataMode Mode = DataMode::kNone;
  std::string PortHost;
  int32_t PortNumber = 0;
  // After "EPSV ALL" (RFC 2428) every other way of setting up a data connection is refused
  // for the rest of the session, so that a NAT in the path need not understand them.
  bool ExtendedPassiveOnly = false;
  // 64-bit: a restart beyond 2 GiB must resume where the client asked, not wrap.
  int64_t RestartOffset = 0;
  // The source as the host is shown it (a file-system path), and as it is found again
  // beneath the root when RNTO moves it.
  std::optional<std::string> RenameFrom;
  std::string RenameSourceBelowRoot;
  Ref<SecureDataConnection> DataConnection;
  bool TransferActive = false;
  std::optional<std::array<uint8_t, 256>> LoginChallenge;
  std::string AccountInfo;
  // Refused logins on this connection, and the timer of a refusal whose reply is held back;
  // while it runs, no further line of the session is taken.
  uint32_t LoginFailures = 0;
  uint64_t HeldReplyTimer = 0;
  // The timer that closes a passive listener no transfer command has used within the
  // data timeout, so idle sessions cannot hold an operator's port range.
  uint64_t PassiveExpiryTimer = 0;
  // Counts passive listeners opened, so the timer can tell its own from a later one.
  uint64_t PassiveOpenings = 0;

  // Whether the command being dispatched has read its argument into the request's
  // Parameters: the activity log writes that argument, or "-" when none was read.
  bool ParametersRead = false;

  // The server's root as a descriptor, beneath which every path of the session is
  // resolved; the server sets it at accept and at each Start, and drops it at Stop.
  // Without one (a stopped server) no path resolves.
  std::shared_ptr<const BeneathRoot> Root;

  // Not counted: the server outlives its records' use of it (teardown disposes them).
  EngineHost* Server = nullptr;
  // The control connection; none once it has closed.
  SecureTcp* Connection = nullptr;
};

}  // namespace quor::ftp
