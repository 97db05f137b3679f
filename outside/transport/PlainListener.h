// A plain TCP listener (the FTP server's passive data port): it reports each connection
// request and hands over the accepted socket; nothing is read or written here. Out of
// descriptors, waiting connections are accepted and closed at once (see Acceptor.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "outside/OutsideExport.h"
#include "outside/transport/Acceptor.h"
#include "platform/Dispatch.h"
#include "platform/LoopThread.h"
#include "platform/MessageLoop.h"

namespace quor {

class QUOR_OUTSIDE_API PlainListener : public DispatchObject {
 public:
  PlainListener();
  ~PlainListener() override;

  // Notification 1, a connection request: the handler calls AcceptedSocket to take the
  // socket (else it is closed when the handler returns).
  void SetOnConnectionRequest(std::function<void(PlainListener&)> handler) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    onRequest_ = std::move(handler);
  }

  // port 0 lets the system choose; address empty: every IPv4 address; an IPv6 address:
  // IPv6 only ("::": every IPv6 address); "any": both families.
  HResult Listen(int32_t port, const std::string& address = "", int32_t backlog = 1);
  void Stop();
  bool Listening() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return acceptor_.IsOpen();
  }
  std::string LocalAddress() const;
  int32_t LocalPort() const;
  // The socket of the connection just accepted (ownership passes to the caller), -1 if none.
  int AcceptedSocket();
  // The peer of the connection just accepted: dotted, or IPv6 text (an IPv4 peer of a
  // socket that takes both families is given dotted).
  std::string AcceptedRemoteAddress() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return acceptedRemote_;
  }

 protected:
  const MemberTable* Members() const override;

 private:
  void OnAccepted(int fd, const sockaddr_storage& peer);

  std::function<void(PlainListener&)> onRequest_;
  transport::Acceptor acceptor_;
  int accepted_ = -1;
  std::string acceptedRemote_;
  LoopThread loopThread_;
};

}  // namespace quor
