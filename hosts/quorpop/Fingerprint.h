// Certificate pinning: the SHA-256 fingerprint of a server's certificate (of its DER
// form, as `openssl x509 -fingerprint -sha256` prints it), written "SHA256:AB:CD:...".
// A pinned certificate is accepted whoever issued it (a home server's self-signed one)
// and no other is, however well issued. Pure functions.
#pragma once

#include <optional>
#include <string>

namespace quor {
class Certificate;
}

namespace quorpop {

// "SHA256:" and 32 upper-case hex pairs joined by ':'; empty without a certificate.
std::string CertificateFingerprint(const quor::Certificate* certificate);
// The normal form of what a user wrote: "SHA256:" optional, hex in either case, pairs
// with or without ':'; nothing when it is not 32 bytes of hex.
std::optional<std::string> NormalFingerprint(const std::string& text);

}  // namespace quorpop
