#include "ftpserver/engine/CommandDispatch.h"

#include "ftpserver/engine/ActivityLog.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/Reply.h"
#include "outside/transport/SecureTcp.h"
#include "platform/Text.h"

#include <vector>

namespace quor::ftp {
namespace {

bool IsBlank(Byte b) { return b == '\t' || b == '\n' || b == '\r' || b == ' '; }

std::string Bytes(const Byte* start, const Byte* end) {
  if (end <= start) return {};
  return FromProtocolText(
      std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(end - start)));
}

// The parameter text [parameterStart, lineEnd - 2); none when it starts with the line end.
std::optional<std::string> ParameterText(Byte* parameterStart, Byte* lineEnd) {
  if (parameterStart >= lineEnd || *parameterStart == '\r' || *parameterStart == '\n') {
    return std::nullopt;
  }
  return Bytes(parameterStart, lineEnd - 2);
}

}  // namespace

Byte* FindWhitespace(Byte* start, Byte* end) {
  while (start < end && !IsBlank(*start)) ++start;
  return start;
}

Byte* SkipWhitespace(Byte* start, Byte* end) {
  while (start < end && IsBlank(*start)) ++start;
  return start;
}

Byte* FindByte(Byte* start, Byte* end, Byte value) {
  while (start < end && *start != value) ++start;
  return start;
}

void FillParameters(SessionRecord& record, Byte* parameterStart, Byte* lineEnd) {
  QuorStrings& parameters = record.Request->Parameters();
  parameters.Clear();
  record.ParametersRead = true;
  auto text = ParameterText(parameterStart, lineEnd);
  if (!text) return;
  parameters.SetDelimiter(" ");
  parameters.Add(*text, 0);
}

void FillParametersWhole(SessionRecord& record, Byte* parameterStart, Byte* lineEnd) {
  QuorStrings& parameters = record.Request->Parameters();
  parameters.Clear();
  record.ParametersRead = true;
  auto text = ParameterText(parameterStart, lineEnd);
  if (!text) return;
  parameters.SetDelimiter("");
  parameters.Add(*text, 0);
  parameters.SetDelimiter(" ");
}

void ResetResponse(FtpResponse& response) {
  response.SetData(nullptr);
  response.SetStatus(0);
  response.SetStatusText("");
  response.SetTransferDown(true);
  response.SetDataSuccess(false);
}

void ResetRequest(FtpRequest& request) {
  request.Parameters().Clear();
  request.SetCompleted(false);
}

bool IsLoggedIn(const SessionRecord& record) {
  return record.Session && static_cast<bool>(record.Session->User());
}

std::string ReadValueToLineEnd(Byte* parameterStart, Byte* lineEnd) {
  Byte* start = SkipWhitespace(parameterStart, lineEnd);
  Byte* lf = FindByte(start, lineEnd, '\n');
  return Bytes(start, lf - 1);
}

void ReplyAndLog(SecureTcp& connection, SessionRecord& record, Command command, int32_t status,
                 std::string_view text) {
  SendReply(connection, FormatReply(status, text));
  WriteActivityLine(connection, record, status, CommandName(command));
}

void SendFixedAndLog(SecureTcp& connection, SessionRecord& record, Command command,
                     std::string_view reply) {
  SendReply(connection, reply);
  int32_t status = 0;
  for (size_t i = 0; i < 3 && i < reply.size(); ++i) status = status * 10 + (reply[i] - '0');
  WriteActivityLine(connection, record, status, CommandName(command));
}

void ReplyFromResponse(SecureTcp& connection, SessionRecord& record, Command command) {
  ReplyAndLog(connection, record, command, record.Response->Status(),
              record.Response->StatusText());
}

bool RefuseUnlessLoggedIn(SecureTcp& connection, SessionRecord& record, Command command) {
  if (IsLoggedIn(record)) return false;
  SendFixedAndLog(connection, record, command,
                  command == cmdMode ? "503 Login with USER first.\r\n"
                                     : "530 Please login with USER and PASS.\r\n");
  return true;
}

void RaiseRequestEvent(SessionRecord& record, SecureFtpServerEvent event) {
  record.Server->RaiseEvent(event, {Variant(record.Request), Variant(record.Response)});
}

void DispatchLine(SecureTcp& connection, Byte* bytes, size_t length, SessionRecord& record) {
  // Every handler reads its argument up to a CR LF; a client that ends its lines with a
  // bare LF would lose the argument's last byte ("DELE ab" deleting "a"). Such a line is
  // given its CR here, once for all handlers.
  if (length > 0 && bytes[length - 1] == '\n' && (length < 2 || bytes[length - 2] != '\r')) {
    std::vector<Byte> withCr(bytes, bytes + length - 1);
    withCr.push_back('\r');
    withCr.push_back('\n');
    return DispatchLine(connection, withCr.data(), withCr.size(), record);
  }
  Byte* lineEnd = bytes + length;
  Byte* verbEnd = FindWhitespace(bytes, lineEnd);
  // The verb is recognised in place; the byte that ended it is the one the line's
  // parameters start after, so only the comparison sees the verb on its own.
  const Command command = RecogniseVerb(
      std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(verbEnd - bytes)));

  if (record.TransferActive && command != cmdAbor) return;

  record.RefCount = 2;
  record.ParametersRead = false;
  record.Session->SetIdleTime(0);
  switch (command) {
    case cmdRein:
      ReplyNotImplemented(connection, "REIN");
      break;
    case cmdAllo:
      ReplyNotImplemented(connection, "ALLO");
      break;
    case cmdNoop:
      SendReply(connection, "200 NOOP command successful.\r\n");
      break;
    case cmdHostDefined:
      HandlerFor(command)(connection, bytes, lineEnd, record);
      break;
    default:
      HandlerFor(command)(connection, verbEnd < lineEnd ? verbEnd + 1 : lineEnd, lineEnd, record);
      break;
  }
  // The handler may have ended the session (QUIT's close); the record is still ours until
  // the release below.
  if (record.Session) record.Session->SetIdleTime(0);
  ReleaseRecord(&record);
}

}  // namespace quor::ftp
