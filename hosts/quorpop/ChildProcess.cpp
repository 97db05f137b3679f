/*
 * Starts a program with posix_spawnp and gathers its output and its end within one deadline.
 * RunChild makes the pipe, lets Spawn set up the child's descriptors, process group and signals,
 * then loops over poll until the child has been reaped or must be killed. After the loop it reaps
 * a killed child, drains the pipe and closes its descriptors. ChildResult carries the flags from
 * which Outcome words the reason.
 */
#include "hosts/quorpop/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace quorpop {
namespace {

// The monotonic clock keeps the deadline right when someone sets the system time.
int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The -1 makes a second call harmless; closing the same number twice could hit a descriptor opened
// in between.
void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool Spawn(const ChildRun& run, int outputFd, pid_t* pid, std::string* error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  if (run.stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, run.stdinFd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // The copy made by dup2 survives the exec, while the pipe's own two ends carry O_CLOEXEC and
  // vanish in the child.
  if (outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  // Group 0 means a new group numbered like the child's pid; RunChild's kill(-pid) depends on it.
  posix_spawnattr_setpgroup(&attributes, 0);
  // The parent may ignore SIGPIPE; the child starts with the defaults.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  // The pointers reach into run.words, which must stay unchanged until the spawn returns. The cast
  // only suits the signature, as posix_spawnp does not alter the strings.
  for (const std::string& word : run.words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // The error number is the return value here, not errno.
  const int failure = posix_spawnp(pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) *error = "cannot run " + run.words[0] + ": " + std::strerror(failure);
  return failure == 0;
}

}  // namespace

std::string ChildResult::Outcome(int timeoutMs) const {
  // The order matters: after a kill by RunChild, signal and exitStatus keep their defaults, so the
  // flags have to be looked at first.
  if (!started) return error;
  if (timedOut) return "did not finish within " + std::to_string(timeoutMs / 1000) + " s (killed)";
  if (outputTooLong) return "wrote more output than expected (killed)";
  if (signal != 0) return std::string("was killed by signal ") + std::to_string(signal);
  return "exited with status " + std::to_string(exitStatus);
}

ChildResult RunChild(const ChildRun& run) {
  ChildResult result;
  if (run.words.empty()) {
    result.error = "no program named";
    return result;
  }
  int pipeFds[2] = {-1, -1};
  if (run.captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  pid_t pid = -1;
  if (!Spawn(run, pipeFds[1], &pid, &result.error)) {
    CloseIfOpen(pipeFds[0]);
    CloseIfOpen(pipeFds[1]);
    return result;
  }
  result.started = true;
  // The parent must drop its write end, or the read end would never report end of file.
  CloseIfOpen(pipeFds[1]);
  // A grandchild may hold the pipe open after the child has gone: reads never wait.
  if (pipeFds[0] >= 0) fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  // The child's end of life as a descriptor: one poll waits for it and for its output.
  int exitFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const int64_t deadline = NowMs() + run.timeoutMs;
  bool exited = false;
  while (!exited) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    // poll skips an entry with a negative descriptor and leaves its revents 0, so a missing pidfd
    // or pipe needs no separate case.
    pollfd fds[2] = {{exitFd, POLLIN, 0}, {pipeFds[0], POLLIN, 0}};
    // Without a pidfd (an old kernel) the wait falls back to short polls.
    const int ready = poll(fds, 2, exitFd >= 0 ? static_cast<int>(left) : std::min<int64_t>(left, 20));
    if (ready < 0 && errno != EINTR) break;
    if (pipeFds[0] >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      char buffer[4096];
      const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n > 0) result.output.append(buffer, static_cast<size_t>(n));
      // At end of file the pipe would report POLLHUP on every round and the loop would spin;
      // closing it sets the descriptor to -1, which poll skips.
      if (n <= 0) CloseIfOpen(pipeFds[0]);
      if (result.output.size() > run.maxOutput) {
        result.outputTooLong = true;
        break;
      }
    }
    int status = 0;
    // WNOHANG matters without a pidfd, where each round asks whether the child has ended and must
    // not block.
    if ((exitFd < 0 || (fds[0].revents & POLLIN)) && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
  }
  if (!exited) {
    // The negative pid reaches the whole group, helpers of the child included. The waitpid that
    // follows then reaps the child so that no zombie stays.
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  // What the child wrote before it exited is still in the pipe.
  while (pipeFds[0] >= 0 && result.output.size() <= run.maxOutput) {
    char buffer[4096];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    // Besides end of file, this is the way out when the pipe is empty but a grandchild still holds
    // it: the non-blocking read returns -1.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  if (result.output.size() > run.maxOutput) result.outputTooLong = true;
  CloseIfOpen(pipeFds[0]);
  CloseIfOpen(exitFd);
  return result;
}

}  // namespace quorpop
