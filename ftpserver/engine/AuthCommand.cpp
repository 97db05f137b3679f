// AUTH: the explicit protection of the control connection.
#include "ftpserver/engine/CommandHandlers.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/Reply.h"
#include "outside/transport/SecureTcp.h"

namespace quor::ftp {

void HandleAuth(SecureTcp& connection, SessionRecord& record, const CommandLine&) {
  // The argument (TLS, SSL, ...) is not examined: clients that try "AUTH SSL" first get
  // the same negotiation as "AUTH TLS".
  if (!IsExplicitMode(record.Server->Settings().authentication)) {
    return SendFixedAndLog(connection, record, cmdAuth, kAuthNotSupported);
  }
  SendFixedAndLog(connection, record, cmdAuth, kAuthReady);
  connection.SetProtocol(ProtocolAfterAuth());
}

}  // namespace quor::ftp
