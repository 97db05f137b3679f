// EPRT's argument parser (RFC 2428).
//
// Properties: a valid result names an address in the transport's canonical text (IPv4
// dotted, IPv6 as inet_ntop writes it, never an IPv4-mapped one) and a port from 1024 to
// 65535, and the argument written back from it reads the same again; a refusal carries no
// address and no port.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ftpserver/engine/Transfers.h"

namespace {

using quor::ftp::ExtendedAddress;
using quor::ftp::ParseExtendedAddress;

void Require(bool holds, const char* what, std::string_view input) {
  if (holds) return;
  std::fprintf(stderr, "Does not hold: %s (for \"%.*s\")\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

// host as inet_ntop writes it back, in the family its text names; "" when it is none.
std::string Canonical(const std::string& host) {
  char text[INET6_ADDRSTRLEN] = {};
  unsigned char bytes[16];
  const int family = host.find(':') == std::string::npos ? AF_INET : AF_INET6;
  if (inet_pton(family, host.c_str(), bytes) != 1) return {};
  if (family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(reinterpret_cast<const in6_addr*>(bytes))) {
    return {};
  }
  inet_ntop(family, bytes, text, sizeof text);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ExtendedAddress parsed = ParseExtendedAddress(text);
  if (parsed.verdict != ExtendedAddress::Verdict::kValid) {
    Require(parsed.host.empty() && parsed.port == 0, "a refusal carries no address", text);
    return 0;
  }
  Require(!parsed.host.empty() && Canonical(parsed.host) == parsed.host,
          "the host is an address in canonical text", text);
  Require(parsed.port >= 1024 && parsed.port <= 65535, "the port is unprivileged", text);

  const bool v6 = parsed.host.find(':') != std::string::npos;
  const std::string again =
      std::string(v6 ? "|2|" : "|1|") + parsed.host + "|" + std::to_string(parsed.port) + "|";
  const ExtendedAddress reread = ParseExtendedAddress(again);
  Require(reread.verdict == ExtendedAddress::Verdict::kValid && reread.host == parsed.host &&
              reread.port == parsed.port,
          "the written-back argument reads the same", text);
  return 0;
}
