// Test support: a SecurePop in the clear, in blocking or event-driven mode, with its events
// recorded and a scripted fake server to log in to. The tests' own helpers derive from it.
#pragma once

#include <gtest/gtest.h>

#include "popclient/SecurePop.h"
#include "tests/popclient/support/FakePopServer.h"

namespace quor::testing {

// The server's side of a USER/PASS login as "u"/"p" to a mailbox of two messages.
inline PopScript& LoginScript(PopScript& s) {
  return s.Send("+OK ready\r\n")
      .Expect("USER u")
      .Send("+OK\r\n")
      .Expect("PASS p")
      .Send("+OK logged in\r\n")
      .Expect("STAT")
      .Send("+OK 2 320\r\n");
}

struct PopClient {
  Ref<SecurePop> pop = MakeRef<SecurePop>();
  Ref<PopRecorder> events = MakeRef<PopRecorder>();
  FakePopServer server;
  uint32_t cookie = 0;

  // timeout > 0: blocking calls; 0 or below: event-driven.
  explicit PopClient(int32_t timeout) {
    pop->SetProtocol(secureNone);
    pop->SetTimeout(timeout);
    EXPECT_EQ(pop->Advise(events, &cookie), kOk);
  }
  ~PopClient() { pop->Unadvise(cookie); }
  PopClient(const PopClient&) = delete;
  PopClient& operator=(const PopClient&) = delete;

  bool EventDriven() const { return pop->Timeout() <= 0; }

  // Starts the server and logs in, in the control's mode; true when logged in to a
  // mailbox of two messages (the scripts' STAT answer).
  bool LogIn(const PopScript& script) {
    if (!server.Start(script)) return false;
    if (pop->Login("127.0.0.1", "u", "p", server.Port()) != kOk) return false;
    return PumpUntil([&] { return pop->Count() == 2 || !events->errors.empty(); }) &&
           pop->Count() == 2;
  }
};

}  // namespace quor::testing
