#include "hosts/quorftpd/TlsSetup.h"

#include <cstdlib>
#include <iostream>

#include "platform/ErrorInfo.h"

namespace quorftpd {
namespace {

using namespace quor;

constexpr int32_t kProtectingFlags = ftp::atSecureData | ftp::atImplicitControl |
                                     ftp::atExplicitControl | ftp::atExplicitAutoControl;

bool ParseMode(const std::string& text, int32_t* flags) {
  if (text == "none") {
    *flags = ftp::atNone;
  } else if (text == "implicit") {
    *flags = ftp::atImplicitNormal;
  } else if (text == "explicit") {
    *flags = ftp::atExplicitNormal;
  } else {
    // Other combinations (data only, the combined modes) are for those who know the flags.
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value < 0 || value > 0x7fffffff) return false;
    *flags = static_cast<int32_t>(value);
  }
  return true;
}

std::string LoadFailure(const std::string& what) {
  auto info = TakeErrorInfo();
  return "cannot load " + what + (info ? ": " + info->description : std::string());
}

}  // namespace

void AddTlsOptions(CLI::App& app, TlsOptions& o) {
  app.add_option("--auth", o.auth,
                 "protection: none, implicit (TLS from the first byte), explicit (after AUTH), "
                 "or a number of Authentication flags");
  auto* cert =
      app.add_option("--cert", o.certFile, "server certificate (PEM)")->check(CLI::ExistingFile);
  app.add_option("--key", o.keyFile, "private key of --cert (PEM; default: in --cert)")
      ->check(CLI::ExistingFile)
      ->needs(cert);
  app.add_option("--pkcs12", o.pkcs12File,
                 std::string("server certificate and key (PKCS#12; password from ") +
                     kPkcs12PasswordVariable + ")")
      ->check(CLI::ExistingFile)
      ->excludes(cert);
  auto* ca = app.add_option("--client-ca", o.clientCaFile,
                            "certificates (PEM) that client certificates must chain to")
                 ->check(CLI::ExistingFile);
  app.add_flag("--client-cert", o.clientCert,
               "ask clients for a certificate; only those chaining to --client-ca log in")
      ->needs(ca);
}

bool AuthAsksHashLogin(const TlsOptions& o) {
  int32_t flags = 0;
  return ParseMode(o.auth, &flags) && (flags & ftp::atHashLogin);
}

bool LoadServerCertificate(const TlsOptions& o, Ref<Certificate>* loaded, std::string* error) {
  loaded->Reset();
  if (o.certFile.empty() && o.pkcs12File.empty()) return true;
  Ref<Certificate> certificate = MakeRef<Certificate>();
  if (!o.pkcs12File.empty()) {
    const char* password = std::getenv(kPkcs12PasswordVariable);
    if (Failed(certificate->LoadPkcs12(o.pkcs12File, password ? password : ""))) {
      *error = LoadFailure(o.pkcs12File);
      return false;
    }
  } else if (Failed(certificate->LoadPem(o.certFile, o.keyFile.empty() ? o.certFile : o.keyFile))) {
    *error = LoadFailure(o.certFile);
    return false;
  }
  if (!certificate->HasPrivateKey()) {
    *error = "the server certificate needs its private key";
    return false;
  }
  if (o.clientCert && Failed(certificate->SetClientCaFile(o.clientCaFile))) {
    *error = LoadFailure(o.clientCaFile);
    return false;
  }
  *loaded = std::move(certificate);
  return true;
}

