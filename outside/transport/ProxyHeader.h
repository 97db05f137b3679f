// The PROXY protocol header a load balancer (HAProxy's send-proxy, send-proxy-v2) puts in
// front of a connection's first byte, naming the client it accepted: version 1, one text
// line "PROXY TCP4|TCP6|UNKNOWN SRC DST SPORT DPORT\r\n" of at most 107 bytes, or version
// 2, a 16-byte binary header and the addresses. Pure functions on bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quor::transport {

// The longest header read: version 1's 107 bytes, version 2's 16 and the largest
// address block of the forms taken (two UNIX paths: 216), and TLVs up to this bound.
inline constexpr size_t kMaxProxyHeader = 536;

struct ProxyHeader {
  enum class Outcome { kIncomplete, kInvalid, kComplete };
  Outcome outcome = Outcome::kIncomplete;
  size_t length = 0;       // bytes the header takes, when complete
  std::string address;     // the client's, when the header names one
  int32_t port = 0;
  bool local = false;      // v2 LOCAL or v1 UNKNOWN: the proxy's own connection (a health check)
};

// The header at the start of bytes; kIncomplete while it may still arrive whole.
ProxyHeader ParseProxyHeader(std::span<const uint8_t> bytes);

}  // namespace quor::transport
