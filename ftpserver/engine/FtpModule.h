// The unload counter of libQuorSecureFtpServer.so (ComponentModule.h): every object of the
// library's classes holds a ModuleObject on it, so DllCanUnloadNow knows when none is left.
#pragma once

#include "platform/ComponentModule.h"

namespace quor::ftp {

ComponentModule& FtpModule();

}  // namespace quor::ftp
