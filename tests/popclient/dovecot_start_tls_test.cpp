// SecurePop with StartTls against Dovecot's plain port, in both call modes: the login is
// upgraded with STLS (the certificate judged once), and the mailbox works over it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "popclient/SecurePop.h"
#include "tests/popclient/support/DovecotServer.h"
#include "tests/popclient/support/FakePopServer.h"

namespace quor {
namespace {

using namespace pop;
using testing::DovecotServer;
using testing::PopRecorder;
using testing::PumpUntil;

class PopDovecotStartTls : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    if (!server_.Running()) GTEST_SKIP() << "no Dovecot: " << server_.Problem();
    setenv("SSL_CERT_FILE", server_.certFile.c_str(), 1);  // self-signed: its own authority
    pop_->SetTimeout(GetParam());
    ASSERT_EQ(pop_->Advise(events_, &cookie_), kOk);
  }
  void TearDown() override {
    pop_->Unadvise(cookie_);
    pop_->Abort();
  }
  // Runs an operation to its end in either mode; true when it ended well.
  bool Run(HResult started) {
    if (started != kOk) return false;
    if (GetParam() <= 0) {
      EXPECT_TRUE(PumpUntil([&] { return pop_->Operation() == opIdle; }, 20000));
    }
    return events_->errors.empty();
  }

  DovecotServer server_;
  Ref<SecurePop> pop_ = MakeRef<SecurePop>();
  Ref<PopRecorder> events_ = MakeRef<PopRecorder>();
  uint32_t cookie_ = 0;
};

TEST_P(PopDovecotStartTls, LogsInOnThePlainPortOverTlsAndFetches) {
  const std::string stored = "Subject: over STLS\r\n\r\n..dot\r\nbody\r\n";
  server_.AddMessage(stored);
  pop_->SetProtocol(secureNone);
  pop_->SetStartTls(true);

  ASSERT_TRUE(Run(pop_->Login("127.0.0.1", server_.user, server_.password, server_.plainPort)));
  EXPECT_EQ(pop_->Count(), 1);
  EXPECT_EQ(events_->authentications, 1) << "Dovecot's certificate was judged";
  EXPECT_EQ(pop_->Protocol(), secureAuto) << "the connection was upgraded";
  auto msg = std::make_shared<Variant>(ByteArray{});
  ASSERT_TRUE(Run(pop_->Get(msgContent, "1", msg)));
  EXPECT_EQ(std::string(msg->Bytes().begin(), msg->Bytes().end()), stored);

  ASSERT_TRUE(Run(pop_->Logout()));
  EXPECT_TRUE(PumpUntil([&] { return pop_->State() == tcpClosed; }, 5000));
  EXPECT_EQ(pop_->Protocol(), secureNone);
}

INSTANTIATE_TEST_SUITE_P(Pop, PopDovecotStartTls, ::testing::Values(10000, 0),
                         [](const auto& info) {
                           return std::string(info.param > 0 ? "Blocking" : "EventDriven");
                         });

}  // namespace
}  // namespace quor
