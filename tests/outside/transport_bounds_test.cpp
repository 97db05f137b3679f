// Bounds a hostile peer cannot talk the transport out of: queued output holds input back,
// negotiations end in time, and a listener out of descriptors neither spins nor stops.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/ErrorConstants.h"
#include "outside/transport/PlainListener.h"
#include "outside/transport/SecureListener.h"
#include "outside/transport/SecureTcp.h"
#include "tests/outside/support/transport_TestKit.h"

namespace quor {
namespace {

using testing::ListenerRecorder;
using testing::LoadIdentity;
using testing::Pki;
using testing::PumpUntil;
using testing::TcpRecorder;

using Clock = std::chrono::steady_clock;

// ---- A peer that sends requests and reads no answers stops being read.

class TransportOutputBound : public ::testing::TestWithParam<int32_t> {};

TEST_P(TransportOutputBound, HoldsRequestsUntilTheAnswersDrain) {
  constexpr size_t kRequests = 200;
  const std::string answer(64 * 1024, 'a');
  ListenerRecorder server;
  auto listener = MakeRef<SecureListener>();
  server.Attach(listener);
  listener->SetProtocol(GetParam());
  listener->SetCertificate(LoadIdentity(Pki().serverPem));
  ASSERT_EQ(listener->Listen(0, "127.0.0.1"), kOk);
  size_t taken = 0;
  size_t peakQueued = 0;
  server.child.onData = [&](SecureTcp& child) {
    ByteArray line;
    size_t count = 0;
    child.Search(&line, "\n", &count);
    if (count == 0) return;
    ++taken;
    child.Send(answer);
    peakQueued = std::max(peakQueued, child.PendingOutput());
  };

  TcpRecorder client;
  client.verdict = kVariantTrue;
  auto conn = MakeRef<SecureTcp>();
  client.Attach(conn);
  conn->SetProtocol(GetParam());
  conn->SetReceiveBufferSize(4096);  // the kernel keeps little for a peer that does not read
  ASSERT_EQ(conn->Connect("127.0.0.1", listener->LocalPort()), kOk);
  ASSERT_TRUE(PumpUntil([&] { return conn->State() == tcpConnected; }));
  std::string requests;
  for (size_t i = 0; i < kRequests; ++i) requests += "R\n";
  ASSERT_EQ(conn->Send(requests), kOk);

  // The client reads nothing: the server stops once its queue is past the bound.
  size_t before = SIZE_MAX;
  for (int i = 0; i < 40 && taken != before; ++i) {
    before = taken;
    PumpUntil([] { return false; }, 150);
  }
  EXPECT_LT(taken, kRequests) << "every request was taken although no answer was read";
  EXPECT_LE(peakQueued, conn->OutputLimit() + answer.size());
  ASSERT_FALSE(server.seen.empty());
  EXPECT_LE(server.seen[0]->PendingOutput(), server.seen[0]->OutputLimit() + answer.size());

  // Once the client reads, the held requests are answered, none lost.
  size_t received = 0;
  client.onData = [&](SecureTcp& c) {
    ByteArray bytes;
    c.Receive(&bytes);
    received += bytes.size();
  };
  ByteArray first;
  conn->Receive(&first);
  received += first.size();
  ASSERT_TRUE(PumpUntil([&] { return received == kRequests * answer.size(); }, 30000))
      << received << " of " << kRequests * answer.size();
  EXPECT_EQ(taken, kRequests);
  EXPECT_TRUE(server.child.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportOutputBound, ::testing::Values(secureNone, secureAuto),
                         [](const auto& info) {
                           return std::string(info.param == secureNone ? "Clear" : "Tls");
                         });

// ---- A negotiation that does not finish in time ends the connection.

struct HandshakeCase {
  const char* name;
  bool upgrade;       // else the listener negotiates from the accept
  bool clientSpeaks;  // the client does its part of the negotiation
};

class TransportHandshakeTimeout : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(TransportHandshakeTimeout, EndsOnlyAnUnfinishedNegotiation) {
  const HandshakeCase& c = GetParam();
  // A silent peer waits out the whole limit, so it stays short; a negotiation that must
  // finish gets a limit a sanitizer build's handshake meets on a loaded machine.
  const int kTimeoutMs = c.clientSpeaks ? 3000 : 800;
  ListenerRecorder server;
  auto listener = MakeRef<SecureListener>();
  server.Attach(listener);
  listener->SetProtocol(c.upgrade ? secureNone : secureAuto);
  listener->SetCertificate(LoadIdentity(Pki().serverPem));
  listener->SetHandshakeTimeout(kTimeoutMs);
  ASSERT_EQ(listener->Listen(0, "127.0.0.1"), kOk);
  Clock::time_point negotiationStart = Clock::now();
  server.child.onData = [&](SecureTcp& child) {
    ByteArray line;
    size_t count = 0;
    child.Search(&line, "\n", &count);
    if (count && child.Protocol() == secureNone) {
      child.Send("GO\n");
      negotiationStart = Clock::now();
      child.SetProtocol(secureAuto);
    }
  };

  TcpRecorder client;
  client.verdict = kVariantTrue;
  auto conn = MakeRef<SecureTcp>();
  client.Attach(conn);
  conn->SetProtocol(c.upgrade || !c.clientSpeaks ? secureNone : secureAuto);
  client.onData = [&](SecureTcp& self) {
    ByteArray line;
    size_t count = 0;
    self.Search(&line, "\n", &count);
    if (count && c.clientSpeaks) self.SetProtocol(secureAuto);
  };
  ASSERT_EQ(conn->Connect("127.0.0.1", listener->LocalPort()), kOk);
  ASSERT_TRUE(PumpUntil([&] { return conn->State() == tcpConnected; }));
  if (c.upgrade) conn->Send("STARTTLS\n");

  if (c.clientSpeaks) {
    // The child is only looked at while it is open: a timed-out one is already freed.
    ASSERT_TRUE(PumpUntil([&] {
      return server.child.Closed() ||
             (conn->State() == tcpConnected && conn->Protocol() != secureNone &&
              !server.seen.empty() && server.seen[0]->Protocol() != secureNone &&
              server.child.states.back() == tcpConnected);
    }));
    ASSERT_FALSE(server.child.Closed()) << "the negotiation did not finish within the limit";
    PumpUntil([] { return false; }, 2 * kTimeoutMs);
    EXPECT_FALSE(server.child.Closed()) << "a finished negotiation is not timed out later";
    EXPECT_TRUE(server.child.errors.empty());
    return;
  }
  bool childClosed = PumpUntil([&] { return server.child.Closed(); });
  auto waited = Clock::now() - negotiationStart;
  ASSERT_TRUE(childClosed);
  EXPECT_GE(waited, std::chrono::milliseconds(kTimeoutMs - 10));
  ASSERT_EQ(server.child.errors.size(), 1u);
  EXPECT_EQ(server.child.errors[0].first, ptTimeout);
  EXPECT_EQ(server.child.errors[0].second, "TLS negotiation timed out");
  EXPECT_TRUE(PumpUntil([&] { return client.Closed(); }));
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportHandshakeTimeout,
                         ::testing::Values(HandshakeCase{"ImplicitSilent", false, false},
                                           HandshakeCase{"ImplicitCompleted", false, true},
                                           HandshakeCase{"UpgradeSilent", true, false},
                                           HandshakeCase{"UpgradeCompleted", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Out of descriptors: queued connections are shed, nothing spins, service resumes.

int ConnectRaw(int32_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// The peer has seen its connection end (close or reset) within a second.
bool EndedByPeer(int s) {
  timeval wait{1, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  char byte;
  ssize_t n = recv(s, &byte, 1, 0);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes every free descriptor (under a lowered limit) until released.
struct DescriptorDrought {
  rlimit saved{};
  std::vector<int> held;
  DescriptorDrought() {
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; held.size() < 512 && (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
      held.push_back(fd);
    }
  }
  void End() {
    for (int fd : held) close(fd);
    held.clear();
    setrlimit(RLIMIT_NOFILE, &saved);
  }
  ~DescriptorDrought() { End(); }
};

class TransportOutOfDescriptors : public ::testing::TestWithParam<bool> {};

TEST_P(TransportOutOfDescriptors, ShedsWithoutSpinningAndResumes) {
  const bool secure = GetParam();
  int accepted = 0;
  ListenerRecorder recorder;
  auto secureListener = MakeRef<SecureListener>();
  auto plainListener = MakeRef<PlainListener>();
  int32_t port = 0;
  if (secure) {
    recorder.Attach(secureListener);
    recorder.child.onState = [&](SecureTcp& child) {
      if (child.State() == tcpConnecting) ++accepted;
    };
    ASSERT_EQ(secureListener->Listen(0, "127.0.0.1"), kOk);
    port = secureListener->LocalPort();
  } else {
    plainListener->SetOnConnectionRequest([&](PlainListener&) { ++accepted; });
    // Room in the queue for every waiting client (its default is one).
    ASSERT_EQ(plainListener->Listen(0, "127.0.0.1", 16), kOk);
    port = plainListener->LocalPort();
  }
  // One connection served first: the undefined-behaviour sanitizer needs a fresh
  // descriptor (a pipe) to check a type it meets for the first time, and has none below.
  int early = ConnectRaw(port);
  ASSERT_TRUE(PumpUntil([&] { return accepted == 1; }));
  close(early);
  PumpUntil([&] { return secure ? recorder.child.Closed() : true; }, 1000);
  accepted = 0;

  std::vector<int> waiting;
  for (int i = 0; i < 5; ++i) waiting.push_back(ConnectRaw(port));
  {
    DescriptorDrought drought;
    ASSERT_EQ(open("/dev/null", O_RDONLY | O_CLOEXEC), -1);
    double cpuBefore = ProcessCpuSeconds();
    auto start = Clock::now();
    PumpUntil([] { return false; }, 500);
    double cpu = ProcessCpuSeconds() - cpuBefore;
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(cpu, 0.25 * wall) << "the listener spins at the descriptor limit";
    EXPECT_EQ(accepted, 0);
  }
  for (int s : waiting) {
    EXPECT_TRUE(EndedByPeer(s)) << "a queued connection is shed, not left waiting";
    close(s);
  }
  int fresh = ConnectRaw(port);
  ASSERT_GE(fresh, 0);
  EXPECT_TRUE(PumpUntil([&] { return accepted == 1; }));
  close(fresh);
  PumpUntil([&] { return secure ? recorder.child.Closed() : true; }, 1000);
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportOutOfDescriptors, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "Secure" : "Plain");
                         });

}  // namespace
}  // namespace quor
