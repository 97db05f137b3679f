#include "tests/popclient/support/TestCertificate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace quor::testing {

const std::string& TestCertificateDir() {
  // Never destroyed: the removal at exit runs after the destructors of function statics.
  static const std::string* const directory = [] {
    auto* dir = new std::string("/tmp/quor_dovecot_cert_" + std::to_string(getpid()));
    setenv("QUOR_DOVECOT_CERT_DIR", dir->c_str(), 0);
    std::atexit([] { (void)!std::system(("rm -rf " + TestCertificateDir()).c_str()); });
    return dir;
  }();
  return *directory;
}

const TestCertificate& TrustTestCertificate() {
  static const TestCertificate certificate = [] {
    TestCertificate c{TestCertificateDir(), TestCertificateDir() + "/cert.pem",
                      TestCertificateDir() + "/key.pem"};
    mkdir(c.directory.c_str(), 0755);
    if (access(c.certFile.c_str(), R_OK) != 0) {
      // The same certificate dovecot_server.py would make, so that either may come first.
      const std::string command =
          "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + c.keyFile + " -out " +
          c.certFile +
          " -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
          " >/dev/null 2>&1";
      (void)!std::system(command.c_str());
      chmod(c.keyFile.c_str(), 0600);
      chmod(c.certFile.c_str(), 0644);
    }
    setenv("SSL_CERT_FILE", c.certFile.c_str(), 1);
    return c;
  }();
  return certificate;
}

}  // namespace quor::testing
