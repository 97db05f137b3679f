/*
 * Takes one client line through parsing, the checks its verb needs, its handler and the logging of
 * the reply. DispatchLine parses the line, and Run finds the verb's row, whose flags tell
 * PassesSteps what to do before the handler runs; a verb without a row goes to the host. The
 * SessionRecord carries state between the steps, and its ParametersRead flag tells the activity
 * log whether the argument belongs to this command. Handlers answer through the shared reply
 * functions further down.
 */
#include "ftpserver/engine/CommandDispatch.h"

#include <vector>

#include "ftpserver/engine/ActivityLog.h"
#include "ftpserver/engine/CommandHandlers.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/Reply.h"
#include "ftpserver/engine/Transfers.h"
#include "outside/transport/SecureTcp.h"

namespace quor::ftp {
namespace {

bool IsLogged(Command command) {
  const VerbRow* row = RowFor(command);
  return row && (row->flags & kLogged);
}

// The row's steps before its handler; false when one of them answered the command.
bool PassesSteps(SecureTcp& connection, SessionRecord& record, const VerbRow& row,
                 const CommandLine& line) {
  // The order of the steps matters. The resets come before the login checks, so even a refused
  // command clears the restart offset if its row says so.
  const uint16_t flags = row.flags;
  if (flags & kForgetsRestart) record.RestartOffset = 0;
  if (flags & kResets) {
    ResetResponse(*record.Response);
    ResetRequest(*record.Request);
  }
  if ((flags & kRefusedWhenLoggedIn) && IsLoggedIn(record)) {
    SendFixedAndLog(connection, record, row.command, kAlreadyLoggedIn);
    return false;
  }
  if ((flags & kNeedsLogin) && !IsLoggedIn(record)) {
    SendFixedAndLog(connection, record, row.command,
                    (flags & kLoginRefusal503) ? kLoginWithUserFirst : kPleaseLogin);
    return false;
  }
  // Filling comes after the login checks, so those refusals are logged with "-" as the argument,
  // while a missing data connection is logged with the real one.
  if (flags & kFillsSplit) FillParameters(record, line);
  if (flags & kFillsWhole) FillParametersWhole(record, line);
  if ((flags & kNeedsDataConnection) && record.Mode == DataMode::kNone) {
    SendFixedAndLog(connection, record, row.command, kNoDataConnection);
    return false;
  }
  return true;
}

void Run(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  const VerbRow* row = RowFor(line.command);
  if (!row) return HandleHostDefined(connection, record, line);
  if (PassesSteps(connection, record, *row, line)) row->handler(connection, record, line);
}

// With whole false, "my file.txt" becomes two parameters; with whole true it stays one, because
// the blank is not the delimiter while Add runs. ParametersRead is set even when the line has no
// argument.
void FillFromLine(SessionRecord& record, const CommandLine& line, bool whole) {
  QuorStrings& parameters = record.Request->Parameters();
  parameters.Clear();
  record.ParametersRead = true;
  auto text = line.ParameterText();
  if (!text) return;
  parameters.SetDelimiter(whole ? "" : " ");
  parameters.Add(*text, 0);
  if (whole) parameters.SetDelimiter(" ");
}

}  // namespace

void FillParameters(SessionRecord& record, const CommandLine& line) {
  FillFromLine(record, line, false);
}

void FillParametersWhole(SessionRecord& record, const CommandLine& line) {
  FillFromLine(record, line, true);
}

// Clears what the previous command left behind, so that a host's old status or data cannot answer
// the next one.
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

// A session counts as logged in once it has a user.
bool IsLoggedIn(const SessionRecord& record) {
  return record.Session && static_cast<bool>(record.Session->User());
}

void SendAndLog(SecureTcp& connection, SessionRecord& record, Command command, int32_t status,
                std::string_view bytes) {
  SendReply(connection, bytes);
  if (IsLogged(command)) WriteActivityLine(connection, record, status, CommandName(command));
}

void SendFixedAndLog(SecureTcp& connection, SessionRecord& record, Command command,
                     const FixedReply& reply) {
  SendAndLog(connection, record, command, reply.status, ReplyLine(reply));
}

void SendLineAndLog(SecureTcp& connection, SessionRecord& record, Command command,
                    int32_t status, std::string_view text) {
  SendAndLog(connection, record, command, status,
             FormatStatus(status) + " " + std::string(text) + "\r\n");
}

// Unlike SendAndLog, this logs without asking IsLogged, so the verb's row has no say here.
void ReplyAndLog(SecureTcp& connection, SessionRecord& record, Command command, int32_t status,
                 std::string_view text) {
  SendReply(connection, FormatReply(status, text));
  WriteActivityLine(connection, record, status, CommandName(command));
}

void ReplyFromResponse(SecureTcp& connection, SessionRecord& record, Command command) {
  ReplyAndLog(connection, record, command, record.Response->Status(),
              record.Response->StatusText());
}

void RefuseMissingArgument(SecureTcp& connection, SessionRecord& record, Command command) {
  SendLineAndLog(connection, record, command, 500,
                 "'" + std::string(CommandName(command)) + "': command not understood.");
}

void RaiseRequestEvent(SessionRecord& record, SecureFtpServerEvent event) {
  record.Server->RaiseEvent(event, {Variant(record.Request), Variant(record.Response)});
}

// record.Session must be set on entry, as it is used unchecked before the handler runs.
void DispatchLine(SecureTcp& connection, Byte* bytes, size_t length, SessionRecord& record) {
  // Every argument reader stops at a CR LF; a client that ends its lines with a bare LF
  // would lose the argument's last byte ("DELE ab" deleting "a"). Such a line is given its
  // CR here, once for all handlers.
  if (length > 0 && bytes[length - 1] == '\n' && (length < 2 || bytes[length - 2] != '\r')) {
    // "DELE ab" plus LF is 8 bytes and becomes 9. The nested call sees a proper CR LF, so it does
    // not recurse again, and the vector outlives it.
    std::vector<Byte> withCr(bytes, bytes + length - 1);
    withCr.push_back('\r');
    withCr.push_back('\n');
    return DispatchLine(connection, withCr.data(), withCr.size(), record);
  }
  CommandLine line = ParseCommandLine(bytes, bytes + length);
  if (IsOptIn(line.command) && !record.Server->Settings().extendedDataVerbs) {
    // Not switched on: the verb reaches the host exactly as an unknown one does.
    line.command = cmdHostDefined;
    // The argument now begins at the start of the line, so the host sees the verb as well.
    line.argument = line.start;
  }
  // During a transfer, a line other than ABOR is dropped without a reply or a log entry.
  if (record.TransferActive && line.command != cmdAbor) return;

  // The handler may end the session (QUIT's close); the record stays ours until it returns.
  Ref<SessionRecord> hold(&record);
  record.ParametersRead = false;
  record.Session->SetIdleTime(0);
  Run(connection, record, line);
  // The handler may have cleared the session, hence the test. Resetting again keeps the handler's
  // own running time from counting as idle.
  if (record.Session) record.Session->SetIdleTime(0);
}

}  // namespace quor::ftp
