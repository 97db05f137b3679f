// SecurePop against the scripted fake server: bodies in every split, replies that look
// alike, multi-line host commands, a server that goes away, and both call modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "common/ErrorConstants.h"
#include "outside/transport/SecureListener.h"
#include "platform/ErrorInfo.h"
#include "popclient/SecurePop.h"
#include "tests/popclient/support/FakePopServer.h"
#include "tests/popclient/support/PopClient.h"

namespace quor {
namespace {

using namespace pop;
using testing::ByteCollector;
using testing::FakePopServer;
using testing::PopRecorder;
using testing::PopScript;
using testing::LoginScript;
using testing::PumpUntil;

// These are timeouts in milliseconds, and they also choose the call mode: a positive one makes
// calls wait for their result, zero makes them return at once and finish through events.
constexpr int32_t kBlocking = 5000;
constexpr int32_t kEventDriven = 0;

// Keeps the progress entries in their order, so that tests can compare them without the state
// changes and other events recorded between them.
std::vector<std::string> ProgressOnly(const std::vector<std::string>& log) {
  std::vector<std::string> progress;
  for (const std::string& entry : log) {
    if (entry.rfind("Progress", 0) == 0) progress.push_back(entry);
  }
  return progress;
}

struct Client : testing::PopClient {
  using PopClient::PopClient;

