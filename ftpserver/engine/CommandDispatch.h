// From a received line to its verb's handler, and what handlers share: the request's
// parameters, the reset of request and response, the login test, and "send the reply,
// then log it".
//
// DispatchLine finds the verb's row (VerbTable.h) and applies the row's steps once, in
// order: forget the restart offset, reset request and response, the login test (with its
// refusal), fill the parameters, the data-connection test; then it calls the handler with
// the parsed line (CommandLine.h). A verb of our own beyond the documented ones (kOptIn)
// goes to the host as an unknown command unless the server has switched it on. Everything
// runs on the server's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ftpserver/engine/CommandLine.h"
#include "ftpserver/engine/EngineEvents.h"
#include "ftpserver/engine/Replies.h"
#include "ftpserver/engine/SessionRecord.h"
#include "ftpserver/engine/VerbTable.h"

namespace quor {
class SecureTcp;
class QuorStrings;
}

namespace quor::ftp {

// One received line (bytes ending with LF). The bytes are only read; a line ended by a
// bare LF is dispatched from a copy that has its CR.
void DispatchLine(SecureTcp& connection, Byte* bytes, size_t length, SessionRecord& record);

// The request's Parameters from the line's parameter text: split at single spaces, or
// (Whole) kept as one item.
void FillParameters(SessionRecord& record, const CommandLine& line);
void FillParametersWhole(SessionRecord& record, const CommandLine& line);
void ResetResponse(FtpResponse& response);
void ResetRequest(FtpRequest& request);
bool IsLoggedIn(const SessionRecord& record);

// Sends bytes (a reply starting with status) and, when the verb's replies are logged,
// writes its activity-log line with status.
void SendAndLog(SecureTcp& connection, SessionRecord& record, Command command, int32_t status,
                std::string_view bytes);
// A reply of the catalogue.
void SendFixedAndLog(SecureTcp& connection, SessionRecord& record, Command command,
                     const FixedReply& reply);
// "<status> <text>\r\n" with a text that is protocol bytes already.
void SendLineAndLog(SecureTcp& connection, SessionRecord& record, Command command,
                    int32_t status, std::string_view text);
// Sends FormatReply(status, text) and logs status.
void ReplyAndLog(SecureTcp& connection, SessionRecord& record, Command command, int32_t status,
                 std::string_view text);
// The response's Status and StatusText, sent and logged.
void ReplyFromResponse(SecureTcp& connection, SessionRecord& record, Command command);

// "500 '<VERB>': command not understood.", sent and logged: a command whose argument is
// missing.
void RefuseMissingArgument(SecureTcp& connection, SessionRecord& record, Command command);

// Raises a command event that carries the session's request and response.
void RaiseRequestEvent(SessionRecord& record, SecureFtpServerEvent event);

}  // namespace quor::ftp
