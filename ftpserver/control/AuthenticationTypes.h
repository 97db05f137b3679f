// The flags of the server's Authentication property, which hosts set and test.
#pragma once

#include <cstdint>

#include "ftpserver/control/FtpExport.h"

namespace quor::ftp {

// AuthenticationTypeConstants: flags of the server's Authentication property.
enum AuthenticationTypeConstants : int32_t {
  atNone = 0,
  atSecureData = 1,
  atImplicitControl = 2,
  atExplicitControl = 4,
  atHashLogin = 8,
  atExplicitAutoControl = 16,
  atImplicitNormal = 3,
  atExplicitNormal = 5,
  atFirewallReady = 9,
};

// Any mode with atExplicitControl or atExplicitAutoControl.
QUOR_FTP_API bool IsExplicitMode(int32_t authentication);

}  // namespace quor::ftp
