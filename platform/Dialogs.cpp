/*
 * Shows dialog templates through a presenter library and opens addresses with the desktop's own
 * program. ShowDialog and QueryScreenResolution first make sure that an X11 or Wayland display
 * accepts a connection, and only then load the presenter, so a process without a display does not
 * load it. When either is missing, the caller gets kFalse or the default resolution. While a
 * dialog is up, the presenter calls back to keep the message loop turning.
 */
#include "platform/Dialogs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/MessageLoop.h"

extern char** environ;

namespace quor {
namespace {

constexpr int kConnectTimeoutMs = 1000;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// connect() bounded by kConnectTimeoutMs: a display on another host must not hold a control
// for the network's timeout.
bool ConnectWithin(int fd, const sockaddr* address, socklen_t length) {
  // The callers create the socket with SOCK_NONBLOCK; on a blocking one connect itself would wait
  // here and the limit below would not count.
  if (connect(fd, address, length) == 0) return true;
  if (errno != EINPROGRESS && errno != EAGAIN) return false;
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, kConnectTimeoutMs) != 1) return false;
  // Writable means only that the attempt is over; SO_ERROR tells whether it succeeded or was, say,
  // refused.
  int error = 0;
  socklen_t size = sizeof(error);
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool ConnectUnix(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t offset = abstract ? 1 : 0;
  // sun_path has 108 bytes on Linux: a file path may take 107, leaving room for its closing zero,
  // and an abstract name 106 after its leading zero.
  if (path.size() + offset >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  Descriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return false;
  // An abstract name has no terminator and is bounded by this length alone, so the count must be
  // exact: 2 for the family, 1 for the leading zero and 17 for "/tmp/.X11-unix/X0" make 20.
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  return ConnectWithin(fd.get(), reinterpret_cast<sockaddr*>(&address), length);
}

bool ConnectTcp(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  for (addrinfo* a = found; a && !connected; a = a->ai_next) {
    Descriptor fd(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    connected = fd.get() >= 0 && ConnectWithin(fd.get(), a->ai_addr, a->ai_addrlen);
  }
  freeaddrinfo(found);
  return connected;
}

// DISPLAY is "[host]:number[.screen]"; a local display listens on the abstract socket and
// the file /tmp/.X11-unix/X<number>, a remote one on TCP port 6000 + number.
bool X11DisplayConnectable(std::string_view display) {
  size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string host(display.substr(0, colon));
  std::string_view rest = display.substr(colon + 1);
  int number = 0;
  size_t digits = 0;
  // "localhost:10.0" stops at the dot with 10 and so leads to port 6010. At most six digits are
  // read, which keeps number within an int.
  while (digits < rest.size() && digits < 6 && rest[digits] >= '0' && rest[digits] <= '9') {
    number = number * 10 + (rest[digits++] - '0');
  }
  if (digits == 0) return false;
  if (host.empty() || host == "unix") {
    std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    return ConnectUnix(path, true) || ConnectUnix(path, false);
  }
  return ConnectTcp(host, 6000 + number);
}

bool WaylandDisplayConnectable(std::string_view name) {
  if (name.empty()) return false;
  // An absolute name is the socket's path itself; one like "wayland-0" is looked for in
  // XDG_RUNTIME_DIR and cannot be found without it.
  if (name[0] == '/') return ConnectUnix(std::string(name), false);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  return ConnectUnix(std::string(runtime) + "/" + std::string(name), false);
}

std::string PresenterPath() {
  if (const char* path = std::getenv(kPresenterEnvironment); path && *path) return path;
  // Beside the library that holds this code (installed: lib/), else by the loader's search.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ShowDialog), &info) != 0 && info.dli_fname) {
    std::string self = info.dli_fname;
    size_t slash = self.rfind('/');
    if (slash != std::string::npos) {
      std::string beside = self.substr(0, slash + 1) + kPresenterLibraryName;
      // Checked first because dlopen with a full path searches nowhere else; the bare name
      // returned below lets the loader search.
      if (access(beside.c_str(), R_OK) == 0) return beside;
    }
  }
  return kPresenterLibraryName;
}

struct Presenter {
  PresentDialogFunction present = nullptr;
  ScreenResolutionFunction resolution = nullptr;
};

// Loaded on first need and kept: FLTK and the X libraries do not survive being unloaded
// while their atexit handlers are registered.
const Presenter* LoadPresenter() {
  static Presenter presenter;
  static bool tried = false;
  if (!tried) {
    // Set before the attempt, so a failure is remembered too and later dialogs do not search
    // again.
    tried = true;
    if (void* library = dlopen(PresenterPath().c_str(), RTLD_NOW | RTLD_LOCAL)) {
      presenter.present =
          reinterpret_cast<PresentDialogFunction>(dlsym(library, kPresentDialogSymbol));
      presenter.resolution =
          reinterpret_cast<ScreenResolutionFunction>(dlsym(library, kScreenResolutionSymbol));
    } else {
      dlerror();  // the reason is dropped: a missing presenter means no dialogs, silently
    }
  }
  return presenter.present && presenter.resolution ? &presenter : nullptr;
}

std::function<void(ShownDialog&)>& Observer() {
  static std::function<void(ShownDialog&)> observer;
  return observer;
}

// Reaps a started program when it ends, through a pidfd on the loop, so that it leaves no
// zombie behind and nobody waits for it.
void ReapWhenDone(pid_t pid) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return;
  // The callback needs the id that AddWatch returns only after taking the callback, so both share
  // a holder that is filled in afterwards.
  auto watch = std::make_shared<MessageLoop::WatchId>(0);
  *watch = MessageLoop::Current().AddWatch(pidfd, kInterestRead, [pid, pidfd, watch](uint32_t) {
    waitpid(pid, nullptr, WNOHANG);
    MessageLoop::Current().RemoveWatch(*watch);
    close(pidfd);
  });
}

}  // namespace

