// The settings quorftpd takes from its options at start and again on SIGHUP: the accounts,
// and the server settings that may change while it serves (texts, limits, timeouts,
// passive ports). What only a restart can change (the port, the root, the TLS mode, ...)
// is named by RestartOnlyChanges.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftpserver/control/SecureFtpServer.h"
#include "hosts/quorftpd/Accounts.h"
#include "hosts/quorftpd/CommandLine.h"

namespace quorftpd {

// --user entries and the users file; false with *error.
bool LoadAccounts(const Options& o, std::shared_ptr<Accounts>* accounts, std::string* error);
// --pasv-ports and --pasv-address; false with *error.
bool ParsePassiveOptions(const Options& o, int32_t* first, int32_t* last, std::string* error);
void ApplyRuntimeSettings(quor::SecureFtpServer& server, const Options& o, int32_t pasvFirst,
                          int32_t pasvLast);
// The options that differ and that only a restart applies.
std::vector<std::string> RestartOnlyChanges(const Options& before, const Options& after,
                                            const TlsOptions& tlsBefore, const TlsOptions& tlsAfter);

}  // namespace quorftpd
