// The PROXY protocol header as a load balancer sends it, and the ranges of trusted
// balancers: what is taken, what waits for more bytes, and what is refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/transport/AddressRange.h"
#include "outside/transport/ProxyHeader.h"

namespace quor::transport {
namespace {

using Outcome = ProxyHeader::Outcome;

// The size travels with the pointer, so the zero bytes inside a version 2 header do not cut the
// input short.
ProxyHeader Parse(const std::string& bytes) {
  return ParseProxyHeader({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// Builds a version 2 block: a 12-byte signature, one byte with version 2 in the high half and the
// command in the low half, one byte for family and protocol, then a 16-bit length and the
// addresses. The fixed part is 16 bytes.
std::string Version2(uint8_t command, uint8_t familyProtocol, const std::string& addresses) {
  // The explicit 12 is needed because the signature contains a zero byte, where a plain C string
  // would end.
  std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
  header += static_cast<char>(0x20 | command);
  header += static_cast<char>(familyProtocol);
  // The length goes out high byte first: 600 bytes become 0x02 0x58.
  header += static_cast<char>(addresses.size() >> 8);
  header += static_cast<char>(addresses.size() & 0xFF);
  return header + addresses;
}

TEST(ProxyHeader, Version1Lines) {
  // For a complete line, length covers the CRLF but not what follows: the first row counts 40
  // bytes and leaves USER to the next reader. A line that could still become valid is incomplete.
  // A wrong start, a leading zero in a port, a doubled space or an overlong line without an end is
  // refused at once.
  const struct {
    std::string bytes;
    Outcome outcome;
    size_t length;
    const char* address;
    int32_t port;
  } cases[] = {
      {"PROXY TCP4 192.0.2.7 10.0.0.1 51000 21\r\nUSER", Outcome::kComplete, 40, "192.0.2.7", 51000},
      {"PROXY TCP6 2001:db8::7 ::1 51000 21\r\n", Outcome::kComplete, 37, "2001:db8::7", 51000},
      {"PROXY UNKNOWN\r\n", Outcome::kComplete, 15, "", 0},
      {"PROXY TCP4 192.0.2.7 10.0.0.1 51000 21", Outcome::kIncomplete, 0, "", 0},
      {"PRO", Outcome::kIncomplete, 0, "", 0},
      {"", Outcome::kIncomplete, 0, "", 0},
      {"PROXY TCP4 192.0.2.999 10.0.0.1 1 2\r\n", Outcome::kInvalid, 0, "", 0},
      {"PROXY TCP4 2001:db8::7 10.0.0.1 1 2\r\n", Outcome::kInvalid, 0, "", 0},
      {"PROXY TCP4 192.0.2.7 10.0.0.1 65536 21\r\n", Outcome::kInvalid, 0, "", 0},
      {"PROXY TCP4 192.0.2.7 10.0.0.1 051 21\r\n", Outcome::kInvalid, 0, "", 0},
      {"PROXY TCP4 192.0.2.7 10.0.0.1 1\r\n", Outcome::kInvalid, 0, "", 0},
      {"PROXY TCP4 192.0.2.7  10.0.0.1 1 2\r\n", Outcome::kInvalid, 0, "", 0},
      {"PROXY UDP4 192.0.2.7 10.0.0.1 1 2\r\n", Outcome::kInvalid, 0, "", 0},
      {"USER ann\r\n", Outcome::kInvalid, 0, "", 0},
      {"PROXY TCP4 " + std::string(100, '1') + "\r\n", Outcome::kInvalid, 0, "", 0},
      {"PROXY " + std::string(120, 'x'), Outcome::kInvalid, 0, "", 0},
  };
  for (const auto& c : cases) {
    const ProxyHeader header = Parse(c.bytes);
    EXPECT_EQ(header.outcome, c.outcome) << c.bytes;
    // The remaining fields are compared only for a complete header.
    if (c.outcome != Outcome::kComplete) continue;
    EXPECT_EQ(header.length, c.length) << c.bytes;
    EXPECT_EQ(header.address, c.address) << c.bytes;
    EXPECT_EQ(header.port, c.port) << c.bytes;
  }
}

TEST(ProxyHeader, Version2Blocks) {
  // The IPv4 layout is 12 bytes: source address at 0, destination at 4, source port at 8 and
  // destination port at 10.
  std::string v4(12, '\0');
  const uint8_t source[] = {192, 0, 2, 7}, destination[] = {10, 0, 0, 1};
  std::memcpy(&v4[0], source, 4);
  std::memcpy(&v4[4], destination, 4);
  // 0xC738 is 199 * 256 + 56 = 51000, high byte first.
  v4[8] = static_cast<char>(0xC7), v4[9] = 0x38;  // 51000
  v4[11] = 21;
  const std::string proxy4 = Version2(1, 0x11, v4);
  ProxyHeader header = Parse(proxy4 + "\x16\x03\x01");  // a ClientHello follows: not ours
  ASSERT_EQ(header.outcome, Outcome::kComplete);
  // 16 fixed bytes and 12 of addresses make 28; the three bytes after them are not counted.
  EXPECT_EQ(header.length, 28u);
  EXPECT_EQ(header.address, "192.0.2.7");
  EXPECT_EQ(header.port, 51000);
  // With TLVs after the addresses (HAProxy may add them): the length covers them.
  EXPECT_EQ(Parse(Version2(1, 0x11, v4 + std::string("\x01\x00\x02h2", 5))).length, 33u);

  // The IPv6 layout is 36 bytes: two addresses of 16, then two ports of 2. The source port
  // therefore sits at 32, and 0x01 0x02 reads as 258.
  std::string v6(36, '\0');
  inet_pton(AF_INET6, "2001:db8::7", &v6[0]);
  v6[32] = 0x01, v6[33] = 0x02;
  header = Parse(Version2(1, 0x21, v6));
  EXPECT_EQ(header.address, "2001:db8::7");
  EXPECT_EQ(header.port, 258);

  EXPECT_TRUE(Parse(Version2(0, 0x00, "")).local);          // LOCAL: a health check
  // A UNIX block carries two paths of 108 bytes, 216 in all. It has no IP address to report, so it
  // is treated as local.
  EXPECT_TRUE(Parse(Version2(1, 0x31, std::string(216, 'p'))).local);  // a UNIX socket
  // Cuts the header after each possible number of bytes, from none to all but the last. Each piece
  // must ask for more, because a stream can deliver a header in such fragments.
  for (size_t cut = 0; cut < proxy4.size(); ++cut) {
    EXPECT_EQ(Parse(proxy4.substr(0, cut)).outcome, Outcome::kIncomplete) << cut;
  }
  EXPECT_EQ(Parse(Version2(2, 0x11, v4)).outcome, Outcome::kInvalid);           // no such command
  // The block is complete by its own length of 8, so waiting would not help: IPv4 needs 12 bytes,
  // and it is refused.
  EXPECT_EQ(Parse(Version2(1, 0x11, v4.substr(0, 8))).outcome, Outcome::kInvalid);  // too short
  EXPECT_EQ(Parse(Version2(1, 0x11, std::string(600, '\0'))).outcome, Outcome::kInvalid);  // too long
  std::string wrongVersion = proxy4;
  // Byte 12 holds version and command; 0x11 claims version 1 within a version 2 signature.
  wrongVersion[12] = 0x11;
  EXPECT_EQ(Parse(wrongVersion).outcome, Outcome::kInvalid);
}

// Builds a peer address the way a socket would report it. The text must be a numeric address,
// since no name is looked up; the port stays 0.
sockaddr_storage Peer(const char* text) {
  sockaddr_storage peer{};
  if (std::strchr(text, ':')) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(peer);
    in6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &in6.sin6_addr);
  } else {
    auto& in = reinterpret_cast<sockaddr_in&>(peer);
    in.sin_family = AF_INET;
    inet_pton(AF_INET, text, &in.sin_addr);
  }
  return peer;
}

TEST(AddressRange, PrefixesOfBothFamilies) {
  const struct {
    const char* range;
    const char* peer;
    bool inside;
  } cases[] = {
      {"10.0.0.0/8", "10.200.1.2", true},     {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.128/25", "192.168.1.200", true}, {"192.168.1.128/25", "192.168.1.100", false},
      {"127.0.0.1", "127.0.0.1", true},       {"127.0.0.1", "127.0.0.2", false},
      {"0.0.0.0/0", "203.0.113.9", true},     {"10.0.0.0/8", "::ffff:10.1.2.3", true},
      {"2001:db8::/32", "2001:db8:1::5", true}, {"2001:db8::/32", "2001:db9::5", false},
      {"::1", "::1", true},                   {"::1", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    const auto range = ParseAddressRange(c.range);
    // Has to be an ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(range) << c.range;
    EXPECT_EQ(RangeContains(*range, Peer(c.peer)), c.inside) << c.range << " " << c.peer;
  }
  // Prefixes beyond 32 or 128 bits, a missing or non-numeric prefix, a host name, an empty text
  // and a three-part address are all refused.
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "host.example", "", "10.0.0/8"}) {
    EXPECT_FALSE(ParseAddressRange(bad)) << bad;
  }
}

}  // namespace
}  // namespace quor::transport
