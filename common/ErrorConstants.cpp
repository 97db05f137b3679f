/*
 * Maps error numbers to texts and turns a number into a failing result that carries details for
 * the caller. ErrorText looks the number up in a fixed table and falls back to a general text.
 * ReportError does not consult the table: it takes the text from its caller, stores it with source
 * and help data as the thread's error information, and returns the number packed into an HResult.
 * Callers wanting the standard wording therefore call ErrorText first and pass its result on.
 */
#include "common/ErrorConstants.h"

#include <algorithm>
#include <iterator>

#include "platform/ErrorInfo.h"

namespace quor {
namespace {

// One row of the table. The text points to a string literal, so it stays valid for the whole
// program and needs no freeing.
struct ErrorTextEntry {
  int32_t number;
  const char* text;
};

// The texts of the numbers, as the type libraries' help strings state them.
constexpr ErrorTextEntry kErrorTexts[] = {
    {0, "Ok"},
    {10013, "The user does not have the proper permissions"},
    {10042, "Specified socket option not supported"},
    {10048, "Specified address in use (Connect method)"},
    {10049, "The remote address is not a valid address"},
    {10050, "The network subsystem has failed"},
    {10051, "The network is unreachable"},
    {10052, "Connection has been broken due to keep-alive activity detecting a failure"},
    {10053, "Connection was aborted due to timeout or other failure"},
    {10054, "Connection was reset by the remote side executing a hard close"},
    {10055, "No buffer space is available"},
    {10057, "Not connected"},
    {10060, "Timeout occurred for requested operation"},
    {10061, "Connection forcefully refused"},
    {10065, "The host is not found"},
    {10093, "Network interface could not be initialized"},
    {11001, "Authoritative: Host name could not be resolved"},
    {11002, "Non-authoritiative: Host name could not be resolved"},
    {11003, "A non-recoverable error"},
    {11004, "Valid name, no data record of requested type"},
    {11100, "Unexpected error"},
    {11101, "An error has occured in the the protocol"},
    {11102, "An error has occured while performing a File I/O operation."},
    {11103, "Blocking operation cancelled by user"},
    {12001, "Parameter #1 is invalid"},
    {12002, "Parameter #2 is invalid"},
    {12003, "Parameter #3 is invalid"},
    {12004, "Parameter #4 is invalid"},
    {12005, "The Url is unspecified or invalid."},
    {12009, "Invalid property assignment"},
    {12011, "User thread is blocking in another method"},
    {12012, "An invalid UserName or Password was specified"},
    {12013, "An error occured while compiling"},
    {12014, "A connection already exists"},
    {12015, "The server was unable to interpret the query"},
    {12016, "There was a failure on the server"},
    {12017, "The name referred to in the query does not exist"},
    {12018, "The server does not support the request type of query"},
    {12019, "The server refused to perform the specified operation"},
    {12020, "There was an error in creating credentials"},
    {12021, "The EMail address specified was not valid"},
    {12022, "Secure communications is not available on this machine"},
    {12024, "The SOCKS5 server will not accept any of the requested methods"},
    {12031, "The SOCKS5 server reported a general failure"},
    {12032, "The SOCKS5 server reported that the connection was not allowed by the ruleset"},
    {12033, "The SOCKS5 server reported that the network was unreachable"},
    {12034, "The SOCKS5 server reported that the host was unreachable"},
    {12035, "The SOCKS5 server reported that the host connection was refused"},
    {12036, "The SOCKS5 server reported that the TTL has expired"},
    {12037, "The SOCKS5 server reported that the command is not supported"},
    {12038, "The SOCKS5 server reported that the address type is not supported"},
    {12039, "The SOCKS5 server rejected the connection because authorization failed"},
    {12091, "The SOCKS4 server rejected the connection (No reason given)"},
    {12092, "The SOCKS4 server rejected the connection because it was unable to connect to identd on the client"},
    {12093, "The SOCKS4 server rejected the connection because the client program and identd report different user-ids"},
    {12101, "The header is not properly terminated"},
    {14001, "An error occured during a zip operation"},
};

}  // namespace

std::string ErrorText(int32_t number) {
  // A linear search, so the table's order does not matter for finding a number; if a number were
  // listed twice, the first row would win.
  auto it = std::find_if(std::begin(kErrorTexts), std::end(kErrorTexts),
                         [number](const ErrorTextEntry& e) { return e.number == number; });
  // 12023 has no row, for example, so it gets the text of 11100, "Unexpected error". The recursion
  // ends only because ptError has a row of its own; removing that row would make it endless.
  if (it == std::end(kErrorTexts)) return ErrorText(ptError);
  return it->text;
}

HResult ReportError(int32_t number, std::string_view text, std::string_view source) {
  // Returns before touching the error information, so whatever the thread had set earlier is still
  // there after a success.
  if (number == 0) return kOk;
  ErrorInfo info;
  info.interfaceId = "{00000000-0000-0000-0000-000000000000}";
  // The views are copied into owned strings, because the information is kept after this call while
  // the caller's text may be gone.
  info.source = std::string(source);
  info.description = std::string(text);
  info.helpFile = kHelpFile;
  // The help context is the plain number, without the bits that the result adds.
  info.helpContext = static_cast<uint32_t>(number);
  SetErrorInfo(std::move(info));
  // The number fills the low bits of the result: 10060 is 0x274C, so a timeout comes back as
  // 0x800A274C.
  return ErrorResult(static_cast<uint32_t>(number));
}

}  // namespace quor
