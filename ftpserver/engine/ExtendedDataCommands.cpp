// EPSV and EPRT (RFC 2428): data connections named by port alone, or by an address of
// either family, for clients on IPv6 and behind NATs that expect them. Verbs beyond the
// documented table, answered only while the server has switched them on.
#include <arpa/inet.h>

#include "ftpserver/engine/CommandHandlers.h"
#include "ftpserver/engine/Transfers.h"
#include "outside/transport/SecureTcp.h"
#include "platform/Text.h"

namespace quor::ftp {
namespace {

// The network protocol numbers of RFC 2428.
constexpr uint64_t kNetworkIpv4 = 1;
constexpr uint64_t kNetworkIpv6 = 2;

// address in the transport's form: canonical text, an IPv4-mapped IPv6 address dotted.
std::optional<std::string> CanonicalAddress(uint64_t network, const std::string& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (network == kNetworkIpv4) {
    in_addr v4{};
    // inet_pton takes only four plain decimal parts: no octal, hex or short forms that
    // would name another host than the one the text seems to.
    if (inet_pton(AF_INET, address.c_str(), &v4) != 1) return std::nullopt;
    inet_ntop(AF_INET, &v4, text, sizeof text);
    return std::string(text);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
  } else {
    inet_ntop(AF_INET6, &v6, text, sizeof text);
  }
  return std::string(text);
}

uint64_t FamilyOf(const SecureTcp& connection) {
  return IsIpv6Address(connection.LocalAddress()) ? kNetworkIpv6 : kNetworkIpv4;
}

void SendUseFamily(SecureTcp& connection, SessionRecord& record, uint64_t family) {
  SendLineAndLog(connection, record, cmdEpsv, 522,
                 "Network protocol not supported, use (" + std::to_string(family) + ")");
}

}  // namespace

bool IsIpv6Address(std::string_view address) {
  return address.find(':') != std::string_view::npos;
}

ExtendedAddress ParseExtendedAddress(std::string_view text) {
  text = TrimBlanks(text);
  if (text.size() < 2) return {};
  const char delimiter = text.front();
  if (delimiter < '!' || delimiter > '~' || text.back() != delimiter) return {};
  // Between the outer delimiters: exactly three fields.
  std::string_view inner = text.substr(1, text.size() - 2);
  std::string_view fields[3];
  for (int i = 0; i < 3; ++i) {
    const size_t at = i < 2 ? inner.find(delimiter) : inner.size();
    if (at == std::string_view::npos) return {};
    fields[i] = inner.substr(0, at);
    inner.remove_prefix(i < 2 ? at + 1 : at);
  }
  if (fields[2].find(delimiter) != std::string_view::npos) return {};
  auto network = ReadDecimal(fields[0], 3);
  if (!network) return {};
  auto port = ReadDecimal(fields[2], 5);
  auto host = CanonicalAddress(*network, std::string(fields[1]));
  if (*network != kNetworkIpv4 && *network != kNetworkIpv6) {
    return {ExtendedAddress::Verdict::kUnsupportedProtocol, {}, 0};
  }
  // As for PORT: a privileged port belongs to a system service, never to a client's data.
  if (!host || !port || *port < 1024 || *port > 65535) return {};
  return {ExtendedAddress::Verdict::kValid, std::move(*host), static_cast<int32_t>(*port)};
}

void HandleEpsv(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  const std::string_view argument = TrimBlanks(line.ArgumentBytes());
  const uint64_t family = FamilyOf(connection);
  if (EqualsNoCase(argument, "ALL")) {
    // The client promises to use EPSV alone from now on, so that a NAT in the path need
    // not rewrite addresses; every other data command is refused from here (RFC 2428).
    record.ExtendedPassiveOnly = true;
    return SendFixedAndLog(connection, record, cmdEpsv, kEpsvAllOk);
  }
  if (!argument.empty()) {
    auto network = ReadDecimal(argument, 3);
    if (!network) return SendFixedAndLog(connection, record, cmdEpsv, kSyntaxError);
    // We listen where the control connection arrived, so only its family can be had.
    if (*network != family) return SendUseFamily(connection, record, family);
  }
  const int32_t port = OpenPassive(connection, record, cmdEpsv);
  if (port == 0) return;
  SendLineAndLog(connection, record, cmdEpsv, 229,
                 "Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
}

void HandleEprt(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  if (RefusedAfterEpsvAll(connection, record, cmdEprt)) return;
  DiscardDataConnection(record);
  record.Mode = DataMode::kNone;
  record.PortHost.clear();
  record.PortNumber = 0;
  ExtendedAddress address = ParseExtendedAddress(line.ArgumentBytes());
  switch (address.verdict) {
    case ExtendedAddress::Verdict::kSyntaxError:
      return SendFixedAndLog(connection, record, cmdEprt, kSyntaxError);
    case ExtendedAddress::Verdict::kUnsupportedProtocol:
      return SendFixedAndLog(connection, record, cmdEprt, kEprtProtocolNotSupported);
    case ExtendedAddress::Verdict::kValid:
      break;
  }
  // The unspecified address of the control connection's family stands for the client's
  // own: lftp names its IPv6 data port "::". It names no other host, so the rule below holds.
  const bool unspecified =
      address.host == (IsIpv6Address(connection.RemoteAddress()) ? "::" : "0.0.0.0");
  if (unspecified) address.host = connection.RemoteAddress();
  // As PORT: we connect only to the client's own address, never to a third host for it.
  if (address.host != connection.RemoteAddress()) {
    return SendFixedAndLog(connection, record, cmdEprt, kEprtNotUnderstood);
  }
  PrepareActive(connection, record, cmdEprt, std::move(address.host), address.port, kEprtOk);
}

}  // namespace quor::ftp
