/*
 * Turns names and ports into socket addresses, opens listening sockets on them and reads addresses
 * back as text and numbers. OpenListeningSocket resolves first and then binds; both steps report
 * failure as an error number, drawn from errno or getaddrinfo codes by the two mapping functions.
 * Those mappings also steer control: the fallback from IPv6 to IPv4 depends on which errno values
 * share a number. Nothing is kept between calls, and an opened descriptor belongs to the caller.
 */
#include "outside/transport/SocketSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ErrorConstants.h"

namespace quor::transport {

int32_t ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ptOk;
    case EACCES:
    case EPERM:
      return ptNoAccess;
    case ENOPROTOOPT:
    case EOPNOTSUPP:
      return ptOptionNotSupported;
    case EADDRINUSE:
      return ptAddressInUse;
    // OpenListeningSocket relies on this pairing. A system without IPv6 may refuse the socket
    // (EAFNOSUPPORT) or only the bind (EADDRNOTAVAIL), and either must lead to its IPv4 fallback.
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
      return ptAddressNotAvailable;
    case ENETDOWN:
      return ptNetworkDown;
    case ENETUNREACH:
      return ptNetworkUnreachable;
    case ENETRESET:
      return ptNetworkReset;
    case ECONNABORTED:
      return ptConnectionAborted;
    case ECONNRESET:
    case EPIPE:  // the peer reset before we wrote: the same event seen from the sending side
      return ptConnectionReset;
    case ENOBUFS:
    case ENOMEM:
      return ptNoBufferSpace;
    case ENOTCONN:
      return ptNotConnected;
    case ETIMEDOUT:
      return ptTimeout;
    case ECONNREFUSED:
      return ptConnectionRefused;
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return ptHostUnreachable;
    default:
      return ptError;
  }
}

int32_t ErrorFromResolve(int gaiError) {
  switch (gaiError) {
    case 0:
      return ptOk;
    case EAI_AGAIN:
      return ptTryAgain;
    case EAI_FAIL:
      return ptNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return ptNoData;
    // The real reason is in errno here, so this must be called straight after getaddrinfo, before
    // another call can change it.
    case EAI_SYSTEM:
      return ErrorFromErrno(errno);
    default:
      return ptHostNotFound;
  }
}

HResult Fail(int32_t number, const char* source) {
  return ReportError(number, ErrorText(number), source);
}

int32_t Resolve(const std::string& name, int32_t port, bool passive, sockaddr_storage* out,
                socklen_t* length, int family) {
  // The 2 stands for port's place in this function's parameters; OpenListeningSocket, where port
  // comes first, translates it. Port 0 passes, and bind then lets the kernel choose one.
  if (port < 0 || port > 65535) return ptInvalidParam2;
  std::memset(out, 0, sizeof(*out));
  // The wildcard is filled in by hand, without a lookup. IPv6 has to be asked for by family; any
  // other family with an empty name falls to the IPv4 case below.
  if (name.empty() && passive && family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_any;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    *length = sizeof(sockaddr_in6);
    return ptOk;
  }
  if (name.empty() && passive) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = htons(static_cast<uint16_t>(port));
    *length = sizeof(sockaddr_in);
    return ptOk;
  }
  // Without passive there is no wildcard to stand in for an empty name, so there is nothing to
  // connect to.
  if (name.empty()) return ptAddressNotAvailable;
  addrinfo hints{};
  hints.ai_family = family == AF_INET || family == AF_INET6 ? family : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  // Handing the port over as a numeric service makes getaddrinfo write it into each address,
  // already in network order.
  std::string service = std::to_string(port);
  int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return ErrorFromResolve(rc);
  const addrinfo* pick = found;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  }
  int32_t result = ptHostNotFound;
  if (pick && pick->ai_addrlen <= sizeof(*out)) {
    std::memcpy(out, pick->ai_addr, pick->ai_addrlen);
    *length = pick->ai_addrlen;
    result = ptOk;
  }
  // Only now, because pick points into this list and its address had to be copied out first.
  freeaddrinfo(found);
  return result;
}

