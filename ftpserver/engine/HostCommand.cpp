// Verbs the engine does not know go to the host as the Command event; the host may answer
// them, or start a transfer of its own stream.
#include "ftpserver/engine/CommandHandlers.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/Reply.h"
#include "ftpserver/engine/Transfers.h"
#include "outside/transport/SecureTcp.h"
#include "platform/Text.h"

namespace quor::ftp {
namespace {

bool ArgumentBeforeLogin(const ServerSettings& settings, std::string_view verb) {
  for (const std::string& open : settings.hostVerbsBeforeLogin) {
    if (AsciiLower(open) == AsciiLower(verb)) return true;
  }
  return false;
}

}  // namespace

void HandleHostDefined(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  FtpResponse& response = *record.Response;
  const ServerSettings& settings = record.Server->Settings();
  ResetResponse(response);
  ResetRequest(*record.Request);
  if (IsLoggedIn(record)) {
    FillParameters(record, line);
    response.SetStatus(kCommandNotUnderstood.status);
    response.SetStatusText(std::string(kCommandNotUnderstood.text) + "\r\n");
  } else {
    // Not the 530 of the login test: the host sees 500 and may answer otherwise.
    if (ArgumentBeforeLogin(settings, line.Verb())) FillParameters(record, line);
    response.SetStatus(500);
    response.SetStatusText(std::string(kPleaseLogin.text));
  }
  std::string cmd = FromProtocolText(line.Verb());
  record.Server->RaiseEvent(evCommand, {Variant(cmd), Variant(record.Request), Variant(record.Response)});

  if (response.Status() >= 400 || !response.Data()) {
    SendReply(connection,
              FormatReply(response.Status(), response.StatusText(), settings.freeFormHostReplies));
    return;
  }
  StartHostTransfer(connection, record);
}

}  // namespace quor::ftp
