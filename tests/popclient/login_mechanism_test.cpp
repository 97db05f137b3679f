// SecurePop's LoginMechanism against the scripted fake server, in both call modes: the
// exact lines of APOP and of AUTH with an initial response or after the continuation, the
// refusal challenge answered so the server can end the exchange, and the faults: no APOP
// timestamp (nothing is sent), a server that keeps challenging or says yes after saying no.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/ErrorConstants.h"
#include "popclient/LoginResponses.h"
#include "popclient/SecurePop.h"
#include "tests/popclient/support/FakePopServer.h"
#include "tests/popclient/support/PopClient.h"

namespace quor {
namespace {

using namespace pop;
using testing::PopScript;
using testing::PumpUntil;

// Base64 turns 300 bytes into 400 characters, before the user name and the field names are added.
const std::string kLongToken(300, 't');  // too long for the AUTH line itself

// The end of a successful login: STAT reports 2 messages of 320 octets in total, which the test
// reads back as Count. The script then waits for the client to close, which the test's Abort
// brings about.
void Stat(PopScript& s) { s.Expect("STAT").Send("+OK 2 320\r\n").ExpectClose(5000); }

struct MechanismCase {
  const char* name;
  int32_t mechanism;
  std::string secret;
  // Scripts what follows the greeting, up to the end of the connection.
  std::function<void(PopScript&)> exchange;  // after the greeting "+OK ready <1.2@h>"
  int32_t error;                             // 0: logged in
  const char* greeting = "+OK ready <1.2@h>\r\n";
};

// GoogleTest finds this by argument lookup and prints the case's name on a failure instead of the
// raw bytes of the struct.
void PrintTo(const MechanismCase& c, std::ostream* os) { *os << c.name; }

class PopLoginMechanism : public ::testing::TestWithParam<std::tuple<MechanismCase, int32_t>> {};

// Runs one scripted exchange and compares the outcome, the error events and the message count. The
// verdict of the server then tells whether the lines it received were the expected ones.
TEST_P(PopLoginMechanism, SendsExactlyTheMechanismsLinesAndEndsAsTheServerSays) {
  const auto& [c, timeout] = GetParam();
  testing::PopClient client(timeout);
  ASSERT_EQ(client.pop->SetLoginMechanism(c.mechanism), kOk);
  PopScript script;
  // Sent here and not by the exchange, so that a case can replace the greeting, as the one without
  // a timestamp does.
  script.Send(c.greeting);
  c.exchange(script);
  ASSERT_TRUE(client.server.Start(script));
  HResult hr = client.pop->Login("127.0.0.1", "u", c.secret, client.server.Port());
  // In this mode kOk from Login means no more than that it has started; the outcome is read from
  // the events once the control is idle.
  if (client.EventDriven() && hr == kOk) {
    EXPECT_TRUE(PumpUntil([&] { return client.pop->Operation() == opIdle; }, 10000));
    hr = client.events->errors.empty() ? kOk : ErrorResult(client.events->errors.back());
  }
  if (c.error == 0) {
    EXPECT_EQ(hr, kOk);
    EXPECT_EQ(client.pop->Count(), 2);
  } else {
    EXPECT_EQ(hr, ErrorResult(c.error));
    // The whole list is compared, so a second error event for the same failure would be noticed,
    // in blocking mode too.
    EXPECT_EQ(client.events->errors, std::vector<int32_t>{c.error});
    EXPECT_EQ(client.pop->Count(), -1);
  }
  // Closes the connection that the successful scripts are still waiting on, so it must come before
  // the verdict is asked for.
  client.pop->Abort();
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

// Combine pairs each exchange with both timeouts, 5000 for blocking and 0 for event-driven, so a
// new case is run in both modes without further work.
INSTANTIATE_TEST_SUITE_P(
    Pop, PopLoginMechanism,
    ::testing::Combine(
        ::testing::Values(
            MechanismCase{"Apop", loginApop, "p",
                          [](PopScript& s) {
                            // MD5("<1.2@h>p")
                            s.Expect("APOP u 9eb017546280e244462e0f3c259350c7").Send("+OK in\r\n");
                            Stat(s);
                          },
                          0},
            MechanismCase{"ApopWithoutATimestampSendsNothing", loginApop, "p",
                          [](PopScript& s) { s.ExpectClose(5000, true); }, ptNotImplemented,
                          "+OK ready\r\n"},
            MechanismCase{"ApopRefused", loginApop, "p",
                          [](PopScript& s) {
                            s.Expect("APOP u 9eb017546280e244462e0f3c259350c7").Send("-ERR [AUTH] no\r\n");
                            s.ExpectClose(5000, true);
                          },
                          ptAuthentication},
            MechanismCase{"PlainWithItsInitialResponse", loginSaslPlain, "p",
                          [](PopScript& s) {
                            // The Base64 holds NUL, "u", NUL, "p": an empty authorization
                            // identity, then the user and the password.
                            s.Expect("AUTH PLAIN AHUAcA==").Send("+OK in\r\n");
                            Stat(s);
                          },
                          0},
            MechanismCase{"ALongTokenGoesAfterTheContinuation", loginXOAuth2, kLongToken,
                          [](PopScript& s) {
                            s.Expect("AUTH XOAUTH2").Send("+ \r\n");
                            // The expected line comes from the same function the client links
                            // against, so this case proves where the response is sent. Its
                            // contents are checked by the tests of the login responses.
                            s.Expect(*XOAuth2Response("u", kLongToken)).Send("+OK in\r\n");
                            Stat(s);
                          },
                          0},
            MechanismCase{"ARefusedTokenIsAnsweredThenRefused", loginXOAuth2, "p",
                          [](PopScript& s) {
                            // Decoded, this is "user=u", byte 1, "auth=Bearer p" and two more
                            // bytes 1. The server's challenge decodes to {"status":"401"}; the
                            // client must send an empty line before the server gives its final
                            // -ERR.
                            s.Expect("AUTH XOAUTH2 dXNlcj11AWF1dGg9QmVhcmVyIHABAQ==")
                                .Send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n")
                                .Expect("")
                                .Send("-ERR [AUTH] Authentication failed.\r\n")
                                .ExpectClose(5000, true);
                          },
                          ptAuthentication},
            MechanismCase{"AMechanismTheServerRefuses", loginSaslPlain, "p",
                          [](PopScript& s) {
                            s.Expect("AUTH PLAIN AHUAcA==").Send("-ERR Unsupported\r\n").ExpectClose(5000, true);
                          },
                          ptAuthentication},
            MechanismCase{"AServerThatKeepsChallengingIsAnsweredOnce", loginXOAuth2, "p",
                          [](PopScript& s) {
                            // The second challenge gets no answer. The login ends with ptProtocol,
                            // so a server cannot hold the client in an endless exchange.
                            s.Expect("AUTH XOAUTH2 dXNlcj11AWF1dGg9QmVhcmVyIHABAQ==")
                                .Send("+ one\r\n")
                                .Expect("")
                                .Send("+ two\r\n")
                                .ExpectClose(5000, true);
                          },
                          ptProtocol},
            MechanismCase{"AYesAfterTheRefusalIsNotBelieved", loginXOAuth2, "p",
                          [](PopScript& s) {
                            // After a challenge to an initial response that was already complete,
                            // +OK contradicts the refusal, so it counts as a protocol error and
                            // not as a login.
                            s.Expect("AUTH XOAUTH2 dXNlcj11AWF1dGg9QmVhcmVyIHABAQ==")
                                .Send("+ no\r\n")
                                .Expect("")
                                .Send("+OK welcome anyway\r\n")
                                .ExpectClose(5000, true);
                          },
                          ptProtocol}),
        ::testing::Values(5000, 0)));

TEST(PopLoginMechanismMember, UserPassUntilTheHostChoosesAndNothingElseIsTaken) {
  Ref<SecurePop> pop = MakeRef<SecurePop>();
  EXPECT_EQ(pop->LoginMechanism(), loginUserPass);
  DispId id = 0;
  ASSERT_EQ(pop->GetIDsOfNames("LoginMechanism", &id), kOk);
  EXPECT_EQ(id, 121);
  // Set through the dispatch interface and read through the C++ method, which shows that both
  // reach the same value.
  ASSERT_EQ(pop->PutProperty(id, Variant(int32_t{loginOAuthBearer})), kOk);
  EXPECT_EQ(pop->LoginMechanism(), loginOAuthBearer);
  // Values outside the known mechanisms are refused, and the mechanism chosen before stays in
  // force.
  EXPECT_NE(pop->SetLoginMechanism(5), kOk);
  EXPECT_NE(pop->SetLoginMechanism(-1), kOk);
  EXPECT_EQ(pop->LoginMechanism(), loginOAuthBearer);
}

}  // namespace
}  // namespace quor
