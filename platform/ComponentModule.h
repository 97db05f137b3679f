// The unload rule of an in-process component library: it may be unloaded when none of its
// objects exists and no host holds one of its class factories locked.
//
// Each library owns one ComponentModule; its objects hold a ModuleObject member for their
// lifetime, and its class factories count LockServer calls here. The counts are atomic so
// that DllCanUnloadNow may be asked from any thread; objects themselves stay on the thread
// that created them.
#pragma once

#include <atomic>

#include "platform/ClassDescriptor.h"
#include "platform/HResult.h"
#include "platform/PlatformExport.h"

namespace quor {

class QUOR_PLATFORM_API ComponentModule {
 public:
  void ObjectCreated() { objects_.fetch_add(1); }
  void ObjectDestroyed() { objects_.fetch_sub(1); }
  void Lock() { locks_.fetch_add(1); }
  void Unlock() { locks_.fetch_sub(1); }
  // kOk when the library may be unloaded, kFalse otherwise (DllCanUnloadNow's answer).
  HResult CanUnloadNow() const { return objects_.load() == 0 && locks_.load() == 0 ? kOk : kFalse; }
  long Objects() const { return objects_.load(); }

 private:
  std::atomic<long> objects_{0};
  std::atomic<long> locks_{0};
};

// Counts its owner as a live object of module from construction to destruction.
class ModuleObject {
 public:
  explicit ModuleObject(ComponentModule& module) : module_(module) { module_.ObjectCreated(); }
  ~ModuleObject() { module_.ObjectDestroyed(); }
  ModuleObject(const ModuleObject&) = delete;
  ModuleObject& operator=(const ModuleObject&) = delete;

 private:
  ComponentModule& module_;
};

// The class factory of one class of a library: what DllGetClassObject hands out. Lives on
// any thread; the objects it makes belong to the thread that calls CreateInstance.
class QUOR_PLATFORM_API ClassFactory : public RefCounted {
 public:
  ClassFactory(const ClassDescriptor& descriptor, ComponentModule& module)
      : descriptor_(descriptor), module_(module) {}

  // A new object of the class (its creation reference in *out).
  HResult CreateInstance(Ref<DispatchObject>* out);
  // lock true keeps the library loaded until a matching LockServer(false).
  HResult LockServer(bool lock);
  const ClassDescriptor& descriptor() const { return descriptor_; }

 private:
  const ClassDescriptor& descriptor_;
  ComponentModule& module_;
};

// DllGetClassObject over a library's descriptor: a new factory for classId (compared
// without regard to case), or kClassNotAvailable.
QUOR_PLATFORM_API HResult GetClassFactory(const LibraryDescriptor& library, ComponentModule& module,
                                          const char* classId, ClassFactory** out);

}  // namespace quor
