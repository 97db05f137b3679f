/*
 * Decides from the bytes seen so far whether a PROXY header is complete, still possible or
 * invalid. ParseProxyHeader tells the two versions apart by their opening bytes and hands over to
 * ParseVersion1 or ParseVersion2. Both keep no state, so a caller with more bytes parses again
 * from the start. A default ProxyHeader means incomplete, which is why the early returns are empty
 * braces.
 */
#include "outside/transport/ProxyHeader.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace quor::transport {
namespace {

constexpr size_t kMaxVersion1 = 107;
constexpr uint8_t kSignature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr std::string_view kVersion1Start = "PROXY ";

ProxyHeader Invalid() {
  ProxyHeader header;
  header.outcome = ProxyHeader::Outcome::kInvalid;
  return header;
}

ProxyHeader Complete(size_t length) {
  ProxyHeader header;
  header.outcome = ProxyHeader::Outcome::kComplete;
  header.length = length;
  return header;
}

bool ParsePort(std::string_view text, int32_t* port) {
  // Five digits at most keep the sum within int32_t; 65536 to 99999 are refused after the loop.
  // "0" is accepted, "080" is not, and *port is written on success only.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  *port = value;
  return true;
}

// The address text as inet_pton reads it, in its canonical form.
bool CanonicalAddress(std::string_view text, int family, std::string* out) {
  // INET6_ADDRSTRLEN counts the closing null, so longer text cannot be an address of either
  // family. The copy below is needed because inet_pton wants a null-terminated string and a
  // string_view is not one.
  if (text.size() >= INET6_ADDRSTRLEN) return false;
  const std::string copy(text);
  unsigned char binary[16];
  char printed[INET6_ADDRSTRLEN];
  // Going to binary and back gives one spelling per address: IPv6 text in capitals or with
  // written-out zeros comes out in the short lower-case form.
  if (inet_pton(family, copy.c_str(), binary) != 1) return false;
  if (!inet_ntop(family, binary, printed, sizeof printed)) return false;
  *out = printed;
  return true;
}

ProxyHeader ParseVersion1(std::string_view text) {
  const size_t end = text.find("\r\n");
  if (end == std::string_view::npos) {
    // Without a CR LF the line may still arrive, unless 107 bytes are already there: the limit
    // includes the CR LF, so it can no longer fit.
    return text.size() >= kMaxVersion1 ? Invalid() : ProxyHeader{};
  }
  if (end + 2 > kMaxVersion1) return Invalid();
  const std::string_view line = text.substr(kVersion1Start.size(), end - kVersion1Start.size());
  // "PROXY UNKNOWN\r\n" has its CR at offset 13, which gives a length of 15. Whatever follows
  // UNKNOWN on the line is skipped but counted.
  ProxyHeader header = Complete(end + 2);
  if (line.rfind("UNKNOWN", 0) == 0) {
    header.local = true;
    return header;
  }
  std::string_view fields[5];
  size_t start = 0;
  for (int i = 0; i < 5; ++i) {
    const size_t blank = line.find(' ', start);
    // The first four fields must end at a blank and the fifth must not, so too few and too many
    // fields both fail here. Two blanks in a row make an empty field, which the address and port
    // checks refuse.
    if ((blank == std::string_view::npos) != (i == 4)) return Invalid();
    fields[i] = line.substr(start, blank == std::string_view::npos ? line.npos : blank - start);
    start = blank + 1;
  }
  const int family = fields[0] == "TCP4" ? AF_INET : fields[0] == "TCP6" ? AF_INET6 : 0;
  std::string destination;
  int32_t destinationPort = 0;
  // The destination is checked like the source but then discarded; a line with a bad destination
  // is invalid as a whole.
  if (family == 0 || !CanonicalAddress(fields[1], family, &header.address) ||
      !CanonicalAddress(fields[2], family, &destination) || !ParsePort(fields[3], &header.port) ||
      !ParsePort(fields[4], &destinationPort)) {
    return Invalid();
  }
  return header;
}

ProxyHeader ParseVersion2(std::span<const uint8_t> bytes) {
  if (bytes.size() < 16) return {};
  const uint8_t versionCommand = bytes[12];
  const uint8_t familyProtocol = bytes[13];
  const size_t length = (static_cast<size_t>(bytes[14]) << 8) | bytes[15];
  // Checked before asking for the rest, so a header that is too long fails at its 16th byte. The
  // largest length taken is 520, as 16 + 520 is 536.
  if ((versionCommand >> 4) != 2 || 16 + length > kMaxProxyHeader) return Invalid();
  if (bytes.size() < 16 + length) return {};
  // The length covers the whole block, so any bytes after the addresses are skipped along with the
  // header.
  ProxyHeader header = Complete(16 + length);
  const uint8_t command = versionCommand & 0x0F;
  // Tested before the family, so a LOCAL header is accepted whatever its address block holds.
  if (command == 0) {  // LOCAL
    header.local = true;
    return header;
  }
  if (command != 1) return Invalid();
  const uint8_t family = familyProtocol >> 4;
  const uint8_t transport = familyProtocol & 0x0F;
  const uint8_t* block = bytes.data() + 16;
  char printed[INET6_ADDRSTRLEN];
  if (transport != 1 && transport != 2) {  // not a stream or datagram: nothing to name
    header.local = true;
    return header;
  }
  // The block holds source, destination, source port and destination port: 4 + 4 + 2 + 2 = 12
  // bytes for IPv4, with the client's port at 8, and 16 + 16 + 2 + 2 = 36 for IPv6, with it at 32.
  // Port bytes 0x01 0xBB give 443. A block too short for its family ends up in the last branch as
  // invalid.
  if (family == 1 && length >= 12) {
    if (!inet_ntop(AF_INET, block, printed, sizeof printed)) return Invalid();
    header.address = printed;
    header.port = (block[8] << 8) | block[9];
  } else if (family == 2 && length >= 36) {
    if (!inet_ntop(AF_INET6, block, printed, sizeof printed)) return Invalid();
    header.address = printed;
    header.port = (block[32] << 8) | block[33];
  } else if (family == 0 || family == 3) {
    header.local = true;  // UNSPEC or a UNIX socket: no client address to take
  } else {
    return Invalid();
  }
  return header;
}

}  // namespace

ProxyHeader ParseProxyHeader(std::span<const uint8_t> bytes) {
  // Only as many bytes as have come are compared, so the start of a signature counts as incomplete
  // and not as invalid. The two openings differ in their first byte, so one byte is enough to
  // choose the version.
  const size_t seen = std::min(bytes.size(), sizeof kSignature);
  if (std::memcmp(bytes.data(), kSignature, seen) == 0) {
    return seen < sizeof kSignature ? ProxyHeader{} : ParseVersion2(bytes);
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const size_t start = std::min(text.size(), kVersion1Start.size());
  if (text.substr(0, start) != kVersion1Start.substr(0, start)) return Invalid();
  if (text.size() < kVersion1Start.size()) return {};
  return ParseVersion1(text);
}

}  // namespace quor::transport
