// The per-thread message loop: file-descriptor watches, timers and posted messages on epoll.
//
// Each thread has at most one loop (MessageLoop::Current creates it on first use); every
// object of the components runs its callbacks on the loop of the thread that created it,
// so nothing here locks. The loop is re-entrant: a handler may call RunOnce or RunUntil
// (a blocking call with a positive Timeout does) and every other pending watch, timer and
// posted message is delivered inside that call, as a nested message loop would. Handlers
// may add, change or remove any watch, timer or post while being dispatched, their own
// included; a removed watch or stopped timer is never called again, even later in the
// same round. Posted messages run in FIFO order, always after the poster has returned.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

#include "platform/PlatformExport.h"

namespace quor {

enum Interest : uint32_t { kInterestNone = 0, kInterestRead = 1, kInterestWrite = 2 };

// Milliseconds of CLOCK_MONOTONIC plus a fixed day: the tick count of the components. The
// day keeps "some minutes ago" representable on a machine that booted a moment ago (idle
// references, timers set back), where the bare clock would clamp them to the boot.
QUOR_PLATFORM_API uint64_t TickCount();

class QUOR_PLATFORM_API MessageLoop {
 public:
  using WatchId = uint64_t;
  using TimerId = uint64_t;
  // events: kInterestRead and/or kInterestWrite as reported; errors and hang-ups are
  // reported as both, so that the handler's next read or write sees them.
  using WatchHandler = std::function<void(uint32_t events)>;

  static MessageLoop& Current();

  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // The loop does not own fd; remove the watch before closing it.
  WatchId AddWatch(int fd, uint32_t interest, WatchHandler handler);
  void ChangeWatch(WatchId id, uint32_t interest);
  void RemoveWatch(WatchId id);

  // A periodic timer; the first call comes one period after the start.
  TimerId StartTimer(uint32_t periodMs, std::function<void()> handler);
  // Starts the period again (with a new length); no effect on a stopped timer.
  void RestartTimer(TimerId id, uint32_t periodMs);
  void StopTimer(TimerId id);
  bool TimerRunning(TimerId id) const;

  void Post(std::function<void()> message);

  // Waits up to timeoutMs (0: not at all, negative: without limit) for something to
  // happen and dispatches one round of it. Returns true when anything was dispatched.
  bool RunOnce(int timeoutMs);
  // Dispatches until done() is true (checked before every round) or the timeout passes
  // (negative: no limit). Returns done()'s final value.
  bool RunUntil(const std::function<bool()>& done, int timeoutMs);
  // Runs until Quit.
  void Run();
  void Quit() { quit_ = true; }

  // For a host that waits in a loop of its own (a scripting language's event loop): the
  // epoll descriptor, readable whenever a watch has something to report, and how long it
  // may wait before RunOnce(0) is due anyway (0: now, for posted messages; negative: no
  // timer runs).
  int Descriptor() const { return epoll_; }
  int NextWaitMs() const;

 private:
  struct Watch;
  struct Timer;

  int NextTimerWait(uint64_t now) const;
  bool DispatchTimers();
  bool DispatchPosted();

  int epoll_ = -1;
  uint64_t nextId_ = 1;
  std::unordered_map<WatchId, std::shared_ptr<Watch>> watches_;
  std::unordered_map<TimerId, std::shared_ptr<Timer>> timers_;
  std::deque<std::function<void()>> posted_;
  bool quit_ = false;
};

}  // namespace quor
