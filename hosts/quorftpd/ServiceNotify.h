// What quorftpd tells systemd (Type=notify): READY once it serves, RELOADING while it
// rereads its files on SIGHUP, STOPPING once it has begun to stop. Nothing happens outside
// systemd (no NOTIFY_SOCKET).
#pragma once

#include <string>

namespace quorftpd {

void NotifyReady(const std::string& status);
void NotifyReloading();
void NotifyStopping(const std::string& status);

}  // namespace quorftpd
