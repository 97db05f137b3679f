#include "platform/ClassTable.h"

#include <dlfcn.h>

#include <string>
#include <vector>

#include "platform/Text.h"

namespace quor {
namespace {

std::vector<ClassInfo>& Classes() {
  static std::vector<ClassInfo> classes;
  return classes;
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

}  // namespace

void ClassTable::Register(const ClassDescriptor& d) {
  if (!d.create) return;
  Register(ClassInfo{std::string(d.progId), std::string(d.versionedProgId), std::string(d.classId),
                     d.create});
}

void ClassTable::Register(ClassInfo info) {
  for (ClassInfo& c : Classes()) {
    if (EqualsNoCase(c.progId, info.progId)) {
      c = std::move(info);
      return;
    }
  }
  Classes().push_back(std::move(info));
}

const ClassInfo* ClassTable::Find(std::string_view key) {
  if (key.empty()) return nullptr;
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
