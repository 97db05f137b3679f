// Creation of automation objects by ProgID or class id, as hosts and the controls do.
//
// Each library registers its classes once (an idempotent RegisterXxxClasses function);
// lookups compare ProgIDs and class ids without regard to ASCII case. Both the versioned
// ProgID ("Quor.SecureFtpServer.1") and the version-independent one resolve. A key that
// no class linked into the process answers is looked up in the registry store: its
// InprocServer32 library is loaded and asked for a class factory (RegistryActivation.h;
// the store's library is loaded on first need, from beside this library).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/ClassDescriptor.h"
#include "platform/Dispatch.h"
#include "platform/PlatformExport.h"

namespace quor {

struct ClassInfo {
  std::string progId;           // version-independent, "Quor.FtpSession"
  std::string versionedProgId;  // "Quor.FtpSession.1", may be empty
  std::string classId;          // "{...}", may be empty
  std::function<Ref<DispatchObject>()> create;
};

class QUOR_PLATFORM_API ClassTable {
 public:
  // Adds a class; a second registration of the same ProgID replaces the first.
  static void Register(ClassInfo info);
  // Adds a class from its descriptor (a class without a create function is ignored).
  static void Register(const ClassDescriptor& descriptor);
  static HResult CreateByProgId(std::string_view progId, Ref<DispatchObject>* out);
  static HResult CreateByClassId(std::string_view classId, Ref<DispatchObject>* out);
  static const ClassInfo* Find(std::string_view progIdOrClassId);
};

// Creates by ProgID and casts to the concrete class; empty on any failure.
template <class T>
Ref<T> CreateInstance(std::string_view progId) {
  Ref<DispatchObject> object;
  if (Failed(ClassTable::CreateByProgId(progId, &object))) return {};
  return RefCast<T>(object);
}

}  // namespace quor
