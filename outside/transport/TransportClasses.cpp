/*
 * Enters the transport's classes in the class table, each as a pair of ProgIDs, a class id and a
 * factory that hands out the new object as a plain DispatchObject.
 */
#include "outside/transport/Certificate.h"
#include "outside/transport/CertificateStore.h"
#include "outside/transport/PlainListener.h"
#include "outside/transport/SecureListener.h"
#include "outside/transport/SecureTcp.h"
#include "outside/transport/TransportConstants.h"
#include "platform/ClassTable.h"

namespace quor {
namespace {

template <class T>
void RegisterClass(const char* progId, const char* classId) {
  // The second name is the ProgID with ".1" appended: "Quor.SecureTcp" also gets
  // "Quor.SecureTcp.1". The factory captures nothing, T being fixed at compile time, and makes a
  // new object at each call.
  ClassTable::Register(ClassInfo{progId, std::string(progId) + ".1", classId,
                                 [] { return Ref<DispatchObject>(MakeRef<T>()); }});
}

}  // namespace

void RegisterTransportClasses() {
  RegisterClass<SecureListener>(kSecureListenerProgId, kSecureListenerClassId);
  RegisterClass<SecureTcp>(kSecureTcpProgId, kSecureTcpClassId);
  RegisterClass<PlainListener>(kPlainListenerProgId, kPlainListenerClassId);
  // Certificates have no class id of their own; hosts create them by ProgID only.
  RegisterClass<Certificate>(kCertificateProgId, "");
  RegisterClass<CertificateStore>(kCertificateStoreProgId, kCertificateStoreClassId);
}

}  // namespace quor