bool SetNonBlocking(int fd) {
  // The present flags are read first because F_SETFL replaces the whole set; setting O_NONBLOCK
  // alone would drop the others.
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string AddressText(const sockaddr_storage& address) {
  // Large enough for either family, and zeroed so that an unknown family returns "".
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof(text));
    } else {
      inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
    }
  }
  return text;
}

int32_t AddressPort(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return 0;
}

bool LocalEndpoint(int fd, sockaddr_storage* out) {
  socklen_t length = sizeof(*out);
  // Clearing first means a failed call leaves family 0, which AddressText turns into "" and
  // AddressPort into 0.
  std::memset(out, 0, sizeof(*out));
  return fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(out), &length) == 0;
}

bool PeerEndpoint(int fd, sockaddr_storage* out) {
  socklen_t length = sizeof(*out);
  std::memset(out, 0, sizeof(*out));
  return fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr*>(out), &length) == 0;
}

namespace {

// A socket of family bound to where and listening. Returns 0 or an error number.
int32_t BindAndListen(const sockaddr_storage& where, socklen_t length, int32_t backlog,
                      bool bothFamilies, bool sharePort, int* fd) {
  // Setting both flags at creation leaves no moment in which another thread's fork and exec could
  // inherit the descriptor.
  int s = socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return ErrorFromErrno(errno);
  int on = 1;
  // Always on Linux: here it only lets a listener bind beside connections that linger in
  // TIME_WAIT or are still open from an earlier listener on the port (a resumed server);
  // it never lets two listeners share a port. ReuseAddress is kept for hosts that set it.
  bool ok = setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
  // Must come before bind, which is when the kernel decides whether the port can be shared. Each
  // listener on the port needs the option.
  if (ok && sharePort) ok = setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) == 0;
  if (ok && where.ss_family == AF_INET6) {
    // Set either way: the system's default (bindv6only) must not decide whether "::"
    // also takes IPv4, or whether "any" does.
    int v6only = bothFamilies ? 0 : 1;
    ok = setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only)) == 0;
  }
  // The chain stops at the first step that fails, so errno still belongs to that step below. A
  // backlog of 0 or less asks for the system's maximum.
  ok = ok && bind(s, reinterpret_cast<const sockaddr*>(&where), length) == 0 &&
       listen(s, backlog > 0 ? backlog : SOMAXCONN) == 0;
  if (!ok) {
    // Saved first, since close may change errno.
    int err = errno;
    close(s);
    return ErrorFromErrno(err);
  }
  *fd = s;
  return ptOk;
}

}  // namespace

int32_t OpenListeningSocket(int32_t port, const std::string& address, int32_t backlog,
                            bool sharePort, int* fd) {
  *fd = -1;
  sockaddr_storage where{};
  socklen_t length = 0;
  const bool bothFamilies = address == kAnyFamilyAddress;
  if (bothFamilies) {
    // With an empty name and passive set, only the port can be at fault, and port is this
    // function's first parameter.
    if (Resolve("", port, true, &where, &length, AF_INET6) != ptOk) return ptInvalidParam1;
    int32_t number = BindAndListen(where, length, backlog, true, sharePort, fd);
    // A system without IPv6 still serves IPv4 everywhere.
    if (number != ptAddressNotAvailable) return number;
    // The result needs no check: the same port has already passed above.
    Resolve("", port, true, &where, &length, AF_INET);
    return BindAndListen(where, length, backlog, false, sharePort, fd);
  }
  int32_t number = Resolve(address, port, true, &where, &length);
  // Resolve's second parameter is this function's first, so the number is changed to name the
  // caller's argument; other errors pass through.
  if (number != ptOk) return number == ptInvalidParam2 ? ptInvalidParam1 : number;
  return BindAndListen(where, length, backlog, false, sharePort, fd);
}

}  // namespace quor::transport
