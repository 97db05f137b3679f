/*
 * Runs closures one after another on a thread that owns a message loop. Start queues a task and
 * writes to the eventfd, which wakes the loop to call TakeWork; the task's future then tells the
 * caller it has run. The mutex guards the queue and the quit flag, which the loop's end condition
 * reads together.
 */
#include "hosts/quorftpd/WorkerThread.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/MessageLoop.h"

namespace quorftpd {

using namespace quor;

WorkerThread::WorkerThread(const std::string& name) : wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  thread_ = std::thread(&WorkerThread::Main, this, name, std::move(ready));
  // Waits until Main has added its watch, so a constructed object has a loop listening.
  started.wait();
}

WorkerThread::~WorkerThread() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  const uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
  thread_.join();
  close(wake_);
}

std::future<void> WorkerThread::Start(std::function<void()> work) {
  std::packaged_task<void()> task(std::move(work));
  std::future<void> done = task.get_future();
  {
    std::lock_guard lock(mutex_);
    inbox_.push_back(std::move(task));
  }
  const uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
  return done;
}

void WorkerThread::Main(const std::string& name, std::promise<void> ready) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  MessageLoop& loop = MessageLoop::Current();
  const MessageLoop::WatchId watch = loop.AddWatch(wake_, kInterestRead, [this](uint32_t) { TakeWork(); });
  ready.set_value();
  loop.RunUntil(
      [this] {
        std::lock_guard lock(mutex_);
        // Quitting alone is not enough: work queued before the destructor still runs.
        return quit_ && inbox_.empty();
      },
      -1);
  loop.RemoveWatch(watch);
}

void WorkerThread::TakeWork() {
  // One read resets the counter however many writes it sums up, so the loop below must empty the
  // queue.
  uint64_t count = 0;
  (void)!read(wake_, &count, sizeof count);
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (inbox_.empty()) return;
      task = std::move(inbox_.front());
      inbox_.pop_front();
    }
    // Run without the lock, so a task may call Start or turn the loop itself.
    task();
  }
}

}  // namespace quorftpd
