// The connection's contract as the FTP server and the POP3 client use it: data through
// Search and Receive, state notifications, blocking calls, bounded input, upgrades.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "common/ErrorConstants.h"
#include "outside/transport/SecureListener.h"
#include "outside/transport/SecureTcp.h"
#include "tests/outside/support/transport_TestKit.h"

namespace quor {
namespace {

using testing::ListenerRecorder;
using testing::Pki;
using testing::PumpUntil;
using testing::TcpRecorder;
using testing::Text;

const std::vector<int32_t> kOpened = {tcpConnecting, tcpConnected};

// One listener and one client connected to it, both on this thread's loop.
struct Link {
  ListenerRecorder server;
  TcpRecorder client;
  Ref<SecureListener> listener = MakeRef<SecureListener>();
  Ref<SecureTcp> connection = MakeRef<SecureTcp>();

  explicit Link(int32_t protocol, std::string identity = Pki().serverPem) {
    server.Attach(listener);
    listener->SetProtocol(protocol);
    listener->SetCertificate(testing::LoadIdentity(identity));
    EXPECT_EQ(listener->Listen(0, "127.0.0.1"), kOk);
    client.Attach(connection);
    connection->SetProtocol(protocol);
    // Our test CA is in no system trust store; trust is tested on its own below.
    client.verdict = kVariantTrue;
  }
  bool Connect() {
    if (connection->Connect("127.0.0.1", listener->LocalPort()) != kOk) return false;
    // By the states seen, not through Child(): a child that closed at once is gone.
    auto& childStates = server.child.states;
    return PumpUntil([&] {
      bool childUp =
          std::find(childStates.begin(), childStates.end(), tcpConnected) != childStates.end();
      return (connection->State() == tcpConnected && childUp) || client.Closed();
    });
  }
  SecureTcp* Child() const { return server.seen.empty() ? nullptr : server.seen.front(); }
};

// ---- Echo split at every byte boundary, clear and TLS, read with Search and Receive.

struct EchoCase {
  const char* name;
  int32_t protocol;
  bool serverSearches;  // else the server echoes whatever Receive gives
};

class TransportEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(TransportEcho, EveryByteBoundary) {
  const EchoCase& c = GetParam();
  const std::string message = "USER a\r\n\r\nPASS secret words\r\nQUIT\r\n";
  Link link(c.protocol);
  size_t serverTook = 0;
  link.server.child.onData = [&](SecureTcp& child) {
    ByteArray bytes;
    size_t count = 0;
    if (c.serverSearches) {
      // One Search per notification: the rest must come in further notifications.
      ASSERT_EQ(child.Search(&bytes, "\r\n", &count), kOk);
    } else {
      ASSERT_EQ(child.Receive(&bytes), kOk);
      count = bytes.size();
    }
    serverTook += count;
    if (count) {
      ASSERT_EQ(child.Send(Text(bytes)), kOk);
    }
  };
  std::string echoed;
  link.client.onData = [&](SecureTcp& conn) {
    ByteArray bytes;
    ASSERT_EQ(conn.Receive(&bytes), kOk);
    echoed += Text(bytes);
  };
  ASSERT_TRUE(link.Connect());
  SecureTcp* child = link.Child();
  std::string expected;
  for (size_t split = 1; split < message.size(); ++split) {
    size_t base = expected.size();
    ASSERT_EQ(link.connection->Send(message.substr(0, split)), kOk);
    ASSERT_TRUE(PumpUntil([&] { return serverTook + child->PendingInput() == base + split; }))
        << "split " << split;
    ASSERT_EQ(link.connection->Send(message.substr(split)), kOk);
    expected += message;
    ASSERT_TRUE(PumpUntil([&] { return echoed.size() >= expected.size(); })) << "split " << split;
    ASSERT_EQ(echoed, expected) << "split " << split;
  }
  EXPECT_TRUE(link.client.errors.empty());
  EXPECT_TRUE(link.server.child.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportEcho,
                         ::testing::Values(EchoCase{"ClearSearch", secureNone, true},
                                           EchoCase{"ClearReceive", secureNone, false},
                                           EchoCase{"TlsSearch", secureAuto, true},
                                           EchoCase{"TlsReceive", secureTLS, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Ending a connection: every state change notified, exactly.

enum class Ending { Close, CloseWithBacklog, Abort, PeerClose };

struct EndCase {
  const char* name;
  int32_t protocol;
  Ending ending;
  std::vector<int32_t> clientAfterOpen;
  std::vector<int32_t> serverAfterOpen;
  int32_t serverError = 0;  // the one error notification the server side gets, if any
};

class TransportEnding : public ::testing::TestWithParam<EndCase> {};

TEST_P(TransportEnding, NotifiesEveryStateOnce) {
  const EndCase& c = GetParam();
  Link link(c.protocol);
  size_t serverGot = 0;
  size_t serverGotAtClose = 0;
  link.server.child.onData = [&](SecureTcp& child) {
    ByteArray bytes;
    child.Receive(&bytes);
    serverGot += bytes.size();
  };
  link.server.child.onState = [&](SecureTcp& child) {
    if (child.State() == tcpClosed) serverGotAtClose = serverGot;
  };
  ASSERT_TRUE(link.Connect());
  link.client.states.clear();
  link.server.child.states.clear();
  size_t backlog = 0;
  if (c.ending == Ending::CloseWithBacklog) {
    // The kernel's buffers may take many MiB when nobody reads (receive autotuning can
    // reach tcp_rmem's maximum), so send until some output stays with the connection.
    // The server reads nothing meanwhile: it runs on this thread's loop.
    const std::string chunk(4 << 20, 'b');
    for (int i = 0; i < 32 && link.connection->PendingOutput() == 0; ++i) {
      ASSERT_EQ(link.connection->Send(chunk), kOk);
      backlog += chunk.size();
    }
    ASSERT_GT(link.connection->PendingOutput(), 0u) << "the test needs output still buffered";
  }
  switch (c.ending) {
    case Ending::Close:
    case Ending::CloseWithBacklog:
      ASSERT_EQ(link.connection->Close(), kOk);
      break;
    case Ending::Abort:
      ASSERT_EQ(link.connection->Abort(), kOk);
      EXPECT_EQ(link.client.states, std::vector<int32_t>{tcpClosed}) << "Abort ends at once";
      break;
    case Ending::PeerClose:
      ASSERT_EQ(link.Child()->Close(), kOk);
      break;
  }
  // A backlog of many MiB takes a while through sanitized code on a busy machine.
  ASSERT_TRUE(
      PumpUntil([&] { return link.client.Closed() && link.server.child.Closed(); }, 60000));
  // Let anything stray arrive before counting.
  MessageLoop::Current().RunUntil([] { return false; }, 50);
  EXPECT_EQ(link.client.states, c.clientAfterOpen);
  EXPECT_EQ(link.server.child.states, c.serverAfterOpen);
  EXPECT_TRUE(link.client.errors.empty());
  if (c.serverError) {
    ASSERT_EQ(link.server.child.errors.size(), 1u);
    EXPECT_EQ(link.server.child.errors[0].first, c.serverError);
  } else {
    EXPECT_TRUE(link.server.child.errors.empty());
  }
  EXPECT_EQ(serverGotAtClose, backlog) << "a graceful close delivers buffered output first";
  EXPECT_EQ(link.listener->ChildCount(), 0) << "closed children are let go";
}

const std::vector<int32_t> kGraceful = {tcpClosing, tcpClosed};
INSTANTIATE_TEST_SUITE_P(
    Transport, TransportEnding,
    ::testing::Values(
        EndCase{"ClearClose", secureNone, Ending::Close, kGraceful, kGraceful},
        EndCase{"TlsClose", secureAuto, Ending::Close, kGraceful, kGraceful},
        EndCase{"ClearCloseWithBacklog", secureNone, Ending::CloseWithBacklog, kGraceful,
                kGraceful},
        EndCase{"TlsCloseWithBacklog", secureAuto, Ending::CloseWithBacklog, kGraceful, kGraceful},
        // Abort resets: the peer learns that what it got may be incomplete.
        EndCase{
            "ClearAbort", secureNone, Ending::Abort, {tcpClosed}, {tcpClosed}, ptConnectionReset},
        EndCase{"TlsAbort", secureAuto, Ending::Abort, {tcpClosed}, {tcpClosed}, ptConnectionReset},
        EndCase{"ClearPeerClose", secureNone, Ending::PeerClose, kGraceful, kGraceful},
        EndCase{"TlsPeerClose", secureAuto, Ending::PeerClose, kGraceful, kGraceful}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransportEnding, LinesSentBeforePeerCloseAreDeliveredFirst) {
  Link link(secureNone);
  std::vector<std::string> lines;
  std::vector<int32_t> statesAtEachLine;
  link.server.child.onData = [&](SecureTcp& child) {
    ByteArray bytes;
    size_t count = 0;
    child.Search(&bytes, "\n", &count);
    if (count) lines.push_back(Text(bytes));
    statesAtEachLine.push_back(child.State());
  };
  ASSERT_TRUE(link.Connect());
  ASSERT_EQ(link.connection->Send("one\ntwo\nthree\n"), kOk);
  ASSERT_EQ(link.connection->Close(), kOk);
  ASSERT_TRUE(PumpUntil([&] { return link.server.child.Closed(); }));
  EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n", "three\n"}));
  for (int32_t state : statesAtEachLine) EXPECT_EQ(state, tcpConnected);
}

// ---- Upgrading an open connection keeps Ref and drops what came in the clear.
//
// Both sides get clear text behind the upgrade request in the same write: pipelined
// commands for the server, a forged line after the go-ahead for the client. Neither may
// surface once the session is protected; what is sent over TLS does.

TEST(TransportUpgrade, SetProtocolKeepsRefAndDiscardsClearInput) {
  Link link(secureNone);
  link.listener->SetCertificate(testing::LoadIdentity(Pki().serverPem));
  int phase = 0;
  std::vector<std::string> serverLines;
  std::vector<std::string> clientLines;
  auto takeLine = [](SecureTcp& conn, std::vector<std::string>& lines) {
    ByteArray bytes;
    size_t count = 0;
    conn.Search(&bytes, "\r\n", &count);
    if (count) lines.push_back(Text(bytes));
  };
  link.server.child.onData = [&](SecureTcp& child) {
    if (phase == 0) {
      ByteArray bytes;
      size_t count = 0;
      ASSERT_EQ(child.Search(&bytes, "\r\n", &count), kOk);
      ASSERT_EQ(Text(bytes), "STARTTLS\r\n");
      child.SetRef(42);
      // The forged line stands in for what an attacker on the path appends.
      ASSERT_EQ(child.Send("GO\r\nFORGED\r\n"), kOk);
      ASSERT_EQ(child.SetProtocol(secureAuto), kOk);
      EXPECT_EQ(child.PendingInput(), 0u) << "EARLY came in the clear";
      phase = 1;
    } else if (phase == 2) {
      takeLine(child, serverLines);
    }
  };
  link.server.child.onState = [&](SecureTcp& child) {
    if (phase == 1 && child.State() == tcpConnected) {
      EXPECT_EQ(child.Protocol(), secureAuto);
      EXPECT_EQ(child.Ref(), 42u);
      phase = 2;
      child.Send("SECURE\r\n");
      takeLine(child, serverLines);
    }
  };
  link.connection->SetProtocol(secureNone);
  link.client.onData = [&](SecureTcp& conn) {
    if (conn.Protocol() == secureNone) {
      ByteArray bytes;
      size_t count = 0;
      conn.Search(&bytes, "\r\n", &count);
      if (Text(bytes) == "GO\r\n") {
        ASSERT_EQ(conn.SetProtocol(secureAuto), kOk);
        EXPECT_EQ(conn.PendingInput(), 0u) << "FORGED came in the clear";
      }
    } else {
      takeLine(conn, clientLines);
    }
  };
  link.client.onState = [&](SecureTcp& conn) {
    if (conn.State() == tcpConnected && conn.Protocol() == secureAuto) conn.Send("LATE\r\n");
  };
  ASSERT_TRUE(link.Connect());
  ASSERT_EQ(link.connection->Send("STARTTLS\r\nEARLY\r\n"), kOk);
  ASSERT_TRUE(PumpUntil([&] { return !serverLines.empty() && !clientLines.empty(); }));
  // A little longer, for anything that should not come.
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(serverLines, (std::vector<std::string>{"LATE\r\n"}));
  EXPECT_EQ(clientLines, (std::vector<std::string>{"SECURE\r\n"}));
  EXPECT_EQ(link.server.child.states,
            (std::vector<int32_t>{tcpConnecting, tcpConnected, tcpConnected}))
      << "the upgrade reports tcpConnected again without tcpConnecting";
  EXPECT_EQ(link.client.states, (std::vector<int32_t>{tcpConnecting, tcpConnected, tcpConnected}));
  EXPECT_EQ(link.client.judgements.size(), 1u);
  EXPECT_TRUE(link.server.child.errors.empty());
  EXPECT_TRUE(link.client.errors.empty());
}

// ---- Blocking calls pump the loop: others keep being served.

TEST(SecureTcpBlocking, SearchTimesOutWhileOtherConnectionsAreServed) {
  Link a(secureNone);
  ASSERT_TRUE(a.Connect());
  Link b(secureNone);
  bool bServedWhileABlocked = false;
  b.client.onData = [&](SecureTcp& conn) {
    ByteArray bytes;
    conn.Receive(&bytes);
    if (Text(bytes) == "ping\r\n" && a.connection->Blocked()) bServedWhileABlocked = true;
  };
  ASSERT_TRUE(b.Connect());
  SecureTcp* bChild = b.Child();
  auto& loop = MessageLoop::Current();
  MessageLoop::TimerId timer = 0;
  timer = loop.StartTimer(50, [&] {
    bChild->Send("ping\r\n");
    a.Child()->Send("partial line without end");
    loop.StopTimer(timer);
  });
  a.connection->SetTimeout(400);
  ByteArray line;
  size_t count = 99;
  auto start = std::chrono::steady_clock::now();
  HResult hr = a.connection->Search(&line, "\r\n", &count);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(hr, ErrorResult(ptTimeout));
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(line.empty());
  EXPECT_TRUE(bServedWhileABlocked);
  EXPECT_FALSE(a.connection->Blocked());
  EXPECT_GE(waited, std::chrono::milliseconds(390));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  EXPECT_EQ(a.connection->PendingInput(), std::string("partial line without end").size())
      << "a timed-out Search takes nothing";

  // The same call returns as soon as the line is complete.
  timer = loop.StartTimer(30, [&] {
    a.Child()->Send("\r\n");
    loop.StopTimer(timer);
  });
  EXPECT_EQ(a.connection->Search(&line, "\r\n", &count), kOk);
  EXPECT_EQ(Text(line), "partial line without end\r\n");
}

TEST(SecureTcpBlocking, ConnectAndReceiveWait) {
  ListenerRecorder server;
  auto listener = MakeRef<SecureListener>();
  server.Attach(listener);
  ASSERT_EQ(listener->Listen(0, "127.0.0.1"), kOk);
  server.child.onState = [](SecureTcp& child) {
    if (child.State() == tcpConnected) child.Send("+OK ready\r\n");
  };
  auto conn = MakeRef<SecureTcp>();
  conn->SetTimeout(3000);
  ASSERT_EQ(conn->Connect("127.0.0.1", listener->LocalPort()), kOk);
  EXPECT_EQ(conn->State(), tcpConnected) << "a blocking Connect returns connected";
  ByteArray bytes;
  ASSERT_EQ(conn->Receive(&bytes), kOk);
  EXPECT_EQ(Text(bytes), "+OK ready\r\n");
}

// A peer that sends its last bytes and ends while a blocking Receive waits: the bytes
// come first, then every further Receive fails as a lost connection at once. Under TLS
// the data and the end arrive in one read, which once left a caller spinning on empty
// successes while the close that was due never ran.
class SecureTcpBlockingEnd : public ::testing::TestWithParam<int32_t> {};

TEST_P(SecureTcpBlockingEnd, ReceiveAfterThePeerEndedFails) {
  Link link(GetParam());
  ASSERT_TRUE(link.Connect());
  auto& loop = MessageLoop::Current();
  MessageLoop::TimerId timer = 0;
  timer = loop.StartTimer(50, [&] {
    link.Child()->Send("last words\r\n");
    link.Child()->Close();
    loop.StopTimer(timer);
  });
  link.connection->SetTimeout(3000);
  std::string got;
  HResult hr = kOk;
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  for (; calls < 1000 && hr == kOk; ++calls) {
    ByteArray bytes;
    hr = link.connection->Receive(&bytes);
    got += Text(bytes);
  }
  EXPECT_EQ(got, "last words\r\n");
  EXPECT_EQ(hr, ErrorResult(ptNotConnected));
  EXPECT_LE(calls, 3) << "no Receive may succeed with nothing";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(link.connection->State(), tcpClosed) << "the caller that heard of the loss sees it";
}

INSTANTIATE_TEST_SUITE_P(Transport, SecureTcpBlockingEnd, ::testing::Values(secureNone, secureAuto),
                         [](const auto& info) { return info.param == secureNone ? "Clear" : "Tls"; });

// ---- Input is bounded: a line that never ends cannot grow memory.

class TransportFlood : public ::testing::TestWithParam<int32_t> {};

TEST_P(TransportFlood, EndlessLineEndsTheConnection) {
  Link link(GetParam());
  size_t peakInput = 0;
  link.server.child.onData = [&](SecureTcp& child) {
    peakInput = std::max(peakInput, child.PendingInput());
    ByteArray bytes;
    size_t count = 0;
    child.Search(&bytes, "\r\n", &count);
    EXPECT_EQ(count, 0u);
  };
  const std::string block(64 * 1024, 'x');
  size_t sent = 0;
  const size_t total = 10 << 20;
  auto feed = [&](SecureTcp& conn) {
    while (sent < total && conn.State() == tcpConnected && conn.PendingOutput() == 0) {
      if (conn.Send(block) != kOk) return;
      sent += block.size();
    }
  };
  link.client.onCanSend = feed;
  ASSERT_TRUE(link.Connect());
  ASSERT_TRUE(PumpUntil([&] { return link.server.child.Closed(); }, 20000));
  ASSERT_FALSE(link.server.child.errors.empty());
  EXPECT_EQ(link.server.child.errors.front().first, ptNoBufferSpace);
  EXPECT_GT(peakInput, 0u);
  EXPECT_LE(peakInput, 65536u) << "unread input never grows past InputLimit";
  // The flooding side learns that its peer is gone.
  EXPECT_TRUE(PumpUntil([&] { return link.client.Closed(); }, 10000));
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportFlood, ::testing::Values(secureNone, secureAuto),
                         [](const auto& info) {
                           return std::string(info.param == secureNone ? "Clear" : "Tls");
                         });

// ---- Protocols nobody should speak any more.

class TransportRefusedProtocol : public ::testing::TestWithParam<int32_t> {};

TEST_P(TransportRefusedProtocol, FailsWithNoSecurityAndCloses) {
  Link link(secureAuto);
  link.connection->SetProtocol(GetParam());
  ASSERT_EQ(link.connection->Connect("127.0.0.1", link.listener->LocalPort()), kOk);
  ASSERT_TRUE(PumpUntil([&] { return link.client.Closed(); }));
  ASSERT_EQ(link.client.errors.size(), 1u);
  EXPECT_EQ(link.client.errors[0].first, ptNoSecurity);
  EXPECT_EQ(link.client.errors[0].second, "Secure communications is not available on this machine");
  EXPECT_EQ(link.client.states, (std::vector<int32_t>{tcpConnecting, tcpClosed}));

  // The same request on the server side: the accepted connection fails the same way.
  Link serverSide(GetParam());
  serverSide.connection->SetProtocol(secureNone);
  ASSERT_EQ(serverSide.connection->Connect("127.0.0.1", serverSide.listener->LocalPort()), kOk);
  ASSERT_TRUE(PumpUntil([&] { return serverSide.server.child.Closed(); }));
  ASSERT_EQ(serverSide.server.child.errors.size(), 1u);
  EXPECT_EQ(serverSide.server.child.errors[0].first, ptNoSecurity);
  EXPECT_EQ(serverSide.server.child.states, (std::vector<int32_t>{tcpConnecting, tcpClosed}));
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportRefusedProtocol,
                         ::testing::Values(secureSSL3, secureSSL2, securePCT));

// ---- Socket errors carry the numbers hosts know.

TEST(TransportErrors, RefusedConnectionAndBusyPort) {
  auto probe = MakeRef<SecureListener>();
  ASSERT_EQ(probe->Listen(0, "127.0.0.1"), kOk);
  int32_t port = probe->LocalPort();

  auto second = MakeRef<SecureListener>();
  EXPECT_EQ(second->Listen(port, "127.0.0.1"), ErrorResult(ptAddressInUse));
  probe->StopListening();

  // Event-driven: the failure comes as an error notification, then tcpClosed.
  TcpRecorder events;
  auto conn = MakeRef<SecureTcp>();
  events.Attach(conn);
  ASSERT_EQ(conn->Connect("127.0.0.1", port), kOk);
  ASSERT_TRUE(PumpUntil([&] { return events.Closed(); }));
  ASSERT_EQ(events.errors.size(), 1u);
  EXPECT_EQ(events.errors[0].first, ptConnectionRefused);
  EXPECT_EQ(events.errors[0].second, ErrorText(ptConnectionRefused));

  // Blocking: the same number as the result.
  auto blocking = MakeRef<SecureTcp>();
  blocking->SetTimeout(2000);
  EXPECT_EQ(blocking->Connect("127.0.0.1", port), ErrorResult(ptConnectionRefused));
  EXPECT_EQ(blocking->Send("x"), ErrorResult(ptNotConnected));
}

// ---- Tracing.

TEST(TransportTrace, RecordsBothDirections) {
  Link link(secureAuto);
  std::string path = Pki().dir + "/trace.log";
  link.server.child.onData = [](SecureTcp& child) {
    ByteArray bytes;
    child.Receive(&bytes);
    child.Send("pong\r\n");
  };
  bool gotPong = false;
  link.client.onData = [&](SecureTcp& conn) {
    ByteArray bytes;
    conn.Receive(&bytes);
    gotPong = Text(bytes) == "pong\r\n";
  };
  ASSERT_EQ(link.connection->Trace(path), kOk);
  ASSERT_TRUE(link.Connect());
  ASSERT_EQ(link.connection->Send("ping\r\n"), kOk);
  ASSERT_TRUE(PumpUntil([&] { return gotPong; }));
  ASSERT_EQ(link.connection->Trace(""), kOk);
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string content(4096, '\0');
  content.resize(fread(content.data(), 1, content.size(), f));
  fclose(f);
  EXPECT_NE(content.find("[send 6]\nping\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("[recv 6]\npong\r\n"), std::string::npos) << content;
}

}  // namespace
}  // namespace quor
