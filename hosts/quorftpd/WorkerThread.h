// A thread with a message loop of its own, for one of quorftpd's servers: the server, its
// sessions and its host events live on it. Other threads hand it work with Run, which
// waits until the work is done; the loop turns between pieces of work, so a piece may
// run the loop itself (a graceful stop does).
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace quorftpd {

class WorkerThread {
 public:
  // name shows in ps and top (at most 15 bytes).
  explicit WorkerThread(const std::string& name);
  // Ends the loop once the work handed over is done, and joins.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts work on the thread; the future is ready when it has run.
  std::future<void> Start(std::function<void()> work);
  // Runs work on the thread and waits for it.
  void Run(std::function<void()> work) { Start(std::move(work)).get(); }

 private:
  void Main(const std::string& name, std::promise<void> ready);
  void TakeWork();

  std::mutex mutex_;
  std::deque<std::packaged_task<void()>> inbox_;
  bool quit_ = false;
  int wake_ = -1;  // an eventfd the loop watches
  std::thread thread_;
};

}  // namespace quorftpd
