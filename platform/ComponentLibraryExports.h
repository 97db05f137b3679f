// The four entry points of an in-process component library and its descriptor function,
// extern "C" so that a host or quor-regsvr finds them with dlsym. Each control library
// expands QUOR_COMPONENT_LIBRARY_EXPORTS once, in one of its own source files: the symbols
// must be defined inside the library they describe.
//
//   api         the library's export macro (QUOR_FTP_API, ...)
//   library     an expression giving the library's LibraryDescriptor
//   module      an expression giving the library's ComponentModule
//   anchor      an object defined inside the library: dladdr names the library from its
//               address (an exported function's address could resolve to another library's
//               entry point of the same name)
#pragma once

#include "platform/ComponentRegistration.h"

#define QUOR_COMPONENT_LIBRARY_EXPORTS(api, library, module, anchor)                   \
  extern "C" {                                                                         \
  api const quor::LibraryDescriptor* QuorLibraryDescriptor() {                         \
    return &(library);                                                                 \
  }                                                                                    \
  api quor::HResult DllRegisterServer() {                                              \
    return quor::RegisterComponentLibrary((library), quor::ModulePathOf(&(anchor)));   \
  }                                                                                    \
  api quor::HResult DllUnregisterServer() {                                            \
    return quor::UnregisterComponentLibrary((library));                                \
  }                                                                                    \
  api quor::HResult DllGetClassObject(const char* classId, quor::ClassFactory** out) { \
    return quor::GetClassFactory((library), (module), classId, out);                   \
  }                                                                                    \
  api quor::HResult DllCanUnloadNow() {                                                \
    return (module).CanUnloadNow();                                                    \
  }                                                                                    \
  }
