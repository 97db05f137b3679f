// The server library's registration entry points and its unload count.
#include "ftpserver/control/SecureFtpServerLibrary.h"
#include "ftpserver/engine/FtpModule.h"
#include "platform/ComponentLibraryExports.h"

namespace quor::ftp {

ComponentModule& FtpModule() {
  static ComponentModule module;
  return module;
}

namespace {
const char kAnchor = 0;
}  // namespace

}  // namespace quor::ftp

QUOR_COMPONENT_LIBRARY_EXPORTS(QUOR_FTP_API, quor::SecureFtpServerLibrary(),
                               quor::ftp::FtpModule(), quor::ftp::kAnchor)
