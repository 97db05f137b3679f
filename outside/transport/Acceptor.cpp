#include "outside/transport/Acceptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "outside/transport/SocketSupport.h"

namespace quor::transport {
namespace {

// Accepts per readiness report, so that a connection storm cannot hold the loop.
constexpr int kAcceptsPerEvent = 16;

bool OutOfDescriptors(int err) {
  return err == EMFILE || err == ENFILE;
}

}  // namespace

Acceptor::Acceptor(int acceptFlags, OnAccepted onAccepted)
    : acceptFlags_(acceptFlags), onAccepted_(std::move(onAccepted)) {}

Acceptor::~Acceptor() {
  *alive_ = false;
  Close();
}

int32_t Acceptor::Open(int32_t port, const std::string& address, int32_t backlog,
                       bool sharePort) {
  int fd = -1;
  if (int32_t number = OpenListeningSocket(port, address, backlog, sharePort, &fd)) {
    return number;
  }
  fd_ = fd;
  if (!LocalEndpoint(fd_, &local_)) local_ = {};
  // Taken while descriptors are still to be had; without one we fall back to pausing.
  if (ThreadSpare() < 0) ThreadSpare() = OpenSpare();
  watch_ = MessageLoop::Current().AddWatch(fd_, kInterestRead, [this](uint32_t) { OnReadable(); });
  return 0;
}

void Acceptor::Close() {
  MessageLoop& loop = MessageLoop::Current();
  if (pauseTimer_) loop.StopTimer(pauseTimer_);
  pauseTimer_ = 0;
  if (watch_) loop.RemoveWatch(watch_);
  watch_ = 0;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string Acceptor::LocalAddress() const { return fd_ >= 0 ? AddressText(local_) : std::string(); }

int32_t Acceptor::LocalPort() const { return fd_ >= 0 ? AddressPort(local_) : 0; }

void Acceptor::OnReadable() {
  std::shared_ptr<bool> alive = alive_;
  for (int i = 0; i < kAcceptsPerEvent && fd_ >= 0; ++i) {
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, acceptFlags_);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (OutOfDescriptors(errno) && Shed()) continue;
      return;
    }
    onAccepted_(fd, peer);
    if (!*alive) return;
  }
}

bool Acceptor::Shed() {
  int& spare = ThreadSpare();
  if (spare < 0) spare = OpenSpare();
  if (spare >= 0) {
    close(spare);
    spare = -1;
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    const int err = errno;
    if (fd >= 0) close(fd);  // there is no descriptor to serve it with
    spare = OpenSpare();
    if (fd >= 0 && spare >= 0) return true;
    // accept4 claims a descriptor before it looks at the queue: with ours back in hand
    // it tells "nothing waits" apart from "still none to be had".
    if (fd < 0 && !OutOfDescriptors(err) && spare >= 0) return false;
  }
  // Another thread took what we let go, or the system as a whole is out: wait a little.
  PauseAccepting();
  return false;
}

void Acceptor::PauseAccepting() {
  if (pauseTimer_ || !watch_) return;
  MessageLoop& loop = MessageLoop::Current();
  loop.ChangeWatch(watch_, kInterestNone);
  pauseTimer_ = loop.StartTimer(kPauseMs, [this] { ResumeAccepting(); });
}

void Acceptor::ResumeAccepting() {
  MessageLoop& loop = MessageLoop::Current();
  if (pauseTimer_) loop.StopTimer(pauseTimer_);
  pauseTimer_ = 0;
  if (watch_) loop.ChangeWatch(watch_, kInterestRead);
}

int Acceptor::OpenSpare() {
  return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

int& Acceptor::ThreadSpare() {
  struct Spare {
    int fd = -1;
    ~Spare() {
      if (fd >= 0) close(fd);
    }
  };
  thread_local Spare spare;
  return spare.fd;
}

}  // namespace quor::transport
