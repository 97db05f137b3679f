/*
 * Runs an FTP server in-process and checks which events it raises, in what order, and what the
 * client gets back, along with the ways a session ends and the moves between run states. Most
 * tests put a handler on the fixture's sink and then send raw command lines. The client's wait for
 * a reply pumps the server's message loop on the same thread, so handlers run inside Connect() or
 * Command(), and the locals they capture can be checked once the call returns. The lifecycle test
 * builds its own server, because the fixture's is already started when a test body begins.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "platform/ClassTable.h"
#include "platform/ErrorInfo.h"

#include "ftpserver/control/SecureFtpServer.h"
#include "support/ServerFixture.h"

namespace quor::testing {
namespace {

using ServerEvents = ServerFixture;

TEST_F(ServerEvents, SinksAreCalledInPlaceOrderAndTheLastWordCounts) {
  std::vector<std::string> order;
  auto second = MakeRef<RecordingSink>();
  sink->onRequest = [&](SecureFtpServerEvent e, FtpRequest&, FtpResponse& r) {
    // The handler hears other request events too; without this filter they would also land in
    // order and have their replies overwritten.
    if (e != evLogin) return;
    order.push_back("first");
    r.SetStatus(530);
    r.SetStatusText("No.");
  };
  second->onRequest = [&](SecureFtpServerEvent e, FtpRequest&, FtpResponse& r) {
    if (e != evLogin) return;
    order.push_back("second");
    EXPECT_EQ(r.Status(), 530);  // sees what the first sink left
    r.SetStatus(230);
    r.SetStatusText("Welcome back.");
  };
  // The fixture's SetUp has already advised its own sink, so this one takes the later place. Both
  // get the same response, and the reply is built from what is left after the last call: 530 is
  // replaced by 230.
  ASSERT_EQ(server->Advise(second, nullptr), kOk);
  auto client = Connect();
  client->Command("USER ann\r\n");
  EXPECT_EQ(client->Command("PASS pw\r\n"), "230 Welcome back.\r\n");
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST_F(ServerEvents, HostRepliesToUnknownVerbsWithItsOwnStatusAndText) {
  // One host answer and the exact bytes expected for it. Text is split at CRLF: inner lines get
  // "ddd-" and the last gets "ddd ". One trailing CRLF adds no line, so "a\r\nb\r\n" gives two
  // lines, not three, and empty text still gives the code and a space.
  struct Case {
    int32_t status;
    std::string text;
    std::string reply;
  } cases[] = {
      {211, "a\r\nb\r\nc", "211-a\r\n211-b\r\n211 c\r\n"},
      {200, "a\r\nb\r\n", "200-a\r\n200 b\r\n"},
      {221, "", "221 \r\n"},
      {211, "\r\n", "211 \r\n"},
      // No three-digit form: written as a failure a client can still parse.
      {1234, "odd", "500 odd\r\n"},
      {-1, "odd", "500 odd\r\n"},
  };
  std::string cmd;
  auto client = Connect();
  for (const Case& c : cases) {
    // Set anew in each round because the closure holds c by reference, and c lasts for one round
    // only.
    sink->onCommand = [&](const std::string& verb, FtpRequest& request, FtpResponse& r) {
      cmd = verb;
      EXPECT_EQ(request.Parameters().Count(), 0);  // not logged in: no parameters
      r.SetStatus(c.status);
      r.SetStatusText(c.text);
    };
    EXPECT_EQ(client->Command("XyZ arg\r\n"), c.reply) << c.text;
    EXPECT_EQ(cmd, "XyZ");  // the verb exactly as received
  }
}

TEST_F(ServerEvents, HostDefinedCommandAfterLoginCarriesTheWholeLine) {
  std::vector<std::string> parameters;
  sink->onCommand = [&](const std::string&, FtpRequest& request, FtpResponse&) {
    parameters = request.Parameters().items();
  };
  auto client = ConnectLoggedIn();
  // The handler leaves the response alone, so this is the server's own answer to an unknown verb.
  EXPECT_EQ(client->Command("XCWD dir\r\n"), "500 Command not understood.\r\n");
  EXPECT_EQ(parameters, (std::vector<std::string>{"XCWD", "dir"}));
}

TEST_F(ServerEvents, ChosenHostVerbsCarryTheirArgumentBeforeLogin) {
  std::vector<std::string> parameters;
  sink->onCommand = [&](const std::string&, FtpRequest& request, FtpResponse&) {
    parameters = request.Parameters().items();
  };
  auto client = Connect();
  // Documented: before login the event carries no parameters.
  EXPECT_EQ(client->Command("OPTS UTF8 ON\r\n"), "500 Please login with USER and PASS.\r\n");
  EXPECT_TRUE(parameters.empty());
  // Opts a verb in to carrying its parameters before login. The match ignores case, as "opts"
  // below shows, while the parameters keep the client's spelling.
  server->SetHostVerbsBeforeLogin({"OPTS"});
  EXPECT_EQ(client->Command("opts UTF8 ON\r\n"), "500 Please login with USER and PASS.\r\n");
  EXPECT_EQ(parameters, (std::vector<std::string>{"opts", "UTF8", "ON"}));
  EXPECT_EQ(client->Command("XCWD dir\r\n"), "500 Please login with USER and PASS.\r\n");
  // The handler overwrites parameters at each event, so finding it empty after the "opts" line
  // shows both that XCWD raised the event and that an unlisted verb still carries nothing.
  EXPECT_TRUE(parameters.empty());
}

TEST_F(ServerEvents, FreeFormHostRepliesKeepSpacedInnerLines) {
  sink->onCommand = [&](const std::string&, FtpRequest&, FtpResponse& r) {
    r.SetStatus(211);
    r.SetStatusText("Features:\r\n SIZE\r\nEnd");
  };
  auto client = ConnectLoggedIn();
  EXPECT_EQ(client->Command("FEAT\r\n"), "211-Features:\r\n211- SIZE\r\n211 End\r\n");
  server->SetFreeFormHostReplies(true);
  // Free form leaves the inner line that starts with a space as it is, while the first and last
  // lines keep their "211-" and "211 " marks, by which a client finds the end of the reply.
  EXPECT_EQ(client->Command("FEAT\r\n"), "211-Features:\r\n SIZE\r\n211 End\r\n");
}

TEST_F(ServerEvents, HostStreamWithoutPortOrPasvGets425) {
  sink->onCommand = [&](const std::string&, FtpRequest&, FtpResponse& r) {
    auto stream = CreateInstance<QuorStream>(kQuorStreamProgId);
    r.SetData(stream);
    r.SetStatus(150);
    r.SetStatusText("Here it comes.");
  };
  auto client = ConnectLoggedIn();
  // Command returns the first complete reply, so a 150 sent ahead of the 425 would fail here: the
  // host's status must not go out when there is no data connection to build.
  EXPECT_EQ(client->Command("GETIT\r\n"), "425 Can't build data connection: Connection refused.\r\n");
}

// Stops the server from within its own callback, while the new session is still being set up. The
// greeting must still arrive, then the close, and SessionEnd must be raised exactly once.
TEST_F(ServerEvents, StopInsideSessionInitClosesTheNewSession) {
  sink->onSessionInit = [&](FtpSession& session) {
    EXPECT_FALSE(session.RemoteAddress().empty());
    EXPECT_FALSE(session.User());
    server->Stop();
  };
  auto client = Connect();
  EXPECT_EQ(greeting, "220 \r\n");
  EXPECT_TRUE(client->ClosedByPeer());
  EXPECT_TRUE(Pump([&] { return sink->Count("SessionEnd") == 1; }));
  EXPECT_EQ(server->GetRunState(), SecureFtpServer::RunState::Stopped);
}

TEST_F(ServerEvents, HostOwnsTheControlConnectionsRef) {
  // A value with bits above the low 32, written through automation as a host would.
  const int64_t hostValue = (int64_t{0x5eed} << 32) | 0x1234;
  Variant readBack;
  sink->onSessionInit = [&](FtpSession& session) {
    SecureTcp* control = session.ControlConnection();
    // A failed ASSERT in here leaves only the lambda; the test body carries on.
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(control->PutByName("Ref", Variant(hostValue)), kOk);
    ASSERT_EQ(control->GetByName("Ref", &readBack), kOk);
  };
  auto client = ConnectLoggedIn();
  // A path that kept just 32 bits would give back 0x1234 here.
  EXPECT_EQ(readBack.ToInt64(), hostValue);
  // The engine finds the session without Ref: it goes on, and ends once.
  EXPECT_EQ(client->Command("PWD\r\n"), "257 \"/\" is current directory.\r\n");
  EXPECT_EQ(client->Command("QUIT\r\n").substr(0, 3), "221");
  EXPECT_TRUE(Pump([&] { return sink->Count("SessionEnd") == 1; }));
}

// One way to end a session. The name is also the test's suffix and is compared in Configure and in
// the test body, so "IdleSweep" and "SessionsRemove" must be renamed in all these places together.
struct EndCase {
  const char* name;
  std::function<void(ServerFixture&, LoopClient&, SecureFtpServer&)> end;
};

// GoogleTest finds this overload by argument lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SessionEndOnce : public ServerFixture, public ::testing::WithParamInterface<EndCase> {
 protected:
  // SetUp calls this before Start, and GetParam() is already valid there.
  void Configure(SecureFtpServer& s) override {
    if (std::string(GetParam().name) == "IdleSweep") s.SetIdleTimerPeriod(30);
  }
};

TEST_P(SessionEndOnce, EachWayOfEndingRaisesSessionEndAtMostOnce) {
  auto client = ConnectLoggedIn();
  ASSERT_EQ(server->Sessions()->Count(), 1);
  GetParam().end(*this, *client, *server);
  // Both counts must reach zero, since connections and the session collection are counted apart.
  EXPECT_TRUE(Pump([&] { return server->Count() == 0 && server->Sessions()->Count() == 0; }));
  // The condition is never true, so the loop runs for the full 100 ms and a second SessionEnd
  // would have time to show up.
  Pump([] { return false; }, 100);  // nothing more may arrive
  // A host that removes a session itself ends it knowingly: the collection no longer holds
  // the session when its connection closes, so no SessionEnd follows.
  const size_t expected = std::string(GetParam().name) == "SessionsRemove" ? 0u : 1u;
  EXPECT_EQ(sink->Count("SessionEnd"), expected);
}

// The last lambda names each test after its case; GoogleTest needs these names to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Ways, SessionEndOnce,
    ::testing::Values(
        EndCase{"Quit", [](ServerFixture&, LoopClient& c, SecureFtpServer&) {
                  EXPECT_EQ(c.Command("QUIT\r\n"), "221 \r\n");
                }},
        EndCase{"Stop", [](ServerFixture&, LoopClient&, SecureFtpServer& s) { s.Stop(); }},
        EndCase{"PeerClose", [](ServerFixture&, LoopClient& c, SecureFtpServer&) { c.Close(); }},
        // -1: every session without a transfer ends at the next tick.
        EndCase{"IdleSweep",
                [](ServerFixture&, LoopClient&, SecureFtpServer& s) { s.SetMaxIdleTime(-1); }},
        EndCase{"SessionsRemove",
                [](ServerFixture&, LoopClient&, SecureFtpServer& s) {
                  Ref<FtpSession> first = s.Sessions()->Item(Variant(1));
                  ASSERT_TRUE(first);
                  EXPECT_TRUE(s.Sessions()->Remove(Variant(first->Id())));
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeps the idle timer short, so that it is the zero limit that spares the session and not a lack
// of ticks.
class IdleNever : public ServerFixture {
 protected:
  void Configure(SecureFtpServer& s) override {
    s.SetIdleTimerPeriod(20);
    s.SetMaxIdleTime(0);
  }
};

TEST_F(IdleNever, MaxIdleTimeZeroNeverEndsASession) {
  auto client = ConnectLoggedIn();
  Ref<FtpSession> session = server->Sessions()->Item(Variant(1));
  session->SetIdleTime(10000);  // long idle, yet 0 switches the timeout off
  Pump([] { return false; }, 150);
  EXPECT_EQ(sink->Count("SessionEnd"), 0u);
  EXPECT_EQ(client->Command("NOOP\r\n"), "200 NOOP command successful.\r\n");
}

// Binds to port 0 so that the kernel picks a port, reads it back with getsockname, and closes the
// socket so that a server can bind the port itself.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(ServerLifecycle, PauseKeepsSessionsAndStartResumesOnTheSavedArguments) {
  RegisterSecureFtpServerClasses();
  char tmpl[] = "/tmp/quor-ftp-XXXXXX";
  std::string root = mkdtemp(tmpl);
  auto server = MakeRef<SecureFtpServer>();
  server->SetAuthentication(ftp::atNone);
  EXPECT_EQ(server->Pause(), kOk);  // from Stopped it stays Stopped
  EXPECT_EQ(server->GetRunState(), SecureFtpServer::RunState::Stopped);

  const int savedPort = FreePort();
  ASSERT_EQ(server->Start(root, savedPort, "127.0.0.1"), kOk);
  LoopClient kept(savedPort);
  EXPECT_EQ(kept.Reply(), "220 \r\n");
  EXPECT_EQ(server->Pause(), kOk);
  EXPECT_EQ(server->GetRunState(), SecureFtpServer::RunState::Paused);
  EXPECT_EQ(kept.Command("NOOP\r\n"), "200 NOOP command successful.\r\n");

  // Asks for another port on purpose: from Paused, Start resumes on the arguments saved by the
  // first call, so LocalPort() still gives savedPort.
  EXPECT_EQ(server->Start(root, FreePort(), "127.0.0.1"), kOk);
  EXPECT_EQ(server->LocalPort(), savedPort);
  EXPECT_EQ(server->GetRunState(), SecureFtpServer::RunState::Running);

  // A refused Start must leave the running server as it was. 11102 is 0x2B5E, the low 16 bits of a
  // failure code such as 0x800A2B5E.
  EXPECT_EQ(ErrorNumber(server->Start("", savedPort, "127.0.0.1")), 11102u);
  auto info = TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->description, "Root directory is invalid or does not exist.");
  EXPECT_EQ(info->helpContext, 11102u);
  EXPECT_EQ(server->GetRunState(), SecureFtpServer::RunState::Running);
  server->Stop();
  // Connections finish closing while the loop runs, so it is pumped before the last reference goes
  // and the root is deleted.
  Pump([&] { return server->Count() == 0; }, 2000);
  server = nullptr;
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quor::testing
