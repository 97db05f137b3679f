/*
 * Runs MessageLoop on the test's own thread with posted functions, timers and watched sockets.
 * Handlers are called only while RunOnce, RunUntil or Run is on the stack, so the tests share
 * plain counters with them without locks. The time given to RunUntil bounds the wait, which keeps
 * a message that never comes from hanging the test.
 */
#include "platform/MessageLoop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quor {
namespace {

// Write sends into fd[1], which makes fd[0], the watched end, readable. The constructor uses
// EXPECT because the ASSERT macros return from the function and cannot be used in a constructor.
struct SocketPair {
  int fd[2];
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
  ~SocketPair() {
    close(fd[0]);
    close(fd[1]);
  }
  void Write(const char* s) { ASSERT_GT(write(fd[1], s, strlen(s)), 0); }
};

TEST(MessageLoop, PostedMessagesRunInOrderAfterThePoster) {
  MessageLoop loop;
  std::string order;
  loop.Post([&] {
    order += "a";
    loop.Post([&] { order += "c"; });
    order += "b";  // the nested post must not have run inside the poster
  });
  // Queued before the loop runs, so it stands ahead of the nested post: "ab" from the first
  // function, then "x", then "c".
  loop.Post([&] { order += "x"; });
  loop.RunUntil([&] { return order.size() == 4; }, 1000);
  EXPECT_EQ(order, "abxc");
}

TEST(MessageLoop, TimerAndWatchReadyTogetherAreBothDelivered) {
  MessageLoop loop;
  SocketPair sp;
  int timerCalls = 0, watchCalls = 0;
  MessageLoop::TimerId t = loop.StartTimer(1, [&] { ++timerCalls; });
  loop.AddWatch(sp.fd[0], kInterestRead, [&](uint32_t) {
    char buf[8];
    (void)read(sp.fd[0], buf, sizeof buf);
    ++watchCalls;
  });
  sp.Write("x");
  usleep(5000);  // both are ready before the round starts
  EXPECT_TRUE(loop.RunOnce(0));
  EXPECT_EQ(watchCalls, 1);
  // The timer has a period of 1 ms and 5 ms have passed, so more than one call is allowed, but a
  // ready socket must not keep it from being called.
  EXPECT_GE(timerCalls, 1);
  loop.StopTimer(t);
  EXPECT_FALSE(loop.TimerRunning(t));
}

TEST(MessageLoop, TimerPeriodRestartAndStop) {
  MessageLoop loop;
  int calls = 0;
  MessageLoop::TimerId t = loop.StartTimer(5, [&] { ++calls; });
  loop.RunUntil([&] { return calls >= 3; }, 2000);
  EXPECT_GE(calls, 3);
  // The new period of 10 seconds replaces the 5 ms one, so no call can fall into the 30 ms that
  // follow.
  loop.RestartTimer(t, 10000);
  int before = calls;
  // A condition that is never true simply runs the loop for the whole time given.
  loop.RunUntil([] { return false; }, 30);
  EXPECT_EQ(calls, before);
  loop.StopTimer(t);
  loop.RestartTimer(t, 1);  // no effect on a stopped timer
  loop.RunUntil([] { return false; }, 20);
  EXPECT_EQ(calls, before);
}

TEST(MessageLoop, NestedRunUntilDeliversOtherWatchesAndPosts) {
  MessageLoop loop;
  SocketPair a, b;
  std::vector<std::string> seen;
  bool nestedDone = false;
  loop.AddWatch(b.fd[0], kInterestRead, [&](uint32_t) {
    char buf[8];
    (void)read(b.fd[0], buf, sizeof buf);
    seen.push_back("b");
  });
  // This handler adds "a-start" and waits inside the loop until "b" and "posted" bring the list to
  // three. Only then does it add "a-end", which is why that entry must be last.
  loop.AddWatch(a.fd[0], kInterestRead, [&](uint32_t) {
    char buf[8];
    (void)read(a.fd[0], buf, sizeof buf);
    seen.push_back("a-start");
    loop.Post([&] { seen.push_back("posted"); });
    b.Write("y");
    // As a blocking call does: wait inside the handler while the loop keeps delivering.
    nestedDone = loop.RunUntil(
        [&] { return seen.size() >= 3; }, 1000);
    seen.push_back("a-end");
  });
  a.Write("x");
  loop.RunUntil([&] { return seen.size() >= 4; }, 2000);
  EXPECT_TRUE(nestedDone);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "a-start");
  EXPECT_EQ(seen[3], "a-end");
  // The order of "b" and "posted" is left open, only their presence between the two outer entries
  // counts.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "b"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "posted"), seen.end());
}

TEST(MessageLoop, WatchRemovedByAnotherHandlerIsNotDelivered) {
  MessageLoop loop;
  SocketPair a, b;
  int aCalls = 0, bCalls = 0;
  // Declared ahead of both handlers, which capture them by reference: the first handler is made
  // before wb has its value.
  MessageLoop::WatchId wa = 0, wb = 0;
  // Whichever runs first removes the other; the other must not run in the same round.
  wa = loop.AddWatch(a.fd[0], kInterestRead, [&](uint32_t) {
    ++aCalls;
    loop.RemoveWatch(wb);
    loop.RemoveWatch(wa);
  });
  wb = loop.AddWatch(b.fd[0], kInterestRead, [&](uint32_t) {
    ++bCalls;
    loop.RemoveWatch(wa);
    loop.RemoveWatch(wb);
  });
  a.Write("x");
  b.Write("y");
  usleep(2000);
  loop.RunOnce(100);
  // A second round would reveal an event that was only put off. The sum must be 1, whichever
  // handler ran first.
  loop.RunOnce(20);
  EXPECT_EQ(aCalls + bCalls, 1);
}

TEST(MessageLoop, WatchInterestCanChange) {
  MessageLoop loop;
  SocketPair sp;
  int writable = 0;
  // An idle socket can be written at once, so silence in the first round shows that the interest
  // holds the event back, not the socket.
  MessageLoop::WatchId w = loop.AddWatch(sp.fd[0], kInterestNone, [&](uint32_t ev) {
    if (ev & kInterestWrite) ++writable;
  });
  loop.RunOnce(10);
  EXPECT_EQ(writable, 0);
  loop.ChangeWatch(w, kInterestWrite);
  loop.RunOnce(100);
  EXPECT_EQ(writable, 1);
  loop.RemoveWatch(w);
}

TEST(MessageLoop, QuitEndsRun) {
  MessageLoop loop;
  // Quit is called from inside Run. If it had no effect, Run would not return, so reaching the end
  // is the whole check.
  loop.Post([&] { loop.Quit(); });
  loop.Run();
  SUCCEED();
}

}  // namespace
}  // namespace quor
