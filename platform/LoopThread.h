// Which thread an object belongs to, for checks in debug builds.
//
// Transport objects are driven by the message loop of the thread that created them and
// are not locked; a call from any other thread races that loop. An object keeps a
// LoopThread member (it records the creating thread) and names it in
// QUOR_ASSERT_ON_LOOP_THREAD at each public entry. The check costs nothing with NDEBUG.
#pragma once

#include <cassert>
#include <thread>

namespace quor {

class LoopThread {
 public:
  bool IsCurrent() const { return std::this_thread::get_id() == id_; }

 private:
  std::thread::id id_ = std::this_thread::get_id();
};

}  // namespace quor

#ifdef NDEBUG
#define QUOR_ASSERT_ON_LOOP_THREAD(loopThread) static_cast<void>(0)
#else
#define QUOR_ASSERT_ON_LOOP_THREAD(loopThread) \
  assert((loopThread).IsCurrent() && "called from a thread other than the object's loop thread")
#endif