bool DisplayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  if (x11 && *x11 && X11DisplayConnectable(x11)) return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland && WaylandDisplayConnectable(wayland);
}

ScreenResolution QueryScreenResolution() {
  ScreenResolution resolution;
  if (!DisplayAvailable()) return resolution;
  const Presenter* presenter = LoadPresenter();
  double h = 0, v = 0;
  if (presenter && presenter->resolution(&h, &v) && h > 0 && v > 0) {
    resolution.horizontal = h;
    resolution.vertical = v;
  }
  return resolution;
}

HResult ShowDialog(const DialogTemplate& dialog, const std::function<bool(int)>& onCommand,
                   int* endedWith) {
  if (!DisplayAvailable()) return kFalse;
  const Presenter* presenter = LoadPresenter();
  if (!presenter) return kFalse;
  PresenterCalls calls;
  calls.onCommand = onCommand;
  // present returns only when the dialog has ended, so other handlers of this loop can run inside
  // this call; callers must expect their state to change meanwhile.
  calls.pump = [] { MessageLoop::Current().RunOnce(0); };
  calls.shown = Observer();
  // Stays -1 if the presenter sets no id. The early returns above leave *endedWith untouched.
  int ended = -1;
  HResult hr = presenter->present(dialog, calls, &ended);
  if (endedWith) *endedWith = ended;
  return hr;
}

void SetShownDialogObserver(std::function<void(ShownDialog&)> observer) {
  Observer() = std::move(observer);
}

HResult OpenWithDesktop(const std::string& address) {
  std::string program = "xdg-open";
  // Handed over as one argument without a shell, so spaces or quotes in the address stay part of
  // it. posix_spawnp takes writable strings, hence the copies.
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // kOk means that the program was started; how it ends is not reported.
  if (rc != 0) return kFail;
  ReapWhenDone(pid);
  return kOk;
}

}  // namespace quor
