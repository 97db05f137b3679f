/*
 * Brings a certificate's digest and a fingerprint typed by a user to one spelling, so that equal
 * digests give equal strings.
 */
#include "hosts/quorpop/Fingerprint.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <strings.h>

#include <cctype>

#include "outside/transport/Certificate.h"

namespace quorpop {
namespace {

constexpr const char* kPrefix = "SHA256:";
constexpr size_t kDigestBytes = 32;

// Steps two digits at a time, so "ABCD" becomes "SHA256:AB:CD"; the caller has already checked the
// length.
std::string Joined(const std::string& hexDigits) {
  std::string out = kPrefix;
  for (size_t i = 0; i < hexDigits.size(); i += 2) {
    if (i) out += ':';
    out += hexDigits.substr(i, 2);
  }
  return out;
}

}  // namespace

std::string CertificateFingerprint(const quor::Certificate* certificate) {
  X509* x509 = certificate ? certificate->x509() : nullptr;
  if (!x509) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(x509, EVP_sha256(), digest, &length) != 1) return {};
  // OpenSSL prints it as its own x509 -fingerprint does: upper-case pairs joined by ':'.
  char* printed = OPENSSL_buf2hexstr(digest, static_cast<long>(length));
  if (!printed) return {};
  const std::string text = kPrefix + std::string(printed);
  // The string came from OpenSSL's allocator and goes back to it, once its text has been copied.
  OPENSSL_free(printed);
  return text;
}

std::optional<std::string> NormalFingerprint(const std::string& text) {
  std::string rest = text;
  if (rest.size() >= 7 && strncasecmp(rest.c_str(), kPrefix, 7) == 0) rest = rest.substr(7);
  std::string hex;
  for (char c : rest) {
    // Colons are dropped wherever they stand, so "A:BCD" counts as the four digits ABCD and Joined
    // sets the pairs anew.
    if (c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // 32 bytes make 64 digits; a shorter digest, such as a 40-digit SHA-1, is refused here.
  if (hex.size() != 2 * kDigestBytes) return std::nullopt;
  return Joined(hex);
}

}  // namespace quorpop
