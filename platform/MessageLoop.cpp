/*
 * Runs a thread's event loop on epoll. Each round of RunOnce waits for descriptors, calls the
 * ready watch handlers, then the due timers, then the posted messages; Run and RunUntil repeat
 * such rounds. Handlers may add or remove watches and timers while a round is under way, so
 * dispatch holds shared references and checks the removed and stopped flags.
 */
#include "platform/MessageLoop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

namespace quor {

uint64_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The monotonic clock keeps timers unaffected by changes to the wall clock. With the added day,
  // 5.25 s on the clock gives 86,405,250.
  constexpr uint64_t kOneDayMs = 24ull * 60 * 60 * 1000;
  return kOneDayMs + static_cast<uint64_t>(ts.tv_sec) * 1000u +
         static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

struct MessageLoop::Watch {
  int fd;
  uint32_t interest;
  WatchHandler handler;
  bool removed = false;
};

struct MessageLoop::Timer {
  uint32_t period;
  uint64_t due;
  std::function<void()> handler;
  bool stopped = false;
};

namespace {

uint32_t ToEpoll(uint32_t interest) {
  uint32_t e = 0;
  if (interest & kInterestRead) e |= EPOLLIN | EPOLLRDHUP;
  if (interest & kInterestWrite) e |= EPOLLOUT;
  return e;
}

uint32_t FromEpoll(uint32_t events) {
  uint32_t out = 0;
  if (events & (EPOLLIN | EPOLLRDHUP)) out |= kInterestRead;
  if (events & EPOLLOUT) out |= kInterestWrite;
  // An error or hang-up is reported as both, so whichever operation the handler tries next
  // sees it.
  if (events & (EPOLLERR | EPOLLHUP)) out |= kInterestRead | kInterestWrite;
  return out;
}

}  // namespace

MessageLoop& MessageLoop::Current() {
  thread_local MessageLoop loop;
  return loop;
}

MessageLoop::MessageLoop() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

MessageLoop::~MessageLoop() {
  if (epoll_ >= 0) close(epoll_);
}

// The event carries the id, not a pointer, so an event for a watch already removed simply finds
// nothing in the map. Returns 0 when epoll refuses the descriptor, for instance because it is
// already registered.
MessageLoop::WatchId MessageLoop::AddWatch(int fd, uint32_t interest, WatchHandler handler) {
  WatchId id = nextId_++;
  auto w = std::make_shared<Watch>(Watch{fd, interest, std::move(handler)});
  epoll_event ev{};
  ev.events = ToEpoll(interest);
  ev.data.u64 = id;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
  watches_.emplace(id, std::move(w));
  return id;
}

// RunOnce masks events with the stored interest, so a change also applies to events already
// fetched in the current round.
void MessageLoop::ChangeWatch(WatchId id, uint32_t interest) {
  auto it = watches_.find(id);
  if (it == watches_.end() || it->second->interest == interest) return;
  it->second->interest = interest;
  epoll_event ev{};
  ev.events = ToEpoll(interest);
  ev.data.u64 = id;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, it->second->fd, &ev);
}

// Call this before closing the descriptor: the number may be reused, and the delete would then hit
// another registration.
void MessageLoop::RemoveWatch(WatchId id) {
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  it->second->removed = true;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second->fd, nullptr);
  watches_.erase(it);
}

// The timer first fires after periodMs and then repeats until StopTimer.
MessageLoop::TimerId MessageLoop::StartTimer(uint32_t periodMs, std::function<void()> handler) {
  TimerId id = nextId_++;
  timers_.emplace(id, std::make_shared<Timer>(Timer{periodMs, TickCount() + periodMs,
                                                    std::move(handler)}));
  return id;
}

void MessageLoop::RestartTimer(TimerId id, uint32_t periodMs) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->period = periodMs;
  it->second->due = TickCount() + periodMs;
}

void MessageLoop::StopTimer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stopped = true;
  timers_.erase(it);
}

bool MessageLoop::TimerRunning(TimerId id) const { return timers_.count(id) != 0; }

void MessageLoop::Post(std::function<void()> message) { posted_.push_back(std::move(message)); }

