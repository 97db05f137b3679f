/*
 * Makes class factories for the classes of a library descriptor, and lets each factory create
 * objects and pass lock calls on to the library's ComponentModule.
 */
#include "platform/ComponentModule.h"

#include "platform/Text.h"

namespace quor {

HResult ClassFactory::CreateInstance(Ref<DispatchObject>* out) {
  if (!out) return kPointer;
  if (!descriptor_.create) return kClassNotAvailable;
  *out = descriptor_.create();
  return *out ? kOk : kOutOfMemory;
}

HResult ClassFactory::LockServer(bool lock) {
  if (lock) {
    module_.Lock();
  } else {
    module_.Unlock();
  }
  return kOk;
}

HResult GetClassFactory(const LibraryDescriptor& library, ComponentModule& module,
                        const char* classId, ClassFactory** out) {
  if (!out || !classId) return kPointer;
  *out = nullptr;
  for (const ClassDescriptor* c : library.classes) {
    // An entry without a create function is passed over, so it ends like an unknown id:
    // kClassNotAvailable with *out null.
    if (EqualsNoCase(c->classId, classId) && c->create) {
      *out = new ClassFactory(*c, module);
      return kOk;
    }
  }
  return kClassNotAvailable;
}

}  // namespace quor
