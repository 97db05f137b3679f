// From a received line to one command handler, and what every handler shares: the byte
// scans, the request's parameters, the per-command reset of request and response, the
// login test, and "send the reply, then log it".
//
// Handlers have the form Handler(connection, parameterStart, lineEnd, record): the line is
// [start, lineEnd) and ends with LF; parameterStart is one byte past the character that
// ended the verb (the host-defined command gets the start of the line instead). A handler
// may read up to lineEnd and no further.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ftpserver/control/SecureFtpServerEvents.h"
#include "ftpserver/engine/SessionRecord.h"
#include "ftpserver/engine/VerbTable.h"

namespace quor {
class SecureTcp;
class QuorStrings;
}

namespace quor::ftp {

using Byte = uint8_t;
using CommandHandler = void (*)(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd,
                                SessionRecord& record);

// One received line (bytes ending with LF). The engine may overwrite bytes while it works.
void DispatchLine(SecureTcp& connection, Byte* bytes, size_t length, SessionRecord& record);

// Byte scans on [start, end).
Byte* FindWhitespace(Byte* start, Byte* end);  // first TAB, LF, CR or space, or end
Byte* SkipWhitespace(Byte* start, Byte* end);  // first byte that is none of those, or end
Byte* FindByte(Byte* start, Byte* end, Byte value);

// The request's Parameters from [parameterStart, lineEnd - 2): split at single spaces, or
// (Whole) kept as one item.
void FillParameters(SessionRecord& record, Byte* parameterStart, Byte* lineEnd);
void FillParametersWhole(SessionRecord& record, Byte* parameterStart, Byte* lineEnd);
void ResetResponse(FtpResponse& response);
void ResetRequest(FtpRequest& request);
bool IsLoggedIn(const SessionRecord& record);

// The value that USER and ACCT read: from the first non-blank byte after parameterStart
// to one byte before the first LF (that byte taken as the CR of the line end).
std::string ReadValueToLineEnd(Byte* parameterStart, Byte* lineEnd);

// Sends FormatReply(status, text) and writes its activity-log line under the command's name.
void ReplyAndLog(SecureTcp& connection, SessionRecord& record, Command command, int32_t status,
                 std::string_view text);
// Sends the exact reply bytes (which start with the status) and logs them.
void SendFixedAndLog(SecureTcp& connection, SessionRecord& record, Command command,
                     std::string_view reply);
// The response's Status and StatusText, sent and logged.
void ReplyFromResponse(SecureTcp& connection, SessionRecord& record, Command command);

// The login test every handler makes itself: when the session is not logged in, sends the
// refusal ("530 Please login with USER and PASS.", MODE: "503 Login with USER first."),
// logs it, and returns true.
bool RefuseUnlessLoggedIn(SecureTcp& connection, SessionRecord& record, Command command);

// Raises a command event that carries the session's request and response.
void RaiseRequestEvent(SessionRecord& record, SecureFtpServerEvent event);

// The handler of each command number (the table lives in CommandTable.cpp).
CommandHandler HandlerFor(Command command);

}  // namespace quor::ftp
