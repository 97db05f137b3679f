// Debug builds stop a call into a transport object from a thread other than the one whose
// message loop drives it (the objects are not locked; such a call would race the loop).
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "outside/transport/PlainListener.h"
#include "outside/transport/SecureListener.h"
#include "outside/transport/SecureTcp.h"
#include "outside/transport/TransportConstants.h"
#include "platform/ClassTable.h"

namespace quor {
namespace {

void FromAnotherThread(const std::function<void()>& call) {
  std::thread other(call);
  other.join();
}

TEST(TransportThreadCheck, OwnThreadPasses) {
  RegisterTransportClasses();
  auto tcp = CreateInstance<SecureTcp>(kSecureTcpProgId);
  auto secure = CreateInstance<SecureListener>(kSecureListenerProgId);
  auto plain = CreateInstance<PlainListener>(kPlainListenerProgId);
  ASSERT_TRUE(tcp && secure && plain);
  EXPECT_EQ(tcp->Close(), kOk);
  EXPECT_EQ(tcp->State(), tcpClosed);
  secure->StopListening();
  plain->Stop();
}

#ifndef NDEBUG
TEST(TransportThreadCheckDeathTest, EveryKindStopsACallFromAnotherThread) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  RegisterTransportClasses();
  auto tcp = CreateInstance<SecureTcp>(kSecureTcpProgId);
  auto secure = CreateInstance<SecureListener>(kSecureListenerProgId);
  auto plain = CreateInstance<PlainListener>(kPlainListenerProgId);
  ASSERT_TRUE(tcp && secure && plain);
  const char* message = "loop thread";
  EXPECT_DEATH(FromAnotherThread([&] { tcp->Close(); }), message);
  EXPECT_DEATH(FromAnotherThread([&] { tcp->SetOwner(nullptr); }), message);
  EXPECT_DEATH(FromAnotherThread([&] { tcp->Send("x"); }), message);
  EXPECT_DEATH(FromAnotherThread([&] { secure->StopListening(); }), message);
  EXPECT_DEATH(FromAnotherThread([&] { secure->SetProtocol(secureTLS); }), message);
  EXPECT_DEATH(FromAnotherThread([&] { plain->Listen(0, "127.0.0.1"); }), message);
}
#endif

}  // namespace
}  // namespace quor
