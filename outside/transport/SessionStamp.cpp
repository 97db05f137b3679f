#include "outside/transport/SessionStamp.h"

#include <openssl/rand.h>

#include "outside/transport/TlsSupport.h"

namespace quor::transport {
namespace {

constexpr size_t kStampSize = 16;

void Stamp(SSL_SESSION* session, const std::string& stamp) {
  if (session && !stamp.empty()) {
    SSL_SESSION_set1_ticket_appdata(session, stamp.data(), stamp.size());
  }
}

// Called by OpenSSL just before it seals a ticket (TLS 1.2 during the handshake, TLS 1.3
// after it, on a copy of the session per ticket): what the session holds now is what the
// ticket carries.
int OnTicketIssued(SSL* ssl, void*) {
  if (TlsHooks* hooks = HooksOf(ssl)) Stamp(SSL_get0_session(ssl), hooks->SessionStamp());
  return 1;
}

}  // namespace

std::string NewSessionStamp() {
  std::string stamp(kStampSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(stamp.data()), kStampSize) != 1) return {};
  return stamp;
}

void StampIssuedTickets(SSL_CTX* ctx) {
  // No decryption callback: OpenSSL's own handling of the tickets it sealed stands.
  SSL_CTX_set_session_ticket_cb(ctx, OnTicketIssued, nullptr, nullptr);
}

void StampEstablishedSession(SSL* ssl, const std::string& stamp) {
  // A resumed session was issued elsewhere; restamping it would hand another connection's
  // session to this one (the cache holds the very object).
  if (SSL_session_reused(ssl) == 1) return;
  Stamp(SSL_get0_session(ssl), stamp);
}

std::string ResumedSessionStamp(SSL* ssl) {
  if (SSL_session_reused(ssl) != 1) return {};
  void* data = nullptr;
  size_t size = 0;
  SSL_SESSION* session = SSL_get0_session(ssl);
  if (!session || SSL_SESSION_get0_ticket_appdata(session, &data, &size) != 1 || !data) return {};
  return std::string(static_cast<const char*>(data), size);
}

}  // namespace quor::transport