  // Runs a body fetch to its end in either mode; the result of the operation.
  HResult Fetch(ByteCollector& sink) {
    HResult hr = pop->FetchBody("RETR 1\r\n", sink);
    // In blocking mode the result is already final. In event-driven mode kOk only says that the
    // fetch has started, so the loop has to run before there is an outcome.
    if (!EventDriven() || hr != kOk) return hr;
    // Errors from earlier calls stay in the list, so only growth beyond this count belongs to the
    // running fetch.
    size_t errorsBefore = events->errors.size();
    PumpUntil([&] { return sink.finished > 0 || events->errors.size() > errorsBefore; });
    // kOk here means that no new error was raised. Whether the body came to its end is told by
    // sink.finished, which the tests check themselves.
    return events->errors.size() > errorsBefore ? ErrorResult(events->errors.back()) : kOk;
  }
};

// ---- Bodies.

const std::string kWire = "..a\r\nLine\r\n..dot\r\nx.\r\n.\r\n";
// Two stuffed lines lose one dot each, so the 22 bytes before the terminator become 20. The dot in
// "x." does not start its line and stays.
const std::string kContent = ".a\r\nLine\r\n.dot\r\nx.\r\n";

// The parameter is the client's timeout, so each test of this suite runs once blocking and once
// event-driven.
class PopBodies : public ::testing::TestWithParam<int32_t> {};

TEST_P(PopBodies, EveryByteAndEveryTwoChunkSplitDeliversTheSameBytes) {
  Client client(GetParam());
  PopScript script;
  LoginScript(script);
  std::vector<std::vector<size_t>> splits = {std::vector<size_t>(kWire.size(), 1)};
  for (size_t i = 1; i < kWire.size(); ++i) splits.push_back({i});
  // The 25 wire bytes give 24 two-chunk splits and one of single bytes. All 25 fetches share one
  // connection, so bytes left over from one body would spoil the next reply.
  for (const auto& chunks : splits) {
    script.Expect("RETR 1").Send("+OK 22 octets\r\n").Send(kWire, chunks, 5);
  }
  ASSERT_TRUE(client.LogIn(script));
  for (size_t k = 0; k < splits.size(); ++k) {
    ByteCollector sink;
    ASSERT_EQ(client.Fetch(sink), kOk) << "split " << k;
    EXPECT_EQ(sink.bytes, kContent) << "split " << k;
    EXPECT_EQ(sink.finished, 1) << "split " << k;
    // The operation must be over when the body is, because a call made while another one runs is
    // refused.
    EXPECT_EQ(client.pop->Operation(), opIdle);
  }
  EXPECT_EQ(client.server.Verdict(), "PASS");
  EXPECT_TRUE(client.events->errors.empty());
}

TEST_P(PopBodies, LongLinesAndEveryByteValuePassThrough) {
  Client client(GetParam());
  std::string content;
  // The run puts LF (10) before CR (13), so both occur bare and do not form a line end. The dot
  // follows "-", so it does not start a line and needs no stuffing.
  for (int i = 0; i < 256; ++i) content += static_cast<char>(i);
  content += "\r\n" + std::string(70000, 'L') + "\r\n\r\nbare\rCR\r\n";
  std::string wire = content;  // no line of it starts with a dot
  // The content already ends with CR LF, so a dot and a line end complete the terminator.
  wire += ".\r\n";
  PopScript script;
  LoginScript(script).Expect("RETR 1").Send("+OK\r\n").Send(wire, {1000, 30000, 7}, 5);
  ASSERT_TRUE(client.LogIn(script));
  ByteCollector sink;
  ASSERT_EQ(client.Fetch(sink), kOk);
  EXPECT_EQ(sink.bytes, content);
  EXPECT_EQ(client.pop->Content().BytesDelivered(), static_cast<int64_t>(content.size()));
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST_P(PopBodies, AServerClosingMidBodyIsAnErrorNeverAShortMessage) {
  Client client(GetParam());
  PopScript script;
  // The last three bytes sent, CR LF and a dot, match the start of a terminator. The close comes
  // while they are still undecided.
  LoginScript(script).Expect("RETR 1").Send("+OK 100 octets\r\n").Send("partial\r\nbody\r\n.").Close();
  ASSERT_TRUE(client.LogIn(script));
  ByteCollector sink;
  HResult hr = client.Fetch(sink);
  // Any failure will do here, since both modes share this check. The exact error is checked below,
  // where the event-driven client reports it.
  EXPECT_TRUE(Failed(hr)) << std::hex << hr;
  // Part of the body may already be in the sink. The absent Finish is what tells the receiver that
  // the message is not whole.
  EXPECT_EQ(sink.finished, 0);
  if (client.EventDriven()) {
    // Nobody waits on the operation: it must end, or every later call would be refused.
    EXPECT_EQ(client.pop->Operation(), opIdle);
    EXPECT_EQ(client.events->errors.back(), ptNotConnected);
  }
  EXPECT_TRUE(PumpUntil([&] { return client.pop->State() == tcpClosed; }));
  EXPECT_EQ(client.pop->Count(), -1);
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST_P(PopBodies, ANegativeStatusLineEndsTheFetch) {
  Client client(GetParam());
  PopScript script;
  LoginScript(script).Expect("RETR 1").Send("-ERR no such message\r\n");
  ASSERT_TRUE(client.LogIn(script));
  ByteCollector sink;
  EXPECT_EQ(client.Fetch(sink), ErrorResult(ptProtocol));
  EXPECT_EQ(sink.finished, 0);
  // The two blanks are no slip: one separates the recorder's fields, the other is the blank that
  // stays in the text after "-ERR". The 1 marks a refusal, where a success ends with 0.
  EXPECT_EQ(ProgressOnly(client.events->log).back(), "Progress 4 1  no such message");
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

INSTANTIATE_TEST_SUITE_P(Pop, PopBodies, ::testing::Values(kBlocking, kEventDriven),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the mode
                           // is spelled out.
                           return std::string(info.param > 0 ? "Blocking" : "EventDriven");
                         });

// ---- Host commands: reply lines that look alike, and multi-line replies.

struct CommandCase {
  const char* name;
  bool multiline;
  std::string serverSends;
  // Sizes of the pieces in order, with whatever remains sent as the last one: {4, 1, 1, 1} cuts
  // the 8 bytes of "+OK\r\n.\r\n" into five pieces.
  std::vector<size_t> chunks;
  HResult result;
  // The text the caller gets back, without the final line end. Unlike the text in progress events
  // it keeps the "+OK" or "-ERR" marker, also when the command is refused.
  std::string reply;
};

class PopCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(PopCommands, ReplyAsTheServerGaveIt) {
  const CommandCase& c = GetParam();
  Client client(kBlocking);
  PopScript script;
  LoginScript(script).Expect("XCMD").Send(c.serverSends, c.chunks);
  ASSERT_TRUE(client.LogIn(script));
  // The preset text shows that a blocking call writes the reply even when it returns an error.
  std::string reply = "untouched";
  EXPECT_EQ(client.pop->Command("XCMD", &reply, c.multiline), c.result);
  EXPECT_EQ(reply, c.reply);
  EXPECT_EQ(client.pop->Operation(), opIdle);
  const std::string last = ProgressOnly(client.events->log).back();
  // The closing event of a host command carries no text, so the entry ends in the separating
  // blank.
  EXPECT_EQ(last, c.result == kOk ? "Progress 5 0 " : "Progress 5 1 ");
  if (c.result != kOk) {
    EXPECT_EQ(client.events->errors.back(), ptProtocol);
  }
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

// In MultiList the cuts at 20 and 9 bytes fall inside "1 120" and between the CR and LF after "2
// 200". The negative multi-line case sends no terminator: after a refusal no body follows, and
// waiting for one would run into the timeout.
INSTANTIATE_TEST_SUITE_P(
    Pop, PopCommands,
    ::testing::Values(
        CommandCase{"OkInTheMiddleIsNegative", false, "X +OK hi\r\n", {}, ErrorResult(ptProtocol),
                    "X +OK hi"},
        CommandCase{"LowerCaseIsNegative", false, "+ok\r\n", {}, ErrorResult(ptProtocol), "+ok"},
        CommandCase{"ErrIsNegative", false, "-ERR no\r\n", {}, ErrorResult(ptProtocol), "-ERR no"},
        CommandCase{"MultiEmptyBody", true, "+OK\r\n.\r\n", {}, kOk, "+OK"},
        CommandCase{"MultiEmptyBodySplit", true, "+OK\r\n.\r\n", {4, 1, 1, 1}, kOk, "+OK"},
        CommandCase{"MultiList", true, "+OK 2 messages\r\n1 120\r\n2 200\r\n.\r\n", {20, 9}, kOk,
                    "+OK 2 messages\r\n1 120\r\n2 200"},
        CommandCase{"MultiNegative", true, "-ERR nope\r\n", {}, ErrorResult(ptProtocol),
                    "-ERR nope"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PopCommand, EventDrivenMultiLineEndsWithProgressAndNoReplyText) {
  Client client(kEventDriven);
  PopScript script;
  // The pieces are the status line, the list line, and then the dot, CR and LF one by one, so the
  // end is recognised only across several arrivals.
  LoginScript(script).Expect("LIST").Send("+OK\r\n1 1\r\n.\r\n", {5, 5, 1, 1});
  ASSERT_TRUE(client.LogIn(script));
  std::string reply = "untouched";
  EXPECT_EQ(client.pop->Command("LIST", &reply, true), kOk);
  EXPECT_EQ(client.pop->Operation(), opCommandMulti);
  ASSERT_TRUE(PumpUntil([&] { return client.pop->Operation() == opIdle; }));
  EXPECT_EQ(ProgressOnly(client.events->log).back(), "Progress 5 0 ");
  // The call returned before any reply came, so the caller's string is not written later. An
  // event-driven host must not expect the text there.
  EXPECT_EQ(reply, "untouched");
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

// ---- Call modes.

TEST(PopCallModel, BlockingReturnsAfterTheLastReplyWithEveryEventRaised) {
  Client client(kBlocking);
  PopScript script;
  ASSERT_TRUE(client.server.Start(LoginScript(script)));
  ASSERT_EQ(client.pop->Login("127.0.0.1", "u", "p", client.server.Port()), kOk);
  EXPECT_EQ(client.pop->Count(), 2);
  EXPECT_EQ(client.pop->Operation(), opIdle);
  // One entry for each reply of the login in the order they arrive, then the closing entry with 0.
  // The count of 2 checked above is the first number of "2 320".
  const std::vector<std::string> expected = {
      "Progress 0 2 ready", "Progress 0 2 ", "Progress 0 2 logged in", "Progress 0 3 2 320",
      "Progress 0 0 "};
  EXPECT_EQ(ProgressOnly(client.events->log), expected);
  EXPECT_EQ(std::count(client.events->log.begin(), client.events->log.end(), "State"), 2)
      << "connecting and connected";
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST(PopCallModel, EventDrivenRefusesASecondCallWhileOneRuns) {
  Client client(kEventDriven);
  PopScript script;
  ASSERT_TRUE(client.server.Start(LoginScript(script)));
  ASSERT_EQ(client.pop->Login("127.0.0.1", "u", "p", client.server.Port()), kOk);
  EXPECT_NE(client.pop->Operation(), opIdle) << "returns at once";
  // Nothing is reported from inside the call itself; progress starts once the message loop runs.
  EXPECT_TRUE(ProgressOnly(client.events->log).empty());
  // Clears what earlier calls may have left, so the error information taken below can only come
  // from the refused command.
  ClearErrorInfo();
  std::string reply;
  EXPECT_EQ(client.pop->Command("NOOP", &reply, false), ErrorResult(ptBlocked));
  ASSERT_EQ(client.events->errors, std::vector<int32_t>{ptBlocked});
  std::optional<ErrorInfo> info = TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->source, "Quor.SecurePop.1");
  EXPECT_EQ(info->helpContext, 12011u);
  EXPECT_EQ(info->description, "User thread is blocking in another method");
  // The refused call leaves the running login alone.
  ASSERT_TRUE(PumpUntil([&] { return client.pop->Count() == 2; }));
  EXPECT_EQ(ProgressOnly(client.events->log).back(), "Progress 0 0 ");
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST(PopCallModel, AbortReturnsToIdleAtOnce) {
  Client client(kEventDriven);
  PopScript script;
  LoginScript(script).Expect("NOOP").ExpectClose(5000);
  ASSERT_TRUE(client.LogIn(script));
  std::string reply;
  ASSERT_EQ(client.pop->Command("NOOP", &reply, false), kOk);
  EXPECT_EQ(client.pop->Operation(), opCommand);
  // The count is taken while the command still waits for its reply, so a progress event caused by
  // the abort would show up as a difference.
  const size_t progressBefore = ProgressOnly(client.events->log).size();
  client.pop->Abort();
  // Checked before the loop runs again: the operation is given up inside Abort, while the closed
  // state may take further events to arrive.
  EXPECT_EQ(client.pop->Operation(), opIdle);
  ASSERT_TRUE(PumpUntil([&] { return client.pop->State() == tcpClosed; }));
  EXPECT_EQ(client.pop->Count(), -1);
  EXPECT_EQ(ProgressOnly(client.events->log).size(), progressBefore);
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

// A second connection on the same loop: a listener that echoes, and a client that pings it
// from a timer; it counts the echoes it gets.
struct EchoPair : ISecureListenerEvents, ISecureTcpEvents {
  Ref<SecureListener> listener = MakeRef<SecureListener>();
  Ref<SecureTcp> client = MakeRef<SecureTcp>();
  int echoes = 0;
  MessageLoop::TimerId timer = 0;

  EchoPair() {
    listener->SetEvents(this);
    listener->SetProtocol(secureNone);
    // Port 0 lets the system pick a free port, which the client then reads from LocalPort.
    EXPECT_EQ(listener->Listen(0, "127.0.0.1"), kOk);
    client->SetEvents(this);
    client->SetProtocol(secureNone);
    EXPECT_EQ(client->Connect("127.0.0.1", listener->LocalPort()), kOk);
    // Waits for the connection before the timer starts, so that no ping is sent on a socket that
    // is still connecting.
    EXPECT_TRUE(PumpUntil([&] { return client->State() == tcpConnected; }));
    timer = MessageLoop::Current().StartTimer(20, [this] { client->Send("ping\r\n"); });
  }
  ~EchoPair() {
    // The order matters. The timer's callback holds this pointer, so it stops first, and each
    // events pointer is cleared before its socket is closed, so that closing cannot call back into
    // an object being destroyed.
    MessageLoop::Current().StopTimer(timer);
    client->SetEvents(nullptr);
    client->Abort();
    listener->SetEvents(nullptr);
    listener->StopListening();
  }
  void OnChildDataArrived(SecureTcp& child) override {
    ByteArray bytes;
    child.Receive(&bytes);
    child.Send(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  void OnDataArrived(SecureTcp& connection) override {
    ByteArray bytes;
    connection.Receive(&bytes);
    // Counts line ends, not arrivals, because TCP may join or split the pings: two echoes in one
    // arrival still count as two.
    echoes += static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
  }
};

TEST(PopCallModel, ASilentServerEndsABlockingCallWithTimeoutWhileTheLoopServesOthers) {
  Client client(kBlocking);
  PopScript script;
  LoginScript(script).Expect("NOOP").Silent(3000);
  ASSERT_TRUE(client.LogIn(script));
  EchoPair echo;
  // Shortened only after the login and the echo connection are up, so that the 400 ms apply to the
  // silent command alone.
  client.pop->SetTimeout(400);
  const auto start = std::chrono::steady_clock::now();
  std::string reply;
  EXPECT_EQ(client.pop->Command("NOOP", &reply, false), ErrorResult(ptTimeout));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  // The lower bound leaves 10 ms for coarse clocks. The upper one stays below the 3000 ms of the
  // server's silence, so the timeout must have ended the call.
  EXPECT_GE(ms, 390);
  EXPECT_LT(ms, 2500);
  // With a ping every 20 ms about 20 fit into the wait. Asking for 5 leaves room for a slow
  // machine.
  EXPECT_GE(echo.echoes, 5) << "the other connection was served during the wait";
  EXPECT_TRUE(client.events->errors.empty()) << "a failing read raises no event";
  client.pop->Abort();
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST(PopCallModel, ANegativeTimeoutNeverBlocks) {
  Client client(-1);
  // The negative value is kept as given and not turned into zero.
  EXPECT_EQ(client.pop->Timeout(), -1);
  PopScript script;
  LoginScript(script).Expect("NOOP").Silent(2000);
  ASSERT_TRUE(client.server.Start(script));
  ASSERT_EQ(client.pop->Login("127.0.0.1", "u", "p", client.server.Port()), kOk);
  // Login returned kOk as soon as it had started, so the count has to be waited for.
  ASSERT_TRUE(PumpUntil([&] { return client.pop->Count() == 2; })) << "runs event-driven";
  // Only the call is timed: the login before it may be slow on a busy machine.
  const auto start = std::chrono::steady_clock::now();
  std::string reply;
  ASSERT_EQ(client.pop->Command("NOOP", &reply, false), kOk);
  // The server stays silent for 2000 ms, so a call that waited for the reply would overrun this
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  client.pop->Abort();
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST(PopConnecting, NoPortMeansPort995WhateverTheProtocol) {
  Client client(kBlocking);
  PopScript script;
  LoginScript(script);
  // The port may be taken or need special rights, which says nothing about the client, so the test
  // is skipped and not failed.
  if (!client.server.Start(script, 995)) GTEST_SKIP() << "port 995 is not ours to take here";
  // Port 110 is the usual one for POP3 without encryption. The default must still be 995 here, as
  // the choice does not look at the protocol.
  ASSERT_EQ(client.pop->Protocol(), secureNone);
  ASSERT_EQ(client.pop->Login("127.0.0.1", "u", "p"), kOk);
  EXPECT_EQ(client.pop->Count(), 2);
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST(PopMembers, DispatchByIdAndNameWithTheTimeoutWrittenThrough) {
  Ref<SecurePop> pop = MakeRef<SecurePop>();
  Variant value;
  ASSERT_EQ(pop->GetProperty(1, &value), kOk);
  EXPECT_EQ(value.ToInt32(), 30000);
  // The lower-case name shows that members are found whatever the case of their letters.
  ASSERT_EQ(pop->PutByName("timeout", Variant(int32_t{0})), kOk);
  EXPECT_EQ(pop->Timeout(), 0);
  ASSERT_EQ(pop->GetByName("State", &value), kOk);
  EXPECT_EQ(value.ToInt32(), tcpClosed);
  ASSERT_EQ(pop->GetProperty(7, &value), kOk);
  EXPECT_EQ(value.ToInt32(), -1);
  ASSERT_EQ(pop->GetProperty(8, &value), kOk);
  EXPECT_EQ(value.ToText(), ".\\");
  ASSERT_EQ(pop->PutProperty(21, Variant(int32_t{secureNone})), kOk);
  EXPECT_EQ(pop->Protocol(), secureNone);
  EXPECT_EQ(pop->PutProperty(4, Variant(int32_t{-1})), ErrorResult(ptInvalidParam1));
  // The refused value must leave the earlier setting in place.
  EXPECT_EQ(pop->Preview(), 5);
  DispId id = 0;
  EXPECT_EQ(pop->GetIDsOfNames("ClearCertificate", &id), kOk);
  EXPECT_EQ(id, 22);
  // About has no number of its own in this range but resolves to the standard identifier for an
  // about box.
  EXPECT_EQ(pop->GetIDsOfNames("About", &id), kOk);
  EXPECT_EQ(id, kDispIdAboutBox);
  // Not connected: a host command fails through the error routine.
  std::vector<Variant> args = {Variant("NOOP")};
  EXPECT_EQ(pop->Call(19, args), ErrorResult(ptNotConnected));
}

}  // namespace
}  // namespace quor