// Gives -1 without timers, which epoll_wait takes as no limit, and 0 when one is overdue. The
// signed subtraction keeps an overdue timer from wrapping to a huge wait.
int MessageLoop::NextTimerWait(uint64_t now) const {
  int wait = -1;
  for (const auto& [id, t] : timers_) {
    int64_t left = static_cast<int64_t>(t->due) - static_cast<int64_t>(now);
    int w = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT_MAX));
    if (wait < 0 || w < wait) wait = w;
  }
  return wait;
}

bool MessageLoop::DispatchTimers() {
  uint64_t now = TickCount();
  // Handlers may start or stop timers, which changes timers_, so the due ones are collected first.
  std::vector<std::shared_ptr<Timer>> due;
  for (const auto& [id, t] : timers_) {
    if (t->due <= now) due.push_back(t);
  }
  // Timers due at once fire in the order they fall due.
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->due < b->due; });
  for (auto& t : due) {
    if (t->stopped) continue;
    // Set before the handler runs, so a RestartTimer inside it prevails. Counting from now drops
    // missed periods: a 100 ms timer due at 1,000 but reached at 1,350 fires once and is next due
    // at 1,450.
    t->due = now + std::max<uint32_t>(t->period, 1);
    t->handler();
  }
  return !due.empty();
}

bool MessageLoop::DispatchPosted() {
  // Only what was queued before this round: a message posted by a message runs next round,
  // so a handler that keeps posting cannot starve the watches.
  size_t n = posted_.size();
  // The queue can shrink below n if a message runs the loop itself, hence the second test.
  for (size_t i = 0; i < n && !posted_.empty(); ++i) {
    std::function<void()> m = std::move(posted_.front());
    posted_.pop_front();
    m();
  }
  return n != 0;
}

int MessageLoop::NextWaitMs() const { return posted_.empty() ? NextTimerWait(TickCount()) : 0; }

bool MessageLoop::RunOnce(int timeoutMs) {
  int wait = posted_.empty() ? timeoutMs : 0;
  int timerWait = NextTimerWait(TickCount());
  // A negative wait means no limit, so any timer shortens it: -1 with a timer 250 ms away waits
  // 250, while a timeout of 100 stays 100.
  if (timerWait >= 0 && (wait < 0 || timerWait < wait)) wait = timerWait;

  epoll_event events[64];
  int n = epoll_wait(epoll_, events, 64, wait);
  if (n < 0 && errno != EINTR) n = 0;
  bool dispatched = false;
  for (int i = 0; i < n; ++i) {
    // epoll_event is packed on x86-64: its data field may be misaligned, so it is copied
    // out rather than bound to find's reference parameter.
    const WatchId id = events[i].data.u64;
    auto it = watches_.find(id);
    if (it == watches_.end()) continue;  // removed by an earlier handler of this round
    // This reference keeps the watch and its handler alive if the handler removes its own watch.
    std::shared_ptr<Watch> w = it->second;
    const uint32_t raw = events[i].events;
    uint32_t got = FromEpoll(raw);
    // epoll reports errors and hang-ups whatever the interest, so they skip the mask and reach
    // even a watch with no interest set.
    if (!(raw & (EPOLLERR | EPOLLHUP))) got &= w->interest;
    if (got == 0 || w->removed) continue;
    w->handler(got);
    dispatched = true;
  }
  dispatched |= DispatchTimers();
  dispatched |= DispatchPosted();
  return dispatched;
}

// done is tested between rounds, and once more when time runs out. A timeout of 0 returns without
// running a round; a negative one never expires.
bool MessageLoop::RunUntil(const std::function<bool()>& done, int timeoutMs) {
  const uint64_t start = TickCount();
  while (!done()) {
    int wait = -1;
    if (timeoutMs >= 0) {
      uint64_t elapsed = TickCount() - start;
      if (elapsed >= static_cast<uint64_t>(timeoutMs)) return done();
      wait = static_cast<int>(timeoutMs - elapsed);
    }
    RunOnce(wait);
  }
  return true;
}

void MessageLoop::Run() {
  quit_ = false;
  while (!quit_) RunOnce(-1);
  // Cleared again so that a quit ends only the innermost Run; an outer one on the same loop
  // carries on.
  quit_ = false;
}

}  // namespace quor
