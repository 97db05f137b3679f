#include "outside/transport/TlsSupport.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

namespace quor::transport {
namespace {

int HooksIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Accepts every chain at the OpenSSL level so that the host, not the library, decides;
// what was wrong is remembered for the "certificate to be judged" notification.
int VerifyCallback(int ok, X509_STORE_CTX* store) {
  if (!ok) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (TlsHooks* hooks = ssl ? HooksOf(ssl) : nullptr) {
      hooks->Findings().Record(X509_STORE_CTX_get_error(store));
    }
  }
  return 1;
}

int ClientCertCallback(SSL* ssl, X509** cert, EVP_PKEY** key) {
  TlsHooks* hooks = HooksOf(ssl);
  return hooks ? hooks->TlsClientCertificate(cert, key) : 0;
}

}  // namespace

TlsHooks* HooksOf(SSL* ssl) {
  return static_cast<TlsHooks*>(SSL_get_ex_data(ssl, HooksIndex()));
}

void VerifyFindings::Record(int x509Error) {
  switch (x509Error) {
    case X509_V_OK:
      return;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      badDate = true;
      return;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
      badSignature = true;
      return;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      wrongName = true;
      return;
    default:
      // Self-signed, unknown issuer, untrusted or unusable for this purpose: in every
      // case the chain does not end at a root we were told to trust.
      untrustedRoot = true;
      return;
  }
}

void ApplyCommonOptions(SSL_CTX* ctx) {
  // SSL 2/3 and TLS 1.0/1.1 are broken or deprecated; nothing older than TLS 1.2 is spoken.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Renegotiation has a history of attacks and nothing here needs it. A peer that closes
  // without close_notify is judged by the connection, which knows whether the stream
  // stopped between records (SecureTcp's PeerEndedStream).
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  // Idle connections give their record buffers back: a server holds thousands of them.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                            SSL_MODE_RELEASE_BUFFERS);
  // Read ahead lets one recv take several records at bulk transfer sizes.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, 64 * 1024);
}

SSL_CTX* ClientContext() {
  static SSL_CTX* context = [] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return ctx;
    ApplyCommonOptions(ctx);
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_client_cert_cb(ctx, ClientCertCallback);
    return ctx;
  }();
  return context;
}

void AttachHooks(SSL* ssl, TlsHooks* hooks, bool verifyPeer) {
  SSL_set_ex_data(ssl, HooksIndex(), hooks);
  SSL_set_verify(ssl, verifyPeer ? SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE : SSL_VERIFY_NONE,
                 VerifyCallback);
}

std::string TlsErrorText() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {};
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

}  // namespace quor::transport
