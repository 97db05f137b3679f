// Data transfers of the session: what the transfer and listing commands share, and the
// transfers that a host starts from the Command event.
//
// Every transfer takes one path: the handler prepares a stream in the response's Data,
// raises its event, and calls StartTransfer, which sends the preliminary reply and opens
// (active) or awaits (passive) the data connection; the data connection moves the bytes
// and, once it has closed, FinishTransfer sends the final reply from a posted message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ftpserver/engine/CommandDispatch.h"

namespace quor {
class SecureTcp;
}

namespace quor::ftp {

class EngineHost;
struct SessionRecord;

// PORT's six numbers "h1,h2,h3,h4,p1,p2": host "h1.h2.h3.h4" and port p1 * 256 + p2.
// Malformed (a comma missing) when there are fewer than six; out of range when a number is
// not plain decimal from 0 to 255, or the port is below 1024.
struct PortArgument {
  enum class Verdict { kMalformed, kOutOfRange, kValid };
  Verdict verdict = Verdict::kMalformed;
  std::string host;
  int32_t port = 0;
};
PortArgument ParsePortArgument(std::string_view text);

// "h1,h2,h3,h4,p1,p2" for the 227 reply.
std::string FormatPassiveAddress(std::string_view address, int32_t port);

// The protocol of a new data connection: in the clear unless the server protects data;
// then the listener's protocol, where "none" becomes "negotiate".
int32_t DataProtocol(const EngineHost& server);

// The common start of a transfer, after the command's event. command is the starting
// command (0 for a host transfer, which is not logged). Refuses with the response's reply
// (status 400 or more, or the control connection closed meanwhile) or "550 Permission
// denied" (no stream), else hands the stream to the data connection and starts it.
void StartTransfer(SecureTcp& connection, SessionRecord& record, bool outbound,
                   Command command);

// Raises the starting command's event once more when the server's EndEvent is on.
void FireEndEvent(SessionRecord& record, int32_t command);

// The host supplied a stream in Data with a status below 400 from the Command event: move
// it over the session's data connection (direction by TransferDown), or answer 425 when
// neither PORT nor PASV was given.
void StartHostTransfer(SecureTcp& connection, SessionRecord& record);


}  // namespace quor::ftp
