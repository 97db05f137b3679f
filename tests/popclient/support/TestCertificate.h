// Test support: the one certificate (with its key) for 127.0.0.1 and localhost that the
// TLS clients of this test process trust. The transport reads its trust store once, at the
// first TLS connection of the process, so every server that a test's client should trust
// presents this certificate: the private Dovecot (tests/dovecot/dovecot_server.py finds it
// through QUOR_DOVECOT_CERT_DIR) and the fake server's STLS. Removed when the process ends.
#pragma once

#include <string>

namespace quor::testing {

struct TestCertificate {
  std::string directory, certFile, keyFile;
};

// The directory of the process's certificate; the certificate is made by the first server
// that needs it (or by TrustTestCertificate).
const std::string& TestCertificateDir();

// Makes the certificate if it is not there yet and points the trust store at it; call it
// before the process's first TLS connection.
const TestCertificate& TrustTestCertificate();

}  // namespace quor::testing
