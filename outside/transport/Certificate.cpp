/*
 * Holds one X.509 identity as counted OpenSSL handles and turns it into text for display and into
 * a TLS server context for listeners. Loading parses everything into locals and replaces the held
 * handles only on success, while the factories wrap handles that the caller keeps owning too.
 * ServerContext builds its context on first use and then hands out the same one. A new identity or
 * CA file drops that context, so the next call builds it afresh.
 */
#include "outside/transport/Certificate.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "common/ErrorConstants.h"
#include "outside/transport/SessionStamp.h"
#include "outside/transport/TlsSupport.h"
#include "outside/transport/TransportConstants.h"

namespace quor {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

HResult CredentialsError(const std::string& detail) {
  std::string text = ErrorText(ptNoCertificate);
  if (!detail.empty()) text += ": " + detail;
  return ReportError(ptNoCertificate, text, kCertificateProgId);
}

// Prints into a memory BIO, whose data belongs to the BIO and has no terminating zero: the text is
// copied by length before BIO_free releases it.
std::string NameText(X509_NAME* name) {
  if (!name) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

// ASN1_TIME_to_tm yields GMT and nothing here converts it, so the text is UTC. A missing or
// unparsable time gives an empty string.
std::string TimeText(const ASN1_TIME* time) {
  std::tm parts{};
  if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return {};
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Each digest byte becomes two digits, high half first: 0xAB gives index 10, "A", then index 11,
// "B". SHA-256 has 32 bytes and so gives 64 characters, the form the store's thumbprint search
// compares with.
std::string Thumbprint(X509* cert, const EVP_MD* digest) {
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!cert || X509_digest(cert, digest, bytes, &length) != 1) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

}  // namespace

Certificate::~Certificate() {
  Clear();
}

// Gives up this object's reference on each handle and nulls it, so it can run before a reload and
// again in the destructor. clientCaFile_ is kept: a CA file set earlier still applies to the next
// identity.
void Certificate::Clear() {
  if (serverContext_) SSL_CTX_free(serverContext_);
  if (chain_) sk_X509_pop_free(chain_, X509_free);
  if (cert_) X509_free(cert_);
  if (key_) EVP_PKEY_free(key_);
  serverContext_ = nullptr;
  chain_ = nullptr;
  cert_ = nullptr;
  key_ = nullptr;
}

HResult Certificate::LoadPem(const std::string& certFile, const std::string& keyFile) {
  File certs(fopen(certFile.c_str(), "rb"));
  if (!certs) return CredentialsError("cannot open " + certFile);
  ERR_clear_error();
  // PEM_read_X509 skips blocks of other kinds, so a key may stand before the certificate. The
  // first certificate is the identity; those after it become the chain, in file order.
  X509* cert = PEM_read_X509(certs.get(), nullptr, nullptr, nullptr);
  if (!cert) return CredentialsError("no certificate in " + certFile);
  STACK_OF(X509)* chain = sk_X509_new_null();
  while (X509* extra = PEM_read_X509(certs.get(), nullptr, nullptr, nullptr)) {
    sk_X509_push(chain, extra);
  }
  ERR_clear_error();  // the end of the file reads as an error
  EVP_PKEY* key = nullptr;
  if (!keyFile.empty()) {
    // The key file is opened separately even when it is the certificate file, so reading starts at
    // the beginning and finds a key placed before the certificates.
    File keys(fopen(keyFile.c_str(), "rb"));
    if (keys) key = PEM_read_PrivateKey(keys.get(), nullptr, nullptr, nullptr);
    if (!key || X509_check_private_key(cert, key) != 1) {
      if (key) EVP_PKEY_free(key);
      X509_free(cert);
      sk_X509_pop_free(chain, X509_free);
      return CredentialsError("no matching private key in " + keyFile);
    }
  }
  // From here nothing can fail. Clear also drops the server context, which was built from the
  // former certificate and key.
  Clear();
  cert_ = cert;
  chain_ = chain;
  key_ = key;
  return kOk;
}

HResult Certificate::LoadPkcs12(const std::string& file, const std::string& password) {
  File in(fopen(file.c_str(), "rb"));
  if (!in) return CredentialsError("cannot open " + file);
  ERR_clear_error();
  PKCS12* bundle = d2i_PKCS12_fp(in.get(), nullptr);
  if (!bundle) return CredentialsError("not a PKCS#12 file: " + file);
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  STACK_OF(X509)* chain = nullptr;
  int ok = PKCS12_parse(bundle, password.c_str(), &key, &cert, &chain);
  PKCS12_free(bundle);
  if (ok != 1 || !cert) {
    std::string detail = transport::TlsErrorText();
    if (key) EVP_PKEY_free(key);
    if (cert) X509_free(cert);
    if (chain) sk_X509_pop_free(chain, X509_free);
    return CredentialsError(detail.empty() ? "cannot read " + file : detail);
  }
  Clear();
  cert_ = cert;
  chain_ = chain ? chain : sk_X509_new_null();
  key_ = key;
  return kOk;
}

Ref<Certificate> Certificate::FromX509(X509* cert) {
  if (!cert) return {};
  auto result = MakeRef<Certificate>();
  X509_up_ref(cert);
  result->cert_ = cert;
  return result;
}

Ref<Certificate> Certificate::FromParts(X509* cert, EVP_PKEY* key, stack_st_X509* chain) {
  Ref<Certificate> result = FromX509(cert);
  if (!result) return result;
  if (key && EVP_PKEY_up_ref(key) == 1) result->key_ = key;
  // X509_chain_up_ref copies the stack and takes a reference on each certificate, so the caller
  // may free its own stack afterwards.
  result->chain_ = chain ? X509_chain_up_ref(chain) : sk_X509_new_null();
  return result;
}

std::string Certificate::Subject() const {
  return cert_ ? NameText(X509_get_subject_name(cert_)) : std::string();
}
std::string Certificate::Issuer() const {
  return cert_ ? NameText(X509_get_issuer_name(cert_)) : std::string();
}
std::string Certificate::ValidFrom() const {
  return cert_ ? TimeText(X509_get0_notBefore(cert_)) : std::string();
}
std::string Certificate::ValidTo() const {
  return cert_ ? TimeText(X509_get0_notAfter(cert_)) : std::string();
}
std::string Certificate::ThumbprintSha1() const {
  return Thumbprint(cert_, EVP_sha1());
}
std::string Certificate::ThumbprintSha256() const {
  return Thumbprint(cert_, EVP_sha256());
}

// Only checks that the file opens; its contents are read when ServerContext builds. An empty name
// skips the check and ends the use of a CA file.
HResult Certificate::SetClientCaFile(const std::string& file) {
  if (!file.empty()) {
    File probe(fopen(file.c_str(), "rb"));
    if (!probe) return CredentialsError("cannot open " + file);
  }
  clientCaFile_ = file;
  // The next connection builds the context again with the new trust anchors.
  if (serverContext_) {
    // Contexts are counted, so this gives up one reference: another Certificate sharing the
    // context keeps it.
    SSL_CTX_free(serverContext_);
    serverContext_ = nullptr;
  }
  return kOk;
}

// The new reference is taken before the old one is dropped. Afterwards ServerContext returns the
// shared context as it stands, without consulting this object's own key or CA file.
void Certificate::UseServerContextOf(const Certificate& other) {
  if (!other.serverContext_ || other.serverContext_ == serverContext_) return;
  SSL_CTX_up_ref(other.serverContext_);
  if (serverContext_) SSL_CTX_free(serverContext_);
  serverContext_ = other.serverContext_;
}

SSL_CTX* Certificate::ServerContext() {
  // A built or shared context is returned at once; without a certificate or key the result is
  // nullptr. The pointer is borrowed: a caller that keeps it beyond a reload or this object's life
  // needs its own reference.
  if (serverContext_ || !cert_ || !key_) return serverContext_;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return nullptr;
  transport::ApplyCommonOptions(ctx);
  bool ok = SSL_CTX_use_certificate(ctx, cert_) == 1 && SSL_CTX_use_PrivateKey(ctx, key_) == 1 &&
            SSL_CTX_check_private_key(ctx) == 1;
  for (int i = 0; ok && chain_ && i < sk_X509_num(chain_); ++i) {
    ok = SSL_CTX_add1_chain_cert(ctx, sk_X509_value(chain_, i)) == 1;
  }
  // One session cache per identity: an FTP client resumes its control connection's
  // session on the data connections, which proves they come from the same client.
  static const unsigned char kSessionContext[] = "Quor.SecureListener";
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
  // The terminating zero is left out, giving 19 bytes; OpenSSL accepts at most 32.
  ok = ok && SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof(kSessionContext) - 1) == 1;
  // Each session also says which connection issued it, so the FTP server can require a
  // data connection to resume a session of its own control connection.
  if (ok) transport::StampIssuedTickets(ctx);
  if (ok && !clientCaFile_.empty()) {
    ok = SSL_CTX_load_verify_locations(ctx, clientCaFile_.c_str(), nullptr) == 1;
    if (ok) {
      // These names tell a client which authorities are accepted. The context takes ownership of
      // the list, so it is not freed here.
      if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(clientCaFile_.c_str())) {
        SSL_CTX_set_client_CA_list(ctx, names);
      }
    }
  }
  // Without a CA file no client certificate chains to a trusted root: the system's store
  // names web authorities, which say nothing about who may log in here. The host still
  // sees the certificate and may accept it.
  if (!ok) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  serverContext_ = ctx;
  return serverContext_;
}

