// A range of addresses written as "ADDRESS/PREFIX" (or one address alone): the sources a
// listener trusts to speak for others (PROXY protocol). IPv4 peers reached over an IPv6
// socket (::ffff:a.b.c.d) count as the IPv4 address they are. Pure functions.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quor::transport {

struct AddressRange {
  int family = 0;  // AF_INET or AF_INET6
  std::array<uint8_t, 16> bytes{};
  int prefix = 0;
};

std::optional<AddressRange> ParseAddressRange(std::string_view text);
bool RangeContains(const AddressRange& range, const sockaddr_storage& peer);

}  // namespace quor::transport
