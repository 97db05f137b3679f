// SIGHUP: quorftpd reads its command line's configuration file, its users file and its
// certificate again. Everything is read first; if any of it fails, nothing changes and the
// reason is said. Otherwise new logins are judged by the new accounts, new handshakes
// present the new certificate, and the server settings that may change while serving
// change (RuntimeSettings.h); sessions already open keep their root and rights, and their
// connections their TLS. Options only a restart applies are named, and keep their values.
#pragma once

#include <functional>
#include <string>

#include "ftpserver/control/SecureFtpServer.h"
#include "hosts/quorftpd/CommandLine.h"
#include "hosts/quorftpd/SiteAccess.h"

namespace quorftpd {

struct Serving {
  // Runs a change on every worker's server, each on its own thread, and waits for all.
  std::function<void(const std::function<void(quor::SecureFtpServer&)>&)> forEachServer;
  SiteAccess& access;
  Options options;  // as read from the command line and its file (before start-up resolved them)
  TlsOptions tls;
  std::function<void()> accountsChanged;  // the quotas are counted again for them
};

// False when the files were refused (nothing changed); *message says what happened.
bool Reload(int argc, char** argv, Serving& serving, std::string* message);

}  // namespace quorftpd
