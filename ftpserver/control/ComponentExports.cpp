// The four entry points of the in-process component library and its descriptor function,
// all extern "C" so that a host or quor-regsvr finds them with dlsym.
#include "ftpserver/control/SecureFtpServerLibrary.h"
#include "ftpserver/engine/FtpModule.h"
#include "platform/ComponentRegistration.h"

namespace quor::ftp {

ComponentModule& FtpModule() {
  static ComponentModule module;
  return module;
}

namespace {
// An address inside this library: dladdr names the library from it. (The address of an
// exported function could resolve to another library's entry point of the same name.)
const char kAnchor = 0;
}  // namespace

}  // namespace quor::ftp

using quor::HResult;

extern "C" {

QUOR_FTP_API const quor::LibraryDescriptor* QuorLibraryDescriptor() {
  return &quor::SecureFtpServerLibrary();
}

QUOR_FTP_API HResult DllRegisterServer() {
  return quor::RegisterComponentLibrary(quor::SecureFtpServerLibrary(),
                                        quor::ModulePathOf(&quor::ftp::kAnchor));
}

QUOR_FTP_API HResult DllUnregisterServer() {
  return quor::UnregisterComponentLibrary(quor::SecureFtpServerLibrary());
}

QUOR_FTP_API HResult DllGetClassObject(const char* classId, quor::ClassFactory** out) {
  return quor::GetClassFactory(quor::SecureFtpServerLibrary(), quor::ftp::FtpModule(), classId,
                               out);
}

QUOR_FTP_API HResult DllCanUnloadNow() {
  return quor::ftp::FtpModule().CanUnloadNow();
}

}  // extern "C"