bool ApplyTls(const TlsOptions& o, bool hashLogin, SecureFtpServer& server, std::string* error) {
  int32_t flags = 0;
  if (!ParseMode(o.auth, &flags)) {
    *error = "--auth wants none, implicit, explicit or a number, got \"" + o.auth + "\"";
    return false;
  }
  if (hashLogin) flags |= ftp::atHashLogin;
  // Implicit TLS from the first byte and a greeting in the clear that waits for AUTH cannot
  // both hold: such a server would greet nobody and every client would hang.
  if ((flags & ftp::atImplicitControl) &&
      (flags & (ftp::atExplicitControl | ftp::atExplicitAutoControl))) {
    *error = "--auth " + o.auth +
             " combines implicit and explicit TLS, so no client would ever be greeted; choose "
             "implicit or explicit";
    return false;
  }

  Ref<Certificate> certificate;
  if (!LoadServerCertificate(o, &certificate, error)) return false;
  // Refused here rather than at each client's first handshake, where the only sign of
  // the mistake would be clients that cannot connect.
  if ((flags & kProtectingFlags) && !certificate) {
    *error = "--auth " + o.auth + " protects connections and needs --cert or --pkcs12";
    return false;
  }
  server.SetAuthentication(flags);
  if (certificate) server.SetCertificate(certificate);
  server.SetClientAuthentication(o.clientCert);
  return true;
}

bool AnswerProtectionCommand(const std::string& verb, const std::string& level,
                             int32_t authentication, FtpResponse& response) {
  if (verb == "PBSZ") {
    // TLS frames its own records: the only buffer size that makes sense is none.
    response.SetStatus(200);
    response.SetStatusText("PBSZ=0");
    return true;
  }
  if (verb != "PROT") return false;
  // The server, not the client, decides whether data connections are protected; PROT
  // can only confirm the level in force. Before login the engine does not hand over the
  // argument; clients that ask that early ask for P, so the level in force is confirmed.
  const bool protects = (authentication & ftp::atSecureData) != 0;
  const std::string inForce = protects ? "P" : "C";
  if (level == inForce || (level.empty() && protects)) {
    response.SetStatus(200);
    response.SetStatusText("Protection level set to " + inForce + ".");
  } else {
    response.SetStatus(536);
    response.SetStatusText("Requested PROT level not supported by this server.");
  }
  return true;
}

namespace {
constexpr const char* kProtectedVariable = "quorftpd.ProtectedData";
}  // namespace

void NoteProtection(const std::string& verb, const std::string& level, FtpRequest& request,
                    FtpResponse& response) {
  Ref<FtpSession> session = request.Session();
  if (verb != "PROT" || response.Status() != 200 || !session) return;
  // Before login the engine hands over no level; the 200 then confirmed P.
  session->Variables().SetItem(kProtectedVariable, Variant(level.empty() || level == "P"));
}

bool RefuseUnprotectedTransfer(int32_t authentication, FtpRequest& request,
                               FtpResponse& response) {
  if (!ftp::IsExplicitMode(authentication) || !(authentication & ftp::atSecureData)) return false;
  Ref<FtpSession> session = request.Session();
  if (session && session->Variables().Item(kProtectedVariable).ToBool().value_or(false)) {
    return false;
  }
  response.SetStatus(522);
  response.SetStatusText("Data connections must be protected: use PROT P.");
  return true;
}

std::string ProtectionFeatures(int32_t authentication) {
  if (ftp::IsExplicitMode(authentication)) return " AUTH TLS\r\n PBSZ\r\n PROT\r\n";
  // Clients on an implicit connection decide from these lines whether to ask for PROT P;
  // without them some open their data connections in the clear.
  if (authentication & ftp::atImplicitControl) return " PBSZ\r\n PROT\r\n";
  return {};
}

void NoteClientCertificate(Certificate* remote, int16_t valid) {
  std::cerr << "quorftpd: client certificate " << (remote ? remote->Subject() : "(none)")
            << (valid ? " accepted" : " refused") << std::endl;
}

bool RefuseLoginWithoutCertificate(const TlsOptions& o, FtpRequest& request,
                                   FtpResponse& response) {
  if (!o.clientCert) return false;
  Ref<FtpSession> session = request.Session();
  SecureTcp* control = session ? session->ControlConnection() : nullptr;
  // A refused certificate has already ended its connection; one that is still there and
  // holds a remote certificate was accepted.
  if (control && control->RemoteCertificate()) return false;
  response.SetStatus(530);
  response.SetStatusText("Login incorrect: a client certificate is required.");
  return true;
}

}  // namespace quorftpd
