// Verbs the engine does not know go to the host as the Command event; the host may answer
// them, or start a transfer of its own stream.
#include "ftpserver/engine/CommandHandlers.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/Reply.h"
#include "ftpserver/engine/Transfers.h"
#include "outside/transport/SecureTcp.h"
#include "platform/Text.h"

namespace quor::ftp {

void HandleHostDefined(SecureTcp& connection, Byte* lineStart, Byte* lineEnd,
                       SessionRecord& record) {
  FtpResponse& response = *record.Response;
  ResetResponse(response);
  ResetRequest(*record.Request);
  if (IsLoggedIn(record)) {
    FillParameters(record, lineStart, lineEnd);
    response.SetStatus(500);
    response.SetStatusText("Command not understood.\r\n");
  } else {
    response.SetStatus(500);
    response.SetStatusText("Please login with USER and PASS.");
  }
  Byte* verbEnd = FindWhitespace(lineStart, lineEnd);
  std::string cmd = FromProtocolText(std::string_view(reinterpret_cast<const char*>(lineStart),
                                                      static_cast<size_t>(verbEnd - lineStart)));
  record.Server->RaiseEvent(evCommand, {Variant(cmd), Variant(record.Request), Variant(record.Response)});

  if (response.Status() >= 400 || !response.Data()) {
    SendReply(connection, FormatReply(response.Status(), response.StatusText()));
    return;
  }
  StartHostTransfer(connection, record);
}

}  // namespace quor::ftp
