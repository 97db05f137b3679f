// The unload counter of libQuorSecureMail.so (ComponentModule.h): every SecurePop holds a
// ModuleObject on it, so DllCanUnloadNow knows when none is left.
#pragma once

#include "platform/ComponentModule.h"

namespace quor::pop {

ComponentModule& PopModule();

}  // namespace quor::pop
