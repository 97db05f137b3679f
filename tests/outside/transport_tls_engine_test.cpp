// The TLS engine driven through memory only: two engines, client and server, hand each
// other their output. No socket is involved.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <memory>
#include <string>

#include "outside/transport/TlsEngine.h"
#include "support/transport_TestKit.h"

namespace quor::testing {
namespace {

using transport::TlsEngine;
using Step = TlsEngine::Step;

const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

class TlsEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    identity_ = LoadIdentity(Pki().serverPem);
    ASSERT_TRUE(identity_);
    clientContext_ = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(clientContext_, nullptr);
    ASSERT_EQ(SSL_CTX_load_verify_locations(clientContext_, Pki().caCert.c_str(), nullptr), 1);
    SSL_CTX_set_verify(clientContext_, SSL_VERIFY_PEER, nullptr);
    client_ = TlsEngine::Create(clientContext_, true);
    server_ = TlsEngine::Create(identity_->ServerContext(), false);
    ASSERT_TRUE(client_ && server_);
    ASSERT_EQ(SSL_set1_host(client_->Native(), "localhost"), 1);
  }
  void TearDown() override {
    client_.reset();
    server_.reset();
    SSL_CTX_free(clientContext_);
  }

  // Moves each side's output to the other until neither has any; bounded.
  void Exchange() {
    for (int round = 0; round < 20 && (client_->HasOutput() || server_->HasOutput()); ++round) {
      std::string toServer = client_->TakeOutput();
      server_->PutInput(Bytes(toServer), toServer.size());
      std::string toClient = server_->TakeOutput();
      client_->PutInput(Bytes(toClient), toClient.size());
    }
  }

  // Both sides step their handshakes, trading flights, until both are done; bounded.
  bool Handshake() {
    for (int round = 0; round < 10; ++round) {
      Step c = client_->HandshakeDone() ? Step::kDone : client_->Handshake();
      Step s = server_->HandshakeDone() ? Step::kDone : server_->Handshake();
      if (c == Step::kFailed || s == Step::kFailed) return false;
      if (c == Step::kDone && s == Step::kDone && !client_->HasOutput() && !server_->HasOutput()) {
        return true;
      }
      Exchange();
    }
    return false;
  }

  // Everything the engine can decrypt now.
  static std::string ReadAll(TlsEngine& engine, Step* last) {
    std::string out;
    uint8_t buffer[4096];
    size_t got = 0;
    while ((*last = engine.Read(buffer, sizeof buffer, &got)) == Step::kDone) {
      out.append(reinterpret_cast<char*>(buffer), got);
    }
    return out;
  }

  Ref<Certificate> identity_;
  SSL_CTX* clientContext_ = nullptr;
  std::unique_ptr<TlsEngine> client_;
  std::unique_ptr<TlsEngine> server_;
};

TEST_F(TlsEngineTest, HandshakeAnswersWhatEachStepWants) {
  // The client speaks first: its first step has a hello to send and wants the answer.
  EXPECT_EQ(client_->Handshake(), Step::kNeedInput);
  EXPECT_TRUE(client_->HasOutput());
  // The server has nothing to answer yet.
  EXPECT_EQ(server_->Handshake(), Step::kNeedInput);
  EXPECT_FALSE(server_->HasOutput());
  ASSERT_TRUE(Handshake());
  EXPECT_TRUE(client_->HandshakeDone());
  EXPECT_TRUE(server_->HandshakeDone());
  EXPECT_EQ(SSL_get_verify_result(client_->Native()), X509_V_OK);
}

