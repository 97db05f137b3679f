// Listeners: the plain one hands over sockets; the secure one keeps its open children.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/ErrorConstants.h"
#include "outside/transport/PlainListener.h"
#include "outside/transport/SecureListener.h"
#include "outside/transport/SecureTcp.h"
#include "tests/outside/support/transport_TestKit.h"

namespace quor {
namespace {

using testing::ListenerRecorder;
using testing::PumpUntil;
using testing::TcpRecorder;
using testing::Text;

// The handler runs while PumpUntil drives the loop, so what it creates is kept in the test's own
// variables and is still there for the checks afterwards.
TEST(PlainListenerTest, HandsTheAcceptedSocketToAConnection) {
  auto listener = MakeRef<PlainListener>();
  ASSERT_EQ(listener->Listen(0, "127.0.0.1"), kOk);
  EXPECT_EQ(listener->LocalAddress(), "127.0.0.1");
  ASSERT_GT(listener->LocalPort(), 0) << "port 0 lets the system choose";

  TcpRecorder dataEvents;
  Ref<SecureTcp> data;
  std::string remote;
  listener->SetOnConnectionRequest([&](PlainListener& l) {
    remote = l.AcceptedRemoteAddress();
    data = MakeRef<SecureTcp>();
    // Attached before AdoptSocket, so the recorder sees both the connecting and the connected
    // state that adoption brings.
    dataEvents.Attach(data);
    // Reading AcceptedSocket takes the descriptor out of the listener: the first read feeds
    // AdoptSocket, the next gives -1. A handler has to read it once and keep the result.
    ASSERT_EQ(data->AdoptSocket(l.AcceptedSocket()), kOk);
    EXPECT_EQ(l.AcceptedSocket(), -1) << "the socket is handed over once";
    data->Send("150 data\r\n");
  });

  TcpRecorder clientEvents;
  std::string got;
  // The stream may deliver the 10 bytes in several pieces, so they are collected and the wait
  // compares the whole text.
  clientEvents.onData = [&](SecureTcp& c) {
    ByteArray bytes;
    c.Receive(&bytes);
    got += Text(bytes);
  };
  auto client = MakeRef<SecureTcp>();
  clientEvents.Attach(client);
  ASSERT_EQ(client->Connect("127.0.0.1", listener->LocalPort()), kOk);
  ASSERT_TRUE(PumpUntil([&] { return got == "150 data\r\n"; }));
  EXPECT_EQ(remote, "127.0.0.1");
  EXPECT_EQ(dataEvents.states, (std::vector<int32_t>{tcpConnecting, tcpConnected}));
  EXPECT_EQ(data->RemotePort(), client->LocalPort());
  EXPECT_EQ(data->LocalPort(), listener->LocalPort());

  listener->Stop();
  EXPECT_FALSE(listener->Listening());
  EXPECT_EQ(data->State(), tcpConnected) << "stopping the listener leaves connections alone";
}

TEST(PlainListenerTest, UnclaimedConnectionIsClosed) {
  auto listener = MakeRef<PlainListener>();
  ASSERT_EQ(listener->Listen(0, "127.0.0.1"), kOk);
  int requests = 0;
  // Counts the request but never reads AcceptedSocket, so the socket stays with the listener and
  // the client sees the connection end.
  listener->SetOnConnectionRequest([&](PlainListener&) { ++requests; });
  TcpRecorder events;
  auto client = MakeRef<SecureTcp>();
  events.Attach(client);
  ASSERT_EQ(client->Connect("127.0.0.1", listener->LocalPort()), kOk);
  ASSERT_TRUE(PumpUntil([&] { return events.Closed(); }));
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(events.states,
            (std::vector<int32_t>{tcpConnecting, tcpConnected, tcpClosing, tcpClosed}));
}

TEST(SecureListenerTest, KeepsChildrenUntilTheyClose) {
  ListenerRecorder server;
  auto listener = MakeRef<SecureListener>();
  server.Attach(listener);
  ASSERT_EQ(listener->Listen(0, "127.0.0.1"), kOk);
  EXPECT_EQ(listener->LocalAddress(), "127.0.0.1");

  std::vector<Ref<SecureTcp>> clients;
  // Sized once up front, so no recorder moves in memory after it is attached.
  std::vector<TcpRecorder> events(3);
  for (auto& e : events) {
    auto c = MakeRef<SecureTcp>();
    e.Attach(c);
    ASSERT_EQ(c->Connect("127.0.0.1", listener->LocalPort()), kOk);
    clients.push_back(c);
  }
  // A successful Connect on the client does not mean the listener has accepted yet, so the test
  // waits for the child count.
  ASSERT_TRUE(PumpUntil([&] { return listener->ChildCount() == 3; }));
  for (auto& child : listener->Children()) {
    EXPECT_EQ(child->Client(), false) << "accepted connections take the server side";
  }

  listener->StopListening();
  EXPECT_FALSE(listener->Listening());
  EXPECT_EQ(listener->ChildCount(), 3) << "children stay when accepting stops";

  clients[1]->Close();
  ASSERT_TRUE(PumpUntil([&] { return listener->ChildCount() == 2; }));
  // The listener forwarded the closed state before letting the child go.
  EXPECT_EQ(server.child.states.back(), tcpClosed);

  // Refused now that nobody listens.
  auto late = MakeRef<SecureTcp>();
  // With a timeout set, Connect itself reports the outcome, so the refusal is its return value and
  // no pumping is needed.
  late->SetTimeout(2000);
  // If the stopped listener reports port 0, port 1 is dialled instead, since 0 is not a port one
  // can connect to.
  EXPECT_EQ(late->Connect("127.0.0.1", listener->LocalPort() ? listener->LocalPort() : 1),
            ErrorResult(ptConnectionRefused));
}

TEST(SecureListenerTest, ReuseAddressFollowsTheFlag) {
  // A port with a connection in TIME_WAIT refuses a new bind unless ReuseAddress is set
  // (on Linux, on both the old listener and the new one).
  int32_t port = 0;
  {
    // The block drops the first listener and the client before the same port is bound again.
    auto first = MakeRef<SecureListener>();
    first->SetReuseAddress(true);
    ListenerRecorder server;
    server.Attach(first);
    server.child.onState = [](SecureTcp& child) {
      if (child.State() == tcpConnected) child.Close();  // the server closes first: TIME_WAIT here
    };
    ASSERT_EQ(first->Listen(0, "127.0.0.1"), kOk);
    port = first->LocalPort();
    TcpRecorder events;
    auto client = MakeRef<SecureTcp>();
    events.Attach(client);
    ASSERT_EQ(client->Connect("127.0.0.1", port), kOk);
    ASSERT_TRUE(PumpUntil([&] { return events.Closed() && server.child.Closed(); }));
  }
  // Usually the server's side of that connection is in TIME_WAIT now; the kernel decides.
  auto strict = MakeRef<SecureListener>();
  HResult strictResult = strict->Listen(port, "127.0.0.1");
  EXPECT_TRUE(strictResult == kOk || strictResult == ErrorResult(ptAddressInUse));
  // If the strict bind did succeed, it must let go of the port here, or the last Listen would find
  // it taken.
  strict->StopListening();
  auto reusing = MakeRef<SecureListener>();
  reusing->SetReuseAddress(true);
  EXPECT_EQ(reusing->Listen(port, "127.0.0.1"), kOk) << "ReuseAddress binds past TIME_WAIT";
}

}  // namespace
}  // namespace quor