const MemberTable* Certificate::Members() const {
  static const MemberTable table =
      MemberTableBuilder<Certificate>()
          .Get(1, "Subject", [](Certificate& c) -> Variant { return c.Subject(); })
          .Get(2, "Issuer", [](Certificate& c) -> Variant { return c.Issuer(); })
          .Get(3, "ValidFrom", [](Certificate& c) -> Variant { return c.ValidFrom(); })
          .Get(4, "ValidTo", [](Certificate& c) -> Variant { return c.ValidTo(); })
          .Get(5, "ThumbprintSha1", [](Certificate& c) -> Variant { return c.ThumbprintSha1(); })
          .Get(6, "ThumbprintSha256",
               [](Certificate& c) -> Variant { return c.ThumbprintSha256(); })
          .Get(7, "HasPrivateKey", [](Certificate& c) -> Variant { return c.HasPrivateKey(); })
          .Method(8, "LoadPem",
                  [](Certificate& c, std::span<Variant> args, Variant*) -> HResult {
                    std::string cert, key;
                    if (HResult hr = ArgText(args, 0, "", &cert); Failed(hr)) return hr;
                    // The certificate path is the fallback for the key path, so a single argument
                    // loads both from one file.
                    if (HResult hr = ArgText(args, 1, cert, &key); Failed(hr)) return hr;
                    return c.LoadPem(cert, key);
                  })
          .Method(9, "LoadPkcs12",
                  [](Certificate& c, std::span<Variant> args, Variant*) -> HResult {
                    std::string file, password;
                    if (HResult hr = ArgText(args, 0, "", &file); Failed(hr)) return hr;
                    if (HResult hr = ArgText(args, 1, "", &password); Failed(hr)) return hr;
                    return c.LoadPkcs12(file, password);
                  })
          .Put(10, "ClientCaFile",
               [](Certificate& c, const Variant& v) -> HResult {
                 auto file = v.ToText();
                 return file ? c.SetClientCaFile(*file) : kTypeMismatch;
               })
          .Build();
  return &table;
}

}  // namespace quor
