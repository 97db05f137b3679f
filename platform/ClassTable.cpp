#include "platform/ClassTable.h"

#include <dlfcn.h>

#include <deque>
#include <mutex>
#include <string>

#include "platform/Text.h"

namespace quor {
namespace {

// A deque, so that what Find hands out stays where it is while others are registered.
std::deque<ClassInfo>& Classes() {
  static std::deque<ClassInfo> classes;
  return classes;
}

// Servers on several threads create their objects through the table, and each one's
// construction registers the classes it needs once more.
std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

using RegistryCreateFunction = HResult (*)(const char*, DispatchObject**);
constexpr const char* kRegistryLibrary = "libQuorRegistry.so.1";

// The store's entry point: already in the process, else its library from beside this one
// (the build tree and the install tree both keep them together), else by the usual search.
RegistryCreateFunction RegistryCreate() {
  static RegistryCreateFunction function = [] {
    if (void* f = dlsym(RTLD_DEFAULT, "QuorCreateThroughRegistry")) {
      return reinterpret_cast<RegistryCreateFunction>(f);
    }
    void* library = nullptr;
    Dl_info self{};
    static const char anchor = 0;
    if (dladdr(&anchor, &self) && self.dli_fname) {
      std::string path = self.dli_fname;
      size_t slash = path.rfind('/');
      if (slash != std::string::npos) {
        library =
            dlopen((path.substr(0, slash + 1) + kRegistryLibrary).c_str(), RTLD_NOW | RTLD_GLOBAL);
      }
    }
    if (!library) library = dlopen(kRegistryLibrary, RTLD_NOW | RTLD_GLOBAL);
    if (!library) return RegistryCreateFunction{};
    return reinterpret_cast<RegistryCreateFunction>(dlsym(library, "QuorCreateThroughRegistry"));
  }();
  return function;
}

HResult CreateThroughRegistry(std::string_view key, Ref<DispatchObject>* out) {
  RegistryCreateFunction create = RegistryCreate();
  if (!create) return kClassNotRegistered;
  DispatchObject* raw = nullptr;
  HResult hr = create(std::string(key).c_str(), &raw);
  if (Succeeded(hr)) *out = Ref<DispatchObject>::Adopt(raw);
  return hr;
}

// The same names and the same function: the same pointer, or a lambda of the same type
// (registrations capture nothing, so a lambda's type is its code).
bool SameRegistration(const ClassInfo& a, const ClassInfo& b) {
  using Create = Ref<DispatchObject> (*)();
  if (a.versionedProgId != b.versionedProgId || a.classId != b.classId) return false;
  if (a.create.target_type() != b.create.target_type()) return false;
  const Create* pointerA = a.create.target<Create>();
  const Create* pointerB = b.create.target<Create>();
  return pointerA && pointerB ? *pointerA == *pointerB : true;
}

}  // namespace

void ClassTable::Register(const ClassDescriptor& d) {
  if (!d.create) return;
  Register(ClassInfo{std::string(d.progId), std::string(d.versionedProgId), std::string(d.classId),
                     d.create});
}

void ClassTable::Register(ClassInfo info) {
  std::lock_guard lock(TableLock());
  for (ClassInfo& c : Classes()) {
    if (EqualsNoCase(c.progId, info.progId)) {
      // The same registration again changes nothing, and must not rewrite what another
      // thread may be reading.
      if (SameRegistration(c, info)) {
        return;
      }
      c = std::move(info);
      return;
    }
  }
  Classes().push_back(std::move(info));
}

const ClassInfo* ClassTable::Find(std::string_view key) {
  if (key.empty()) return nullptr;
  std::lock_guard lock(TableLock());
  for (const ClassInfo& c : Classes()) {
    if (EqualsNoCase(c.progId, key) || EqualsNoCase(c.versionedProgId, key) ||
        EqualsNoCase(c.classId, key)) {
      return &c;
    }
  }
  return nullptr;
}

HResult ClassTable::CreateByProgId(std::string_view progId, Ref<DispatchObject>* out) {
  const ClassInfo* c = Find(progId);
  if (!c || !c->create)
    return progId.empty() ? kClassNotRegistered : CreateThroughRegistry(progId, out);
  *out = c->create();
  return *out ? kOk : kOutOfMemory;
}

HResult ClassTable::CreateByClassId(std::string_view classId, Ref<DispatchObject>* out) {
  return CreateByProgId(classId, out);
}

}  // namespace quor
