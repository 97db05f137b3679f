/*
 * Reads an address with an optional prefix length and tests whether a peer falls inside it. Both
 * sides hold addresses as bytes in network order, so a prefix is compared from the first byte on.
 */
#include "outside/transport/AddressRange.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace quor::transport {

std::optional<AddressRange> ParseAddressRange(std::string_view text) {
  AddressRange range;
  const size_t slash = text.find('/');
  const std::string address(text.substr(0, slash));
  if (inet_pton(AF_INET, address.c_str(), range.bytes.data()) == 1) {
    range.family = AF_INET;
  } else if (inet_pton(AF_INET6, address.c_str(), range.bytes.data()) == 1) {
    range.family = AF_INET6;
  } else {
    return std::nullopt;
  }
  const int bits = range.family == AF_INET ? 32 : 128;
  range.prefix = bits;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    int prefix = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      prefix = prefix * 10 + (c - '0');
    }
    if (prefix > bits) return std::nullopt;
    range.prefix = prefix;
  }
  return range;
}

bool RangeContains(const AddressRange& range, const sockaddr_storage& peer) {
  const uint8_t* bytes = nullptr;
  int family = peer.ss_family;
  if (family == AF_INET) {
    bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in&>(peer).sin_addr);
  } else if (family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    bytes = in6.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&in6)) {
      family = AF_INET;
      bytes += 12;
    }
  }
  if (!bytes || family != range.family) return false;
  const int whole = range.prefix / 8, rest = range.prefix % 8;
  if (std::memcmp(bytes, range.bytes.data(), static_cast<size_t>(whole)) != 0) return false;
  // A /32 or /128 ends here; bytes[whole] would lie past the address.
  if (rest == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (bytes[whole] & mask) == (range.bytes[whole] & mask);
}

}  // namespace quor::transport
