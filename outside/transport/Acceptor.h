// Internal to the transport: the listening socket both listeners accept on.
//
// It owns the socket and its watch on the creating thread's MessageLoop and hands every
// accepted socket to its owner. When the process (or the system) is out of descriptors,
// accept4 fails while the connection stays queued, and a level-triggered watch would
// report it again at once for as long as the shortage lasts. Each thread keeps one spare
// descriptor for that moment, shared by its acceptors (a passive data listener lives for
// one transfer: a spare of its own cost two system calls per file): it lets it go, accepts the waiting connection and closes it
// at once (the peer sees the close instead of waiting in the queue), and takes the spare
// back. Without a spare to give, it stops watching for a short while instead. Open
// connections are not touched either way, and accepting resumes by itself as descriptors
// come free.
//
// Threading and lifetime: used on one thread. The owner may stop or destroy the acceptor
// from inside its own accept callback.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "outside/OutsideExport.h"
#include "platform/MessageLoop.h"

namespace quor::transport {

class QUOR_OUTSIDE_API Acceptor {
 public:
  // fd is the accepted socket, owned by the callee from now on; peer its remote address.
  using OnAccepted = std::function<void(int fd, const sockaddr_storage& peer)>;

  // acceptFlags go to accept4 (SOCK_NONBLOCK, SOCK_CLOEXEC).
  Acceptor(int acceptFlags, OnAccepted onAccepted);
  ~Acceptor();
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // Returns 0 or an error number (ErrorConstants).
  int32_t Open(int32_t port, const std::string& address, int32_t backlog, bool sharePort);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  std::string LocalAddress() const;
  int32_t LocalPort() const;

  // How long accepting pauses when no spare descriptor can be had; tests shorten it.
  static constexpr uint32_t kPauseMs = 250;

 private:
  void OnReadable();
  // Out of descriptors: closes one waiting connection at once. False when none waits or
  // accepting has been paused.
  bool Shed();
  void PauseAccepting();
  void ResumeAccepting();
  static int OpenSpare();
  // The spare of this thread (-1: none yet, or none to be had).
  static int& ThreadSpare();

  int acceptFlags_;
  OnAccepted onAccepted_;
  int fd_ = -1;
  sockaddr_storage local_{};  // the bound address, read once at Open
  MessageLoop::WatchId watch_ = 0;
  MessageLoop::TimerId pauseTimer_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quor::transport
