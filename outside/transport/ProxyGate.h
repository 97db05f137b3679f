// A listener's gate for connections that come through a load balancer speaking the PROXY
// protocol (ProxyHeader.h): only sources in the trusted ranges may speak for others, so a
// connection from anywhere else is closed at once; a trusted one is held until its header
// has arrived whole (at most kHeaderWaitMs), then handed on with the client address it
// names. The header's bytes are read exactly, never one byte more: what follows (a TLS
// ClientHello, say) is the connection's own. A header that is malformed or late closes the
// connection. Runs on the creating thread's MessageLoop.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "outside/transport/AddressRange.h"
#include "platform/MessageLoop.h"

namespace quor::transport {

class ProxyGate {
 public:
  // address empty: the header named no client (a health check): the socket's own peer.
  using Pass = std::function<void(int fd, const std::string& address, int32_t port)>;
  static constexpr int kHeaderWaitMs = 10000;

  explicit ProxyGate(Pass pass) : pass_(std::move(pass)) {}
  ~ProxyGate();
  ProxyGate(const ProxyGate&) = delete;
  ProxyGate& operator=(const ProxyGate&) = delete;

  // False (nothing changed) when an entry is no ADDRESS[/PREFIX].
  bool SetTrusted(const std::vector<std::string>& ranges);
  void Take(int fd, const sockaddr_storage& peer);

 private:
  struct Waiting {
    MessageLoop::WatchId watch = 0;
    MessageLoop::TimerId timer = 0;
    std::string bytes;
  };
  void Read(int fd);
  void Drop(int fd);
  // How many bytes the header still needs at least, from what has come (never past it).
  static size_t Wanted(const std::string& bytes);

  Pass pass_;
  std::vector<AddressRange> trusted_;
  std::map<int, Waiting> waiting_;
};

}  // namespace quor::transport
