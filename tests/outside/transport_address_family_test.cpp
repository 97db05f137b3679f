// Listening and connecting on either address family: which listening address takes which
// family, how peers are named, and a client bound to a local port reaching an IPv6 peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/ErrorConstants.h"
#include "outside/transport/PlainListener.h"
#include "outside/transport/SecureTcp.h"
#include "tests/outside/support/transport_TestKit.h"

namespace quor {
namespace {

using testing::PumpUntil;
using testing::TcpRecorder;

// The reason to skip, or "" when this machine has an IPv6 loopback.
std::string WithoutIpv6Loopback() {
  int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return "no IPv6 sockets on this machine";
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return bound ? "" : "::1 is not configured on this machine";
}

// Connects to address:port and reports whether the listener took the connection, and as
// coming from which address.
struct Attempt {
  bool accepted = false;
  std::string remote;
};

Attempt ConnectTo(PlainListener& listener, const std::string& address) {
  Attempt attempt;
  listener.SetOnConnectionRequest([&](PlainListener& l) {
    attempt.accepted = true;
    attempt.remote = l.AcceptedRemoteAddress();
  });
  TcpRecorder events;
  auto client = MakeRef<SecureTcp>();
  events.Attach(client);
  if (Succeeded(client->Connect(address, listener.LocalPort()))) {
    PumpUntil([&] { return attempt.accepted || events.Closed(); });
  }
  client->Abort();
  listener.SetOnConnectionRequest(nullptr);
  return attempt;
}

struct FamilyCase {
  const char* listenOn;
  const char* shownAs;  // the listener's LocalAddress
  bool takesIpv4;
  bool takesIpv6;
};

class ListeningFamilyTest : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(ListeningFamilyTest, TakesTheFamiliesItsAddressNames) {
  if (std::string reason = WithoutIpv6Loopback(); !reason.empty()) GTEST_SKIP() << reason;
  const FamilyCase& c = GetParam();
  auto listener = MakeRef<PlainListener>();
  ASSERT_EQ(listener->Listen(0, c.listenOn, 4), kOk);
  EXPECT_EQ(listener->LocalAddress(), c.shownAs);

  Attempt v4 = ConnectTo(*listener, "127.0.0.1");
  EXPECT_EQ(v4.accepted, c.takesIpv4);
  // One client, one address text, whichever socket it reached: access checks compare it.
  if (v4.accepted) {
    EXPECT_EQ(v4.remote, "127.0.0.1");
  }
  Attempt v6 = ConnectTo(*listener, "::1");
  EXPECT_EQ(v6.accepted, c.takesIpv6);
  if (v6.accepted) {
    EXPECT_EQ(v6.remote, "::1");
  }
}

INSTANTIATE_TEST_SUITE_P(Addresses, ListeningFamilyTest,
                         ::testing::Values(FamilyCase{"", "0.0.0.0", true, false},
                                           FamilyCase{"127.0.0.1", "127.0.0.1", true, false},
                                           FamilyCase{"::1", "::1", false, true},
                                           FamilyCase{"::", "::", false, true},
                                           FamilyCase{"any", "::", true, true}));

TEST(ListeningFamilyTest, BadAddressesFailWithTheirNumber) {
  auto listener = MakeRef<PlainListener>();
  EXPECT_TRUE(Failed(listener->Listen(0, "::1::2")));
  EXPECT_FALSE(listener->Listening());
  EXPECT_EQ(listener->Listen(70000, "any") & 0xFFFF, ptInvalidParam1 & 0xFFFF);
}

// A free port of the IPv6 loopback, for a client that binds its own end.
int32_t FreeIpv6Port() {
  int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof a;
  int32_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
    port = ntohs(a.sin6_port);
  }
  close(s);
  return port;
}

TEST(ConnectFamilyTest, ALocalPortWithoutAddressBindsInThePeersFamily) {
  if (std::string reason = WithoutIpv6Loopback(); !reason.empty()) GTEST_SKIP() << reason;
  auto listener = MakeRef<PlainListener>();
  ASSERT_EQ(listener->Listen(0, "::1", 4), kOk);
  std::string remote;
  listener->SetOnConnectionRequest([&](PlainListener& l) { remote = l.AcceptedRemoteAddress(); });
  const int32_t localPort = FreeIpv6Port();
  ASSERT_GT(localPort, 0);
  TcpRecorder events;
  auto client = MakeRef<SecureTcp>();
  events.Attach(client);
  ASSERT_EQ(client->Connect("::1", listener->LocalPort(), "", localPort), kOk);
  ASSERT_TRUE(PumpUntil([&] { return !remote.empty() || events.Closed(); }));
  EXPECT_EQ(remote, "::1");
  EXPECT_EQ(client->LocalPort(), localPort);
  EXPECT_EQ(client->RemoteAddress(), "::1");
  client->Abort();
}

}  // namespace
}  // namespace quor
