// An X.509 certificate, with its private key when it was loaded as the local identity.
//
// A certificate loaded with its key serves as the server identity of listeners and data
// connections; its server-side TLS context (and so its session cache) is made once and
// shared by every connection that uses this object, so clients can resume the control
// connection's TLS session on their data connections. Remote certificates handed to the
// "certificate to be judged" notification carry no key.
#pragma once

#include <cstdint>
#include <string>

#include "outside/OutsideExport.h"
#include "platform/Dispatch.h"

// OpenSSL's handles, declared as OpenSSL declares them, so that a host including this
// header needs no OpenSSL headers; to a host they are opaque.
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct ssl_ctx_st SSL_CTX;
struct stack_st_X509;

namespace quor {

class QUOR_OUTSIDE_API Certificate : public DispatchObject {
 public:
  Certificate() = default;
  ~Certificate() override;

  // PEM certificate (chain) and PEM private key; keyFile may be certFile itself.
  HResult LoadPem(const std::string& certFile, const std::string& keyFile);
  HResult LoadPkcs12(const std::string& file, const std::string& password);
  // Wraps a peer's certificate (a reference is taken).
  static Ref<Certificate> FromX509(X509* cert);
  // A local identity from parts already in memory: cert, its key (may be nullptr) and the
  // certificates to send after it (may be nullptr); references are taken on all of them.
  static Ref<Certificate> FromParts(X509* cert, EVP_PKEY* key, stack_st_X509* chain);

  bool HasPrivateKey() const { return key_ != nullptr; }
  std::string Subject() const;  // one-line RFC 2253 form
  std::string Issuer() const;
  std::string ValidFrom() const;  // "YYYY-MM-DD HH:MM:SS" UTC
  std::string ValidTo() const;
  std::string ThumbprintSha1() const;  // upper-case hex
  std::string ThumbprintSha256() const;

  X509* x509() const { return cert_; }
  EVP_PKEY* key() const { return key_; }
  // The shared server-side context for this identity; nullptr when there is no key.
  SSL_CTX* ServerContext();
  // Certificates that client certificates must chain to (PEM file); used by ServerContext.
  // Without one, every client certificate is reported with trustedRoot false.
  HResult SetClientCaFile(const std::string& file);
  // Servers of one identity on several threads (one port, one server per thread) take the
  // first one's built context, so that a session one of them issued (its cache, its ticket
  // keys) resumes on any other, as with one server. OpenSSL's context may serve threads at
  // once; other must not change while this runs. Nothing changes when it has none built.
  void UseServerContextOf(const Certificate& other);

 protected:
  const MemberTable* Members() const override;

 private:
  void Clear();

  X509* cert_ = nullptr;
  stack_st_X509* chain_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  SSL_CTX* serverContext_ = nullptr;
  std::string clientCaFile_;
};

}  // namespace quor
