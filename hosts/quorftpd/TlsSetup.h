// quorftpd's TLS side: the command-line options that choose the protection mode and the
// server's certificate, their application to a SecureFtpServer, and the host's part of
// the protocol that the engine leaves to it (PBSZ, PROT, the FEAT lines, the judgement of
// client certificates).
//
// Everything here runs on the server's thread, inside main's setup or the host's event
// handlers. Secrets never come from the command line: a PKCS#12 password is read from
// the environment, and nothing here prints a key or a password.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "ftpserver/control/SecureFtpServer.h"

namespace quorftpd {

// The environment variable that holds the password of --pkcs12.
inline constexpr const char* kPkcs12PasswordVariable = "QUOR_PKCS12_PASSWORD";

struct TlsOptions {
  std::string auth = "none";  // none, implicit, explicit, or a number of flags
  std::string certFile;
  std::string keyFile;  // empty: the key is in certFile
  std::string pkcs12File;
  bool clientCert = false;
  std::string clientCaFile;
};

void AddTlsOptions(CLI::App& app, TlsOptions& options);

// The server certificate (with its key, and the client CA with --client-cert) the options
// name; none when they name none. False with *error naming the file that failed.
bool LoadServerCertificate(const TlsOptions& options, quor::Ref<quor::Certificate>* certificate,
                           std::string* error);

// Whether --auth is a number holding the hash-login flag: then it asks for the hash login
// as --hash-login does, and needs the same key.
bool AuthAsksHashLogin(const TlsOptions& o);

// Sets Authentication (with the hash-login flag when hashLogin), the certificate and the
// client-certificate request. Returns false, with a message in *error, when the options
// cannot work: an unknown mode, a protecting mode without a certificate, a certificate
// that does not load.
bool ApplyTls(const TlsOptions& options, bool hashLogin, quor::SecureFtpServer& server,
              std::string* error);

// Answers PBSZ and PROT for a server in the given Authentication mode. verb is upper
// case; level is PROT's argument, upper case, empty when the engine did not hand it over
// (it does not before login). Returns false for any other verb.
bool AnswerProtectionCommand(const std::string& verb, const std::string& level,
                             int32_t authentication, quor::FtpResponse& response);

// In the explicit modes with protected data a session must ask for protection (PROT P)
// before a transfer: a client that never does, because it does not speak TLS, would wait
// for data on a connection where the server waits for a handshake, and both would hang.
// NoteProtection remembers a session's PROT that was answered 200 with level P;
// RefuseUnprotectedTransfer answers a transfer of a session that never asked with "522"
// and returns true.
void NoteProtection(const std::string& verb, const std::string& level, quor::FtpRequest& request,
                    quor::FtpResponse& response);
bool RefuseUnprotectedTransfer(int32_t authentication, quor::FtpRequest& request,
                               quor::FtpResponse& response);

// The FEAT lines (each " NAME\r\n") that announce AUTH in the explicit modes and PBSZ and
// PROT wherever the control connection can be protected; empty otherwise.
std::string ProtectionFeatures(int32_t authentication);

// The host's judgement of a client certificate: the transport's verdict, which holds only
// when the certificate chains to --client-ca and is in date, is kept as it is; the
// judgement is written to standard error so an operator can see who was turned away.
void NoteClientCertificate(quor::Certificate* remote, int16_t valid);

// With --client-cert, a login over a control connection that presented no accepted
// certificate is refused: asking for certificates is pointless if going without one works.
// Returns true when it refused (the response then holds 530).
bool RefuseLoginWithoutCertificate(const TlsOptions& options, quor::FtpRequest& request,
                                   quor::FtpResponse& response);

}  // namespace quorftpd
