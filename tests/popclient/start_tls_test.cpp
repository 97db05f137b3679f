// SecurePop's STLS upgrade against the scripted fake server, in both call modes: the
// go-ahead and what an attacker appends to it, refusals and failed negotiations (the
// server must never see USER or PASS then), the blocking wait's bound, and the host's
// Protocol kept through it all.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "common/ErrorConstants.h"
#include "popclient/SecurePop.h"
#include "tests/popclient/support/FakePopServer.h"
#include "tests/popclient/support/PopClient.h"

namespace quor {
namespace {

using namespace pop;
using testing::PopScript;
using testing::PumpUntil;

constexpr int32_t kBlocking = 5000;
constexpr int32_t kEventDriven = 0;

std::vector<std::string> ProgressOnly(const std::vector<std::string>& log) {
  std::vector<std::string> progress;
  for (const std::string& entry : log) {
    if (entry.rfind("Progress", 0) == 0) progress.push_back(entry);
  }
  return progress;
}

struct Client : testing::PopClient {
  explicit Client(int32_t timeout) : PopClient(timeout) {
    testing::TrustTestCertificate();
    // The host asks for TLS from the first byte as well: STLS must connect in the clear
    // all the same, and give the host its choice back afterwards.
    pop->SetProtocol(secureTLS);
    pop->SetStartTls(true);
  }

