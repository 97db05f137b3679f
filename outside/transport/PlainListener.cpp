/*
 * Listens on a TCP port and offers each accepted connection to one handler, which has to take it
 * during the call. The acceptor calls OnAccepted, which parks the descriptor in accepted_, runs
 * the handler and closes whatever is still parked. AcceptedSocket empties that slot and so moves
 * ownership to its caller. The member table gives automation callers the same operations.
 */
#include "outside/transport/PlainListener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/ErrorConstants.h"
#include "outside/transport/SocketSupport.h"
#include "outside/transport/TransportConstants.h"

namespace quor {

PlainListener::PlainListener()
    : acceptor_(SOCK_CLOEXEC,
                [this](int fd, const sockaddr_storage& peer) { OnAccepted(fd, peer); }) {}

PlainListener::~PlainListener() {
  Stop();
  if (accepted_ >= 0) close(accepted_);
}

HResult PlainListener::Listen(int32_t port, const std::string& address, int32_t backlog) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  // The check comes before Open, so a refused second Listen leaves the running one as it was; Stop
  // has to come first.
  if (acceptor_.IsOpen()) return transport::Fail(ptConnected, kPlainListenerProgId);
  // Open gives an error number, 0 for success. The last argument is the port sharing that
  // SecureListener can switch on; here it stays off.
  if (int32_t number = acceptor_.Open(port, address, backlog, false)) {
    return transport::Fail(number, kPlainListenerProgId);
  }
  return kOk;
}

void PlainListener::Stop() {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  acceptor_.Close();
}

std::string PlainListener::LocalAddress() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return acceptor_.LocalAddress();
}

int32_t PlainListener::LocalPort() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return acceptor_.LocalPort();
}

int PlainListener::AcceptedSocket() {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  int fd = accepted_;
  // With the slot cleared, a second call gets -1, and neither OnAccepted nor the destructor closes
  // a socket the caller now owns.
  accepted_ = -1;
  return fd;
}

void PlainListener::OnAccepted(int fd, const sockaddr_storage& peer) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  // The handler may let go of the last outside reference; without this one the lines after the
  // call would touch a destroyed object.
  Ref<PlainListener> hold(this);
  accepted_ = fd;
  acceptedRemote_ = transport::AddressText(peer);
  if (onRequest_) onRequest_(*this);
  // Not taken: nobody wants this connection.
  if (accepted_ >= 0) close(accepted_);
  accepted_ = -1;
}

const MemberTable* PlainListener::Members() const {
  using B = MemberTableBuilder<PlainListener>;
  // Built on the first call and shared by all listeners, so the lambdas get their listener as an
  // argument and capture nothing. Reading Socket takes the descriptor, so a second read gives -1.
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
