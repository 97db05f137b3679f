// The client side of the hash login, for hosts and their clients (the server side is the
// engine's own; see ftpserver/engine/HashLogin.h for the scheme).
#pragma once

#include <string>
#include <string_view>

#include "ftpserver/control/FtpExport.h"

namespace quor::ftp {

// From the 512 challenge characters (or the whole 331 reply line), the shared key text and
// the password, the 512-character answer to send as the PASS parameter. The password is
// padded with zero bytes to 256 bytes. Empty when the challenge cannot be found.
QUOR_FTP_API std::string HashLoginAnswer(std::string_view challenge, std::string_view keyText,
                                         std::string_view password);

}  // namespace quor::ftp
