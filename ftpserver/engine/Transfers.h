// Data transfers of the session: what the transfer and listing commands share, and the
// transfers that a host starts from the Command event.
//
// Every transfer takes one path: the handler prepares a stream in the response's Data,
// raises its event, and calls StartTransfer, which sends the preliminary reply and opens
// (active) or awaits (passive) the data connection; the data connection moves the bytes
// and, once it has closed, FinishTransfer sends the final reply from a posted message.
#pragma once

#include <cstdint>
#include <optional>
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

// A decimal number of at most maxDigits digits and nothing else; none otherwise. Signs,
// blanks and other bytes inside are refused: a lenient reader turned "-5" into a restart
// at -5 and "196821" into a port taken modulo 65536.
std::optional<uint64_t> ReadDecimal(std::string_view text, size_t maxDigits);
// text without leading and trailing TAB, LF, CR and space.
std::string_view TrimBlanks(std::string_view text);

// EPRT's "<d><net-prt><d><net-addr><d><tcp-port><d>" (RFC 2428): the delimiter d is one
// byte from '!' to '~' that appears nowhere inside; net-prt 1 is IPv4 (dotted), 2 IPv6 (its
// text form); the port plain decimal from 1024 (as PORT). host is the address in the form
// the transport names peers (IPv6 in canonical text, an IPv4-mapped one dotted), so that
// the own-address rule compares like with like. A well-formed net-prt other than 1 and 2
// is an unsupported protocol; anything else malformed is a syntax error.
struct ExtendedAddress {
  enum class Verdict { kSyntaxError, kUnsupportedProtocol, kValid };
  Verdict verdict = Verdict::kSyntaxError;
  std::string host;
  int32_t port = 0;
};
ExtendedAddress ParseExtendedAddress(std::string_view text);

// Whether address (as the transport names it) is an IPv6 one.
bool IsIpv6Address(std::string_view address);

// PORT, PASV, EPRT, EPSV and ABOR let a prepared data connection go.
void DiscardDataConnection(SessionRecord& record);
// After EPSV ALL: "503 <VERB> not allowed after EPSV ALL." for command, and true.
bool RefusedAfterEpsvAll(SecureTcp& connection, SessionRecord& record, Command command);
// PORT and EPRT, the address checked: the record's active data connection to host:port,
// answered with ok (or 425 when none can be made).
void PrepareActive(SecureTcp& connection, SessionRecord& record, Command command, std::string host,
                   int32_t port, const FixedReply& ok);
// PASV and EPSV: a new passive data connection whose listener waits on the control
// connection's local address, on a port of the server's passive range; returns that port.
// 0 when none could be opened: then 425 was sent ("Can't open data connection." when every
// port of the range is taken).
int32_t OpenPassive(SecureTcp& connection, SessionRecord& record, Command command);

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
