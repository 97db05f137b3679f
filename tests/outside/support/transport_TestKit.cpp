/*
 * Makes the certificates of the transport tests at run time with the OpenSSL library. The first
 * call of Pki() creates a temporary directory, generates a CA and the identities derived from it
 * or standing alone, and writes them as PEM and PKCS#12 files; later calls return the same paths.
 * LoadIdentity turns such a file into a Certificate. The directory is removed when the program
 * ends normally.
 */
#include "tests/outside/support/transport_TestKit.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace quor::testing {
namespace {

// The caller owns the key and must free it.
EVP_PKEY* NewKey() {
  return EVP_EC_gen("P-256");
}

// Adds one extension from its text form. The context names issuer and subject, because a value
// such as "hash" is computed from the certificate's own public key, which therefore has to be set
// before.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad extension");
  // The certificate takes a copy, so the extension is freed here. The position -1 appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// issuer/issuerKey null: self-signed. Validity in days relative to now.
X509* NewCert(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca,
              long fromDays, long toDays, long serial) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // 86400 seconds make a day. Starting at -1 day keeps a new certificate valid even if clocks
  // differ a little.
  X509_gmtime_adj(X509_getm_notBefore(cert), fromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), toDays * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Quor tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // The issuer name is copied at this point, so a self-signed certificate must have its own
  // subject filled in before.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (ca) {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert, signer, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExtension(cert, signer, NID_ext_key_usage, "serverAuth,clientAuth");
  }
  AddExtension(cert, signer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the fields and extensions set above; a later
  // change would make it invalid.
  X509_sign(cert, issuer ? issuerKey : key, EVP_sha256());
  return cert;
}

// Writes the certificate and then, if one is given, its key, unencrypted because no cipher is
// passed.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
}

struct PkiHolder {
  TestPki pki;
  PkiHolder() {
    char pattern[] = "/tmp/quor-transport-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    pki.dir = pattern;
    pki.caCert = pki.dir + "/ca.pem";
    pki.serverPem = pki.dir + "/server.pem";
    pki.selfSignedPem = pki.dir + "/self.pem";
    pki.expiredPem = pki.dir + "/expired.pem";
    pki.clientPem = pki.dir + "/client.pem";
    pki.serverP12 = pki.dir + "/server.p12";

    EVP_PKEY* caKey = NewKey();
    X509* ca = NewCert("Quor Test CA", caKey, nullptr, nullptr, true, -1, 30, 1);
    // The CA file gets no key, since the tests only need it as a root to verify against.
    WritePem(pki.caCert, ca, nullptr);

    EVP_PKEY* serverKey = NewKey();
    X509* server = NewCert("localhost", serverKey, ca, caKey, false, -1, 30, 2);
    WritePem(pki.serverPem, server, serverKey);

    EVP_PKEY* selfKey = NewKey();
    X509* self = NewCert("localhost", selfKey, nullptr, nullptr, false, -1, 30, 3);
    WritePem(pki.selfSignedPem, self, selfKey);

    EVP_PKEY* expiredKey = NewKey();
    // Valid from three days ago until one day ago, so the signature is good and only the date
    // fails.
    X509* expired = NewCert("localhost", expiredKey, ca, caKey, false, -3, -1, 4);
    WritePem(pki.expiredPem, expired, expiredKey);

    EVP_PKEY* clientKey = NewKey();
    X509* client = NewCert("alice", clientKey, ca, caKey, false, -1, 30, 5);
    WritePem(pki.clientPem, client, clientKey);

    // The zeros select OpenSSL's default algorithms and iteration counts. No further certificates
    // are passed, so the file holds just the server certificate and its key.
    PKCS12* p12 =
        PKCS12_create(pki.p12Password.c_str(), "server", serverKey, server, nullptr, 0, 0, 0, 0, 0);
    FILE* f = fopen(pki.serverP12.c_str(), "wb");
    i2d_PKCS12_fp(f, p12);
    fclose(f);
    PKCS12_free(p12);

    // From here on the files alone carry the identities, so the objects in memory can go.
    for (X509* c : {ca, server, self, expired, client}) X509_free(c);
    for (EVP_PKEY* k : {caKey, serverKey, selfKey, expiredKey, clientKey}) EVP_PKEY_free(k);
  }
  ~PkiHolder() {
    // The overload with an error code does not throw when the removal fails, which matters in a
    // destructor that runs at program exit.
    std::error_code ignored;
    std::filesystem::remove_all(pki.dir, ignored);
  }
};

}  // namespace

const TestPki& Pki() {
  // Built on the first call and destroyed at program exit, so the returned reference stays valid
  // for the whole test run. If the constructor throws, the next call tries again.
  static PkiHolder holder;
  return holder.pki;
}

Ref<Certificate> LoadIdentity(const std::string& pem) {
  auto cert = MakeRef<Certificate>();
  // The same path serves as certificate and key, because these PEM files hold both. On failure the
  // caller gets an empty reference.
  if (Failed(cert->LoadPem(pem, pem))) return {};
  return cert;
}

std::string Text(const ByteArray& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace quor::testing