TEST_F(TlsEngineTest, ApplicationDataBothWays) {
  ASSERT_TRUE(Handshake());
  std::string up(100 * 1024 + 7, '\0');
  std::string down(50 * 1024 + 3, '\0');
  for (size_t i = 0; i < up.size(); ++i) up[i] = static_cast<char>(i * 7);
  for (size_t i = 0; i < down.size(); ++i) down[i] = static_cast<char>(i * 13);
  ASSERT_EQ(client_->Write(Bytes(up), up.size()), Step::kDone);
  ASSERT_EQ(server_->Write(Bytes(down), down.size()), Step::kDone);
  Step last = Step::kDone;
  // Nothing to read before the records are handed over: the engine wants input.
  EXPECT_EQ(ReadAll(*server_, &last), "");
  EXPECT_EQ(last, Step::kNeedInput);
  Exchange();
  EXPECT_TRUE(ReadAll(*server_, &last) == up);
  EXPECT_EQ(last, Step::kNeedInput);
  EXPECT_TRUE(ReadAll(*client_, &last) == down);
  EXPECT_EQ(last, Step::kNeedInput);
}

TEST_F(TlsEngineTest, RecordCutShortWaitsForTheRest) {
  ASSERT_TRUE(Handshake());
  const std::string text = "one whole record";
  ASSERT_EQ(client_->Write(Bytes(text), text.size()), Step::kDone);
  std::string record = client_->TakeOutput();
  server_->PutInput(Bytes(record), record.size() - 5);
  Step last = Step::kDone;
  EXPECT_EQ(ReadAll(*server_, &last), "");
  EXPECT_EQ(last, Step::kNeedInput);
  server_->PutInput(Bytes(record) + record.size() - 5, 5);
  EXPECT_EQ(ReadAll(*server_, &last), text);
}

TEST_F(TlsEngineTest, InPlaceUpgradeTakesTheBytesReadPastTheCommand) {
  // One read of a server that upgrades in place held the command and, behind it, the
  // client's hello. The line is taken; the rest is the engine's first input, before the
  // engine has stepped at all.
  ASSERT_EQ(client_->Handshake(), Step::kNeedInput);
  const std::string alreadyRead = "AUTH TLS\r\n" + client_->TakeOutput();
  const size_t lineEnd = alreadyRead.find("\r\n") + 2;
  ASSERT_EQ(alreadyRead.substr(0, lineEnd), "AUTH TLS\r\n");
  server_->PutInput(Bytes(alreadyRead) + lineEnd, alreadyRead.size() - lineEnd);
  // The server answers the hello without another byte from the wire.
  EXPECT_EQ(server_->Handshake(), Step::kNeedInput);
  EXPECT_TRUE(server_->HasOutput());
  ASSERT_TRUE(Handshake());
  const std::string text = "PBSZ 0\r\n";
  ASSERT_EQ(client_->Write(Bytes(text), text.size()), Step::kDone);
  Exchange();
  Step last = Step::kDone;
  EXPECT_EQ(ReadAll(*server_, &last), text);
}

TEST_F(TlsEngineTest, CloseNotifyEndsTheStreamAfterTheDataBeforeIt) {
  ASSERT_TRUE(Handshake());
  const std::string text = "last words";
  ASSERT_EQ(client_->Write(Bytes(text), text.size()), Step::kDone);
  // Ours goes out; the peer's has not come.
  EXPECT_EQ(client_->Shutdown(), Step::kNeedInput);
  Exchange();
  Step last = Step::kDone;
  EXPECT_EQ(ReadAll(*server_, &last), text);
  EXPECT_EQ(last, Step::kEnded);
  EXPECT_EQ(server_->Shutdown(), Step::kDone);  // both have now been sent
  Exchange();
  EXPECT_EQ(client_->Shutdown(), Step::kDone);
}

TEST_F(TlsEngineTest, GarbageFailsTheHandshakeWithAReason) {
  const std::string garbage = "GET / HTTP/1.0\r\n\r\n";
  server_->PutInput(Bytes(garbage), garbage.size());
  EXPECT_EQ(server_->Handshake(), Step::kFailed);
  EXPECT_FALSE(server_->ErrorText().empty());
}

}  // namespace
}  // namespace quor::testing
