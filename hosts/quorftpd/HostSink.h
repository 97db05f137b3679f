// quorftpd's own answers to the events of its server: logins checked against the users
// file, the protection rule for transfers, and the verbs that stock clients send and the
// engine leaves to the host (FEAT, OPTS; PBSZ and PROT through TlsSetup).
#pragma once

#include <memory>

#include "ftpserver/control/SecureFtpServer.h"
#include "hosts/quorftpd/SiteAccess.h"
#include "hosts/quorftpd/TlsSetup.h"

namespace quorftpd {

// authentication: the server's Authentication mode; extensions: whether the extension
// module answers before this sink.
quor::Ref<quor::SecureFtpServerEventSink> MakeHostSink(std::shared_ptr<SiteAccess> access, bool hashLogin,
                                                       const TlsOptions& tls, int32_t authentication,
                                                       bool extensions);

}  // namespace quorftpd
