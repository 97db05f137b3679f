// A library's type description printed as interface-definition text: the library block,
// every enumeration, interface (each member with its DISPID, parameters and types),
// event interface and class, in the order the descriptor lists them; hidden members and
// accessors carry "hidden", and enumerations without members are left out, so the text
// compiles. Deterministic, so scripts and tests may compare it. No state; callable from any
// thread.
#pragma once

#include <string>

#include "platform/ClassDescriptor.h"
#include "platform/PlatformExport.h"

namespace quor {

QUOR_PLATFORM_API std::string TypeLibraryText(const LibraryDescriptor& library);

}  // namespace quor
