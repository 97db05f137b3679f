/*
 * Moves bytes between memory or a file and a socket, folding each system call's return value and
 * errno into one IoResult. Errors go through Stopped, which separates a full or empty socket from
 * a real failure. Only the sendfile path needs SigpipeGuard, whose scope must enclose the call.
 */
#include "outside/transport/SocketIo.h"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>

namespace quor::transport {
namespace {

IoResult Stopped(int err, size_t bytes) {
  if (err == EAGAIN || err == EWOULDBLOCK) {
    return {IoResult::Outcome::kWouldBlock, bytes, 0};
  }
  return {IoResult::Outcome::kFailed, bytes, err};
}

// SIGPIPE blocked for this thread while alive; one raised meanwhile is taken back, unless
// one was pending before (that one is the host's).
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    // Asked only after blocking: an unblocked SIGPIPE would be delivered at once and not show up
    // as pending.
    pendingBefore_ = Pending();
  }
  ~SigpipeGuard() {
    const int saved = errno;
    if (!pendingBefore_ && Pending()) {
      // A zero timeout takes the pending signal without waiting. This has to precede restoring the
      // mask, which would deliver the signal.
      timespec now{};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = saved;
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  static bool Pending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
  }
  sigset_t pipe_{};
  sigset_t previous_{};
  bool pendingBefore_ = false;
};

}  // namespace

IoResult ReceiveSome(int fd, uint8_t* buffer, size_t size) {
  for (;;) {
    const ssize_t n = recv(fd, buffer, size, 0);
    if (n > 0) return {IoResult::Outcome::kMoved, static_cast<size_t>(n), 0};
    if (n == 0) return {IoResult::Outcome::kEnded, 0, 0};
    if (errno != EINTR) return Stopped(errno, 0);
  }
}

IoResult SendAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A send that returns 0 counts as a full socket. If 6 of 10 bytes went out before EAGAIN,
      // the result is kWouldBlock with bytes 6, and the caller goes on from data + 6.
      return Stopped(n < 0 ? errno : EAGAIN, done);
    }
  }
  return {IoResult::Outcome::kMoved, done, 0};
}

IoResult SendFileSome(int fd, int fileFd, off_t* offset, size_t count) {
  ssize_t n;
  int err;
  {
    SigpipeGuard guard;
    do {
      n = sendfile(fd, fileFd, offset, count);
    } while (n < 0 && errno == EINTR);
    // Copied before the guard's destructor makes further system calls.
    err = errno;
  }
  if (n >= 0) return {IoResult::Outcome::kMoved, static_cast<size_t>(n), 0};
  return Stopped(err, 0);
}

void DiscardInput(int fd, size_t limit) {
  uint8_t sink[4096];
  for (size_t taken = 0; taken < limit;) {
    const IoResult r = ReceiveSome(fd, sink, sizeof(sink));
    if (!r.Moved()) return;
    taken += r.bytes;
  }
}

}  // namespace quor::transport
