// Where the server decides about TLS: which control connections negotiate at accept or
// after AUTH, when a session begins for the host, whether a login may cross in the clear,
// and how data connections are protected. Every other part asks here; none tests the
// authentication flags itself.
//
// Pure functions of the server's Authentication flags and the protocols involved; any
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "ftpserver/control/AuthenticationTypes.h"
#include "outside/transport/TransportConstants.h"

namespace quor::ftp {

// The flags themselves (atNone ... atFirewallReady) and IsExplicitMode are public, in
// AuthenticationTypes.h: hosts set and test them.

// The listener's protocol after Authentication is set: the implicit modes negotiate at
// accept (keeping a protocol the host chose, "negotiate" for none); every other mode
// accepts in the clear.
int32_t ListenerProtocolFor(int32_t authentication, int32_t currentProtocol);
// Whether the host's Protocol reaches the listener: only in the implicit normal mode; every
// other mode decides it through Authentication.
bool HostChoosesListenerProtocol(int32_t authentication);

// A connection that reports connected a second time, at the end of the negotiation AUTH
// started: its session begins for the host now, and it is no new session.
bool SessionBeginsAfterHandshake(int32_t authentication, int32_t connectionProtocol);
// Whether the session begins for the host with the greeting (otherwise only after AUTH's
// negotiation).
bool SessionBeginsAtGreeting(int32_t authentication, int32_t connectionProtocol);

// The protocol the control connection negotiates after AUTH's 234.
int32_t ProtocolAfterAuth();

// In the explicit modes a name and password sent before AUTH cross the network in the
// clear; a server that insists on TLS refuses them before the password is sent.
bool RefusesPlainLogin(int32_t authentication, bool plainLoginAllowed,
                       int32_t connectionProtocol);

// Whether data connections are protected; they then take the listener's certificate.
bool ProtectsData(int32_t authentication);
// The protocol of a new data connection: in the clear unless the server protects data;
// then the listener's protocol, where "none" becomes "negotiate".
int32_t DataProtocol(int32_t authentication, int32_t listenerProtocol);

// Whether a protected data connection belongs to the session, from the stamps of the TLS
// sessions involved (SecureTcp's IssuedSessionStamp and ResumedSessionStamp). Without
// reuse required every one does. With it, its session must resume one that the control
// connection issued, or the one the control connection itself resumed (a client that
// carried its session over from an earlier connection of its own). A passive port is
// announced in the clear and reachable by anyone on the client's address; a fresh
// handshake there, or a session from another control connection, proves nothing about
// who connected, and would let another user of that address read or write the transfer.
bool ResumesControlSession(bool reuseRequired, const std::string& dataResumed,
                           const std::string& controlIssued, const std::string& controlResumed);

}  // namespace quor::ftp
