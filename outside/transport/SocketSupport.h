// Internal to the transport: the socket calls both listeners and the connection share, and
// the mapping of system error codes onto the error numbers hosts know.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "platform/HResult.h"

namespace quor::transport {

// The error number (ErrorConstants) of an errno value; ptError for one without a match.
int32_t ErrorFromErrno(int err);
// The error number of a getaddrinfo failure.
int32_t ErrorFromResolve(int gaiError);

// ReportError with the error's own text, for a method that fails with number.
HResult Fail(int32_t number, const char* source);

// The listening address that stands for both families at once: an IPv6 socket that also
// takes IPv4 connections (falling back to IPv4 alone where the system has no IPv6).
inline constexpr const char* kAnyFamilyAddress = "any";

// Resolves name (dotted, IPv6 text or host name) for a stream socket: of family when that is
// AF_INET or AF_INET6, else IPv4 preferred. Empty name with passive: the wildcard address
// (IPv4 unless family asks for IPv6). Returns 0 or an error number.
int32_t Resolve(const std::string& name, int32_t port, bool passive, sockaddr_storage* out,
                socklen_t* length, int family = AF_UNSPEC);

bool SetNonBlocking(int fd);

// Dotted (or IPv6 text) form and port of a socket's own or peer address; "" and 0 when unknown.
// An IPv4 peer of a socket that takes both families (::ffff:a.b.c.d) is given dotted, so
// that one client has one address text whichever socket it reached.
std::string AddressText(const sockaddr_storage& address);
int32_t AddressPort(const sockaddr_storage& address);
bool LocalEndpoint(int fd, sockaddr_storage* out);
bool PeerEndpoint(int fd, sockaddr_storage* out);

// A bound, listening, non-blocking socket: IPv4 for a dotted address or an empty one (every
// IPv4 address), IPv6 only for an IPv6 address ("::": every IPv6 address), both families for
// kAnyFamilyAddress. sharePort lets listeners of one user (threads of one process) bind
// the same port, the kernel spreading connections over them (SO_REUSEPORT). Returns 0 or
// an error number.
int32_t OpenListeningSocket(int32_t port, const std::string& address, int32_t backlog,
                            bool sharePort, int* fd);

}  // namespace quor::transport
