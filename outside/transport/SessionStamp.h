// Internal to the transport: which connection issued a TLS session.
//
// A server-side connection has a stamp of its own, random and never reused. Every session
// its negotiations issue carries that stamp inside the session itself (OpenSSL's ticket
// application data), so it travels in a stateless ticket as well as in the server's cache.
// A later negotiation that resumes the session reads the stamp back: FTP uses that to
// tell a data connection of the control connection's own client from anyone else's.
// Single-threaded per SSL object, as OpenSSL itself.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace quor::transport {

// A fresh stamp: 16 random bytes, "" only when the random generator fails.
std::string NewSessionStamp();

// Has every ticket ctx issues carry the stamp its connection's hooks give
// (TlsHooks::SessionStamp). Once per context, before its first connection.
void StampIssuedTickets(SSL_CTX* ctx);

// After a server-side handshake: a full handshake's session (kept in the cache for
// session-id resumption, where no ticket is issued) takes stamp; a resumed session keeps
// the stamp of the connection that issued it.
void StampEstablishedSession(SSL* ssl, const std::string& stamp);

// After a handshake: the stamp of the session the peer resumed; "" after a full handshake
// or for a session issued without one.
std::string ResumedSessionStamp(SSL* ssl);

}  // namespace quor::transport
