// Commands sent ahead (SecurePop::SendAhead) against the scripted fake server: the server
// sees every RETR before it answers, the replies come back to back in any split, each
// FetchBody takes exactly its own body, and replies still owed are read and dropped
// before the next command of another kind.
#include <gtest/gtest.h>

#include "common/ErrorConstants.h"
#include "popclient/SecurePop.h"
#include "tests/popclient/support/FakePopServer.h"
#include "tests/popclient/support/PopClient.h"

namespace quor {
namespace {

using namespace pop;
using testing::ByteCollector;
using testing::LoginScript;
using testing::PopScript;

constexpr int32_t kBlocking = 5000;

// Three replies back to back: a body with a stuffed line and one ending in what looks like
// the start of a terminator, a refusal, and a body whose first line is a lone stuffed dot.
const std::string kReplies =
    "+OK 9 octets\r\n..a\r\nb\r\n\r\n.\r\n"
    "-ERR no such message\r\n"
    "+OK 6 octets\r\n..\r\nc.\r\n.\r\n";
const std::string kFirst = ".a\r\nb\r\n\r\n";
const std::string kThird = ".\r\nc.\r\n";

TEST(PopPipelining, RepliesSentBackToBackReachEachFetchWhateverTheSplit) {
  testing::PopClient client(kBlocking);
  PopScript script;
  LoginScript(script);
  std::vector<std::vector<size_t>> splits = {{}, std::vector<size_t>(kReplies.size(), 1)};
  for (size_t i = 1; i < kReplies.size(); ++i) splits.push_back({i});
  for (const auto& chunks : splits) {
    script.Expect("RETR 1").Expect("RETR 2").Expect("RETR 1").Send(kReplies, chunks, 2);
  }
  script.Expect("NOOP").Send("+OK\r\n");
  ASSERT_TRUE(client.LogIn(script));
  for (size_t k = 0; k < splits.size(); ++k) {
    for (const char* command : {"RETR 1\r\n", "RETR 2\r\n", "RETR 1\r\n"}) {
      ASSERT_EQ(client.pop->SendAhead(command), kOk);
    }
    EXPECT_EQ(client.pop->CommandsAhead(), 3u);
    ByteCollector first, refused, third;
    ASSERT_EQ(client.pop->FetchBody("RETR 1\r\n", first), kOk) << "split " << k;
    EXPECT_EQ(client.pop->FetchBody("RETR 2\r\n", refused), ErrorResult(ptProtocol)) << "split " << k;
    ASSERT_EQ(client.pop->FetchBody("RETR 1\r\n", third), kOk) << "split " << k;
    EXPECT_EQ(first.bytes, kFirst) << "split " << k;
    EXPECT_EQ(third.bytes, kThird) << "split " << k;
    EXPECT_EQ(first.finished + third.finished, 2) << "split " << k;
    EXPECT_EQ(refused.finished, 0);
  }
  std::string reply;
  EXPECT_EQ(client.pop->Command("NOOP", &reply, false), kOk);
  EXPECT_EQ(reply, "+OK");
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST(PopPipelining, RepliesStillOwedAreDroppedBeforeAnotherCommandAndRaiseNothing) {
  testing::PopClient client(kBlocking);
  PopScript script;
  LoginScript(script)
      .Expect("RETR 1")
      .Expect("RETR 2")
      .Expect("TOP 1 0")
      .Send("+OK\r\nfirst\r\n.\r\n-ERR gone\r\n+OK\r\nhead\r\n.\r\n")
      .Expect("DELE 1")
      .Send("+OK\r\n");
  ASSERT_TRUE(client.LogIn(script));
  ASSERT_EQ(client.pop->SendAhead("RETR 1\r\n"), kOk);
  ASSERT_EQ(client.pop->SendAhead("RETR 2\r\n"), kOk);
  ASSERT_EQ(client.pop->SendAhead("TOP 1 0\r\n"), kOk);
  ByteCollector first;
  ASSERT_EQ(client.pop->FetchBody("RETR 1\r\n", first), kOk);
  const size_t logged = client.events->log.size();
  EXPECT_EQ(client.pop->Delete("1"), kOk);
  EXPECT_EQ(client.pop->CommandsAhead(), 0u);
  EXPECT_TRUE(client.events->errors.empty()) << "the dropped refusal was no call of the host's";
  ASSERT_GT(client.events->log.size(), logged);
  EXPECT_EQ(client.events->log[logged].rfind("Progress " + std::to_string(popDelete), 0), 0u)
      << "the first event after the drop is the deletion's: " << client.events->log[logged];
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST(PopPipelining, RefusesWhatItCannotKeepInStep) {
  struct Case {
    const char* name;
    int32_t timeout;
    std::string command;
    int32_t error;
  };
  const Case cases[] = {
      {"event-driven", 0, "RETR 1\r\n", ptBlocked},
      {"not a body command", kBlocking, "DELE 1\r\n", ptInvalidParam1},
      {"a second line inside", kBlocking, "RETR 1\r\nDELE 2\r\n", ptInvalidParam1},
      {"no line end", kBlocking, "RETR 1", ptInvalidParam1},
      {"TOP without its line count", kBlocking, "TOP 1\r\n", ptInvalidParam1},
  };
  for (const Case& c : cases) {
    testing::PopClient client(c.timeout);
    PopScript script;
    LoginScript(script).ExpectClose(3000);
    ASSERT_TRUE(client.LogIn(script)) << c.name;
    EXPECT_EQ(client.pop->SendAhead(c.command), ErrorResult(c.error)) << c.name;
    EXPECT_EQ(client.pop->CommandsAhead(), 0u) << c.name;
    client.pop->Abort();
    EXPECT_EQ(client.server.Verdict(), "PASS") << c.name;
  }
  testing::PopClient client(kBlocking);
  PopScript script;
  LoginScript(script);
  // Every owed reply is a refusal, which the settling before QUIT reads and drops.
  for (size_t i = 0; i < SecurePop::kMaxCommandsAhead; ++i) script.Expect("RETR 1");
  for (size_t i = 0; i < SecurePop::kMaxCommandsAhead; ++i) script.Send("-ERR no such message\r\n");
  script.Expect("QUIT").Send("+OK bye\r\n").Close();
  ASSERT_TRUE(client.LogIn(script));
  for (size_t i = 0; i < SecurePop::kMaxCommandsAhead; ++i) ASSERT_EQ(client.pop->SendAhead("RETR 1\r\n"), kOk);
  EXPECT_EQ(client.pop->SendAhead("RETR 1\r\n"), ErrorResult(ptBlocked)) << "the bound";
  const size_t errors = client.events->errors.size();
  EXPECT_EQ(client.pop->Logout(), kOk);
  EXPECT_EQ(client.pop->CommandsAhead(), 0u);
  EXPECT_EQ(client.events->errors.size(), errors) << "the dropped refusals raise nothing";
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

}  // namespace
}  // namespace quor