  // Login to its end in either mode: the method's result, or the outcome the events report.
  HResult LogIn() {
    HResult hr = pop->Login("127.0.0.1", "u", "p", server.Port());
    if (!EventDriven() || hr != kOk) return hr;
    EXPECT_TRUE(PumpUntil([&] { return pop->Operation() == opIdle; }, 10000));
    return events->errors.empty() ? kOk : ErrorResult(events->errors.back());
  }
};

struct StlsCase {
  const char* name;
  // The server's part from its answer to STLS on.
  std::function<void(PopScript&)> answer;
  std::optional<bool> judge;  // the host's verdict on the certificate; none: the connection's
                              // (which trusts the process's test certificate alone)
  int32_t error;              // 0: logged in
  std::vector<std::string> progress;
};

void PrintTo(const StlsCase& c, std::ostream* os) { *os << c.name; }

void LoggedIn(PopScript& s) {
  s.Expect("USER u")
      .Send("+OK\r\n")
      .Expect("PASS p")
      .Send("+OK logged in\r\n")
      .Expect("STAT")
      .Send("+OK 2 320\r\n")
      .ExpectClose(5000);
}

// Each case in both call modes.
class PopStartTls : public ::testing::TestWithParam<std::tuple<StlsCase, int32_t>> {};

TEST_P(PopStartTls, LoginUpgradesOrFailsWithoutEverSendingThePassword) {
  const auto& [c, timeout] = GetParam();
  Client client(timeout);
  client.events->judge = c.judge;
  PopScript script;
  script.Send("+OK ready\r\n").Expect("STLS");
  c.answer(script);
  ASSERT_TRUE(client.server.Start(script));

  const HResult hr = client.LogIn();
  EXPECT_EQ(ProgressOnly(client.events->log), c.progress);
  if (c.error == 0) {
    EXPECT_EQ(hr, kOk);
    EXPECT_EQ(client.pop->Count(), 2);
    EXPECT_TRUE(client.events->errors.empty());
    EXPECT_EQ(client.events->authentications, 1) << "the certificate was judged";
    EXPECT_EQ(client.pop->Protocol(), secureAuto) << "the connection's own value while it lasts";
  } else {
    EXPECT_EQ(hr, ErrorResult(c.error));
    EXPECT_EQ(client.events->errors, std::vector<int32_t>{c.error});
    EXPECT_EQ(client.pop->Operation(), opIdle);
    EXPECT_EQ(client.pop->Count(), -1);
  }
  client.pop->Abort();
  ASSERT_TRUE(PumpUntil([&] { return client.pop->State() == tcpClosed; }));
  EXPECT_EQ(client.pop->Protocol(), secureTLS) << "the host's choice once the session has closed";
  // The server checks the rest: every line it was sent, and nothing at all after a refusal.
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

INSTANTIATE_TEST_SUITE_P(
    Pop, PopStartTls,
    ::testing::Combine(
        ::testing::Values(
            StlsCase{"ALineAppendedToTheGoAheadIsNeverAReply",
                     [](PopScript& s) {
                       s.Send("+OK begin TLS\r\n+OK injected\r\n")
                           .StartTls(&testing::TrustTestCertificate());
                       LoggedIn(s);
                     },
                     std::nullopt,
                     0,
                     {"Progress 0 2 ready", "Progress 0 2 begin TLS", "Progress 0 2 ",
                      "Progress 0 2 logged in", "Progress 0 3 2 320", "Progress 0 0 "}},
            StlsCase{"ARefusalEndsTheLogin",
                     [](PopScript& s) { s.Send("-ERR not now\r\n").ExpectClose(5000, true); },
                     std::nullopt,
                     ptNoSecurity,
                     {"Progress 0 2 ready", "Progress 0 1  not now"}},
            StlsCase{"AnOkFurtherInIsNoGoAhead",
                     [](PopScript& s) { s.Send("* +OK\r\n").ExpectClose(5000, true); },
                     std::nullopt,
                     ptNoSecurity,
                     {"Progress 0 2 ready", "Progress 0 1 * +OK"}},
            StlsCase{"AnUntrustedCertificateEndsTheLogin",
                     [](PopScript& s) {
                       s.Send("+OK\r\n").StartTls(nullptr, true).ExpectClose(5000, true);
                     },
                     std::nullopt,
                     ptNoCertificate,
                     {"Progress 0 2 ready", "Progress 0 2 ", "Progress 0 1 "}},
            StlsCase{"ACertificateTheHostRefusesEndsTheLogin",
                     [](PopScript& s) {
                       s.Send("+OK\r\n")
                           .StartTls(&testing::TrustTestCertificate(), true)
                           .ExpectClose(5000, true);
                     },
                     false,
                     ptNoCertificate,
                     {"Progress 0 2 ready", "Progress 0 2 ", "Progress 0 1 "}}),
        ::testing::Values(kBlocking, kEventDriven)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) > 0 ? "Blocking" : "EventDriven");
    });

TEST(PopStartTlsWait, ABlockingLoginWaitsForTheNegotiationNoLongerThanTimeout) {
  Client client(400);
  PopScript script;
  // The go-ahead, then nothing: the client's hello is read and dropped until it gives up.
  script.Send("+OK ready\r\n").Expect("STLS").Send("+OK\r\n").ExpectClose(5000);
  ASSERT_TRUE(client.server.Start(script));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.LogIn(), ErrorResult(ptTimeout));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  EXPECT_GE(ms, 390);
  EXPECT_LT(ms, 2500);
  EXPECT_EQ(client.events->errors, std::vector<int32_t>{ptTimeout});
  EXPECT_EQ(ProgressOnly(client.events->log).back(), "Progress 0 1 ");
  EXPECT_EQ(client.pop->State(), tcpClosed) << "a half-negotiated connection is not kept";
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST(PopStartTlsMember, OffUntilTheHostTurnsItOnByNameOrDispId) {
  Ref<SecurePop> pop = MakeRef<SecurePop>();
  EXPECT_FALSE(pop->StartTls());
  DispId id = 0;
  ASSERT_EQ(pop->GetIDsOfNames("StartTls", &id), kOk);
  EXPECT_EQ(id, 120);
  ASSERT_EQ(pop->PutProperty(id, Variant::Bool16Value(-1)), kOk);
  EXPECT_TRUE(pop->StartTls());
  Variant value;
  ASSERT_EQ(pop->GetByName("starttls", &value), kOk);
  EXPECT_EQ(value.ToBool(), true);
}

}  // namespace
}  // namespace quor
