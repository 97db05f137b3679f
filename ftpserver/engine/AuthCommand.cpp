// AUTH: the explicit protection of the control connection.
#include "ftpserver/engine/CommandHandlers.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/Reply.h"
#include "outside/transport/SecureTcp.h"

namespace quor::ftp {

bool IsExplicitMode(int32_t authentication) {
  return (authentication & (atExplicitControl | atExplicitAutoControl)) != 0;
}

void HandleAuth(SecureTcp& connection, Byte*, Byte*, SessionRecord& record) {
  // The argument (TLS, SSL, ...) is not examined: clients that try "AUTH SSL" first get
  // the same negotiation as "AUTH TLS".
  if (!IsExplicitMode(record.Server->Settings().authentication)) {
    SendReply(connection,
              "500 'AUTH': command not supported in this operating mode. Server "
              "Authentication must be ExplicitControl, or Client must send nonsecure.\r\n");
    return;
  }
  SendReply(connection, "234 SSL enabled and waiting for negotiation\r\n");
  connection.SetProtocol(secureAuto);
}

}  // namespace quor::ftp
