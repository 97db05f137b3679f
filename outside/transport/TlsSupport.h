// Internal to the transport: the OpenSSL side of a connection.
//
// An SSL object of ours reads and writes through a BIO that calls back into its
// connection (TlsHooks), so the connection stays the only owner of the socket: bytes it
// read before a negotiation started can be handed to the engine first, and clear text it
// still owes the peer goes out before the first encrypted byte. Certificate verification
// never fails the handshake inside OpenSSL; it records what it found (VerifyFindings) and
// the host judges afterwards.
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
  // Socket-style transfer: > 0 bytes moved; 0 end of stream; -1 with retry set: try again
  // when the socket is ready; -1 without: failed.
  virtual int TlsRead(char* buffer, int length, bool* retry) = 0;
  virtual int TlsWrite(const char* data, int length, bool* retry) = 0;
  virtual VerifyFindings& Findings() = 0;
  // The server asked for our certificate: 1 with *cert and *key set (references taken for
  // OpenSSL), 0 to go on without, -1 to suspend the handshake until asked again.
  virtual int TlsClientCertificate(X509** cert, EVP_PKEY** key) = 0;
};

// A new SSL object on ctx wired to hooks; nullptr on failure.
SSL* NewTlsSession(SSL_CTX* ctx, TlsHooks* hooks, bool verifyPeer);

// The context every client connection shares: system trust store, TLS 1.2 or newer.
SSL_CTX* ClientContext();
// Settings every context of ours gets, server or client.
void ApplyCommonOptions(SSL_CTX* ctx);

// The first queued OpenSSL error as text ("" when none); clears the queue.
std::string TlsErrorText();

}  // namespace quor::transport
