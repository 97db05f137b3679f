// The PROXY protocol header a load balancer puts before a connection's first byte, read as
// the listener's gate reads it.
//
// Input: the bytes the connection starts with.
//
// Properties: a complete header lies within the bytes and the bound; every shorter start
// of it waits for more (it is never refused before it has all come); what follows it
// changes nothing; a named client address reads back as an address of its family.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "outside/transport/ProxyHeader.h"

namespace {

using quor::transport::ParseProxyHeader;
using quor::transport::ProxyHeader;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ProxyHeader header = ParseProxyHeader({data, size});
  if (header.outcome != ProxyHeader::Outcome::kComplete) return 0;
  if (header.length == 0 || header.length > size || header.length > quor::transport::kMaxProxyHeader) {
    Fail("a complete header outside the bytes or the bound");
  }
  for (size_t cut = 0; cut < header.length; ++cut) {
    if (ParseProxyHeader({data, cut}).outcome != ProxyHeader::Outcome::kIncomplete) {
      Fail("a start of a complete header did not wait for more");
    }
  }
  const ProxyHeader alone = ParseProxyHeader({data, header.length});
  if (alone.outcome != header.outcome || alone.length != header.length || alone.address != header.address ||
      alone.port != header.port || alone.local != header.local) {
    Fail("the bytes after the header changed it");
  }
  if (!header.address.empty()) {
    unsigned char binary[16];
    if (inet_pton(AF_INET, header.address.c_str(), binary) != 1 &&
        inet_pton(AF_INET6, header.address.c_str(), binary) != 1) {
      Fail("the client address is no address");
    }
    if (header.port < 0 || header.port > 65535) Fail("the port is out of range");
  }
  return 0;
}
