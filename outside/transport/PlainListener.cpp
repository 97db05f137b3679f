#include "outside/transport/PlainListener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/ErrorConstants.h"
#include "outside/transport/SocketSupport.h"
#include "outside/transport/TransportConstants.h"

namespace quor {
namespace {
constexpr int kAcceptsPerEvent = 16;
}

PlainListener::~PlainListener() {
  Stop();
  if (accepted_ >= 0) close(accepted_);
}

HResult PlainListener::Listen(int32_t port, const std::string& address, int32_t backlog) {
  if (fd_ >= 0) return transport::Fail(ptConnected, kPlainListenerProgId);
  int fd = -1;
  if (int32_t number = transport::OpenListeningSocket(port, address, backlog, false, &fd)) {
    return transport::Fail(number, kPlainListenerProgId);
  }
  fd_ = fd;
  watch_ = MessageLoop::Current().AddWatch(fd_, kInterestRead, [this](uint32_t) { OnReadable(); });
  return kOk;
}

void PlainListener::Stop() {
  if (watch_) MessageLoop::Current().RemoveWatch(watch_);
  watch_ = 0;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string PlainListener::LocalAddress() const {
  sockaddr_storage local{};
  return transport::LocalEndpoint(fd_, &local) ? transport::AddressText(local) : std::string();
}

int32_t PlainListener::LocalPort() const {
  sockaddr_storage local{};
  return transport::LocalEndpoint(fd_, &local) ? transport::AddressPort(local) : 0;
}

int PlainListener::AcceptedSocket() {
  int fd = accepted_;
  accepted_ = -1;
  return fd;
}

void PlainListener::OnReadable() {
  Ref<PlainListener> hold(this);
  for (int i = 0; i < kAcceptsPerEvent && fd_ >= 0; ++i) {
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    accepted_ = fd;
    acceptedRemote_ = transport::AddressText(peer);
    if (onRequest_) onRequest_(*this);
    // Not taken: nobody wants this connection.
    if (accepted_ >= 0) close(accepted_);
    accepted_ = -1;
  }
}

const MemberTable* PlainListener::Members() const {
  using B = MemberTableBuilder<PlainListener>;
  static const MemberTable table =
      B().Method(1, "Listen",
                 [](PlainListener& l, std::span<Variant> args, Variant*) -> HResult {
                   int32_t port = 0, backlog = 1;
                   std::string address;
                   if (HResult hr = ArgInt32(args, 0, 0, &port); Failed(hr)) return hr;
                   if (HResult hr = ArgText(args, 1, "", &address); Failed(hr)) return hr;
                   if (HResult hr = ArgInt32(args, 2, 1, &backlog); Failed(hr)) return hr;
                   return l.Listen(port, address, backlog);
                 })
          .Method(2, "Stop",
                  [](PlainListener& l, std::span<Variant>, Variant*) -> HResult {
                    l.Stop();
                    return kOk;
                  })
          .Get(3, "LocalAddress", [](PlainListener& l) -> Variant { return l.LocalAddress(); })
          .Get(4, "LocalPort", [](PlainListener& l) -> Variant { return l.LocalPort(); })
          .Get(5, "Socket", [](PlainListener& l) -> Variant { return l.AcceptedSocket(); })
          .Get(6, "RemoteAddress",
               [](PlainListener& l) -> Variant { return l.AcceptedRemoteAddress(); })
          .Build();
  return &table;
}

}  // namespace quor
