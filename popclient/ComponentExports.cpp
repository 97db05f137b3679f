// The four entry points of the in-process component library and its descriptor function,
// all extern "C" so that a host or quor-regsvr finds them with dlsym.
#include "platform/ComponentRegistration.h"
#include "popclient/PopModule.h"
#include "popclient/SecurePopLibrary.h"

namespace quor::pop {

ComponentModule& PopModule() {
  static ComponentModule module;
  return module;
}

namespace {
// An address inside this library: dladdr names the library from it. (The address of an
// exported function could resolve to another library's entry point of the same name.)
const char kAnchor = 0;
}  // namespace

}  // namespace quor::pop

using quor::HResult;

extern "C" {

QUOR_MAIL_API const quor::LibraryDescriptor* QuorLibraryDescriptor() {
  return &quor::SecurePopLibrary();
}

QUOR_MAIL_API HResult DllRegisterServer() {
  return quor::RegisterComponentLibrary(quor::SecurePopLibrary(),
                                        quor::ModulePathOf(&quor::pop::kAnchor));
}

QUOR_MAIL_API HResult DllUnregisterServer() {
  return quor::UnregisterComponentLibrary(quor::SecurePopLibrary());
}

QUOR_MAIL_API HResult DllGetClassObject(const char* classId, quor::ClassFactory** out) {
  return quor::GetClassFactory(quor::SecurePopLibrary(), quor::pop::PopModule(), classId, out);
}

QUOR_MAIL_API HResult DllCanUnloadNow() {
  return quor::pop::PopModule().CanUnloadNow();
}

}  // extern "C"
