// Internal to the transport: the OpenSSL side of a connection.
//
// An SSL object of ours never touches a socket (TlsEngine moves its bytes through memory);
// it calls back into its connection (TlsHooks) only for what a negotiation must ask the
// connection: where to record the certificate findings, which client certificate to
// present. Certificate verification never fails the handshake inside OpenSSL; it records
// what it found (VerifyFindings) and the host judges afterwards.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace quor::transport {

// What verifying the peer's certificate chain found.
struct VerifyFindings {
  bool untrustedRoot = false;
  bool badDate = false;
  bool badSignature = false;
  bool wrongName = false;  // host name or address differs from the one connected to

  void Record(int x509Error);
  void Reset() { *this = VerifyFindings{}; }
};

class TlsHooks {
 public:
  virtual ~TlsHooks() = default;
  virtual VerifyFindings& Findings() = 0;
  // The server asked for our certificate: 1 with *cert and *key set (references taken for
  // OpenSSL), 0 to go on without, -1 to suspend the handshake until asked again.
  virtual int TlsClientCertificate(X509** cert, EVP_PKEY** key) = 0;
  // The stamp that sessions issued on this connection carry (SessionStamp.h); "" for none.
  virtual const std::string& SessionStamp() const = 0;
};

// The hooks AttachHooks gave ssl; nullptr when none.
TlsHooks* HooksOf(SSL* ssl);

// Wires ssl's verification and client-certificate callbacks to hooks, which must outlive it.
void AttachHooks(SSL* ssl, TlsHooks* hooks, bool verifyPeer);

// The context every client connection shares: system trust store, TLS 1.2 or newer.
SSL_CTX* ClientContext();
// Settings every context of ours gets, server or client.
void ApplyCommonOptions(SSL_CTX* ctx);

// The first queued OpenSSL error as text ("" when none); clears the queue.
std::string TlsErrorText();

}  // namespace quor::transport
