#include "platform/RegistryActivation.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>

#include "platform/ComponentModule.h"

namespace quor {
namespace {

using GetClassObjectFunction = HResult (*)(const char*, ClassFactory**);

}  // namespace

std::string ResolveClassId(Registry& registry, std::string_view key) {
  if (key.empty()) return {};
  if (key.front() == '{') {
    return registry.KeyExists(Hive::ClassesRoot, "CLSID\\" + std::string(key)) ? std::string(key)
                                                                               : std::string();
  }
  // A version-independent ProgID names its class directly; through CurVer as a fallback.
  if (auto id = registry.ReadString(Hive::ClassesRoot, std::string(key) + "\\CLSID", ""))
    return *id;
  if (auto current = registry.ReadString(Hive::ClassesRoot, std::string(key) + "\\CurVer", "")) {
    if (auto id = registry.ReadString(Hive::ClassesRoot, *current + "\\CLSID", "")) return *id;
  }
  return {};
}

HResult CreateThroughRegistry(Registry& registry, std::string_view key, Ref<DispatchObject>* out) {
  const std::string classId = ResolveClassId(registry, key);
  if (classId.empty()) return kClassNotRegistered;
  auto module =
      registry.ReadString(Hive::ClassesRoot, "CLSID\\" + classId + "\\InprocServer32", "");
  if (!module || module->empty()) return kClassNotRegistered;
  // RTLD_LOCAL: two component libraries export the same entry-point names; each is reached
  // through its own handle only.
  void* library = dlopen(module->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return kClassNotRegistered;
  auto getClassObject =
      reinterpret_cast<GetClassObjectFunction>(dlsym(library, "DllGetClassObject"));
  if (!getClassObject) return kClassNotRegistered;
  ClassFactory* raw = nullptr;
  if (HResult hr = getClassObject(classId.c_str(), &raw); Failed(hr)) return hr;
  Ref<ClassFactory> factory = Ref<ClassFactory>::Adopt(raw);
  return factory->CreateInstance(out);
}

}  // namespace quor

extern "C" quor::HResult QuorCreateThroughRegistry(const char* key, quor::DispatchObject** out) {
  using namespace quor;
  if (!key || !out) return kPointer;
  *out = nullptr;
  // A process that never registered anything has no store; asking must not create one.
  std::error_code ignored;
  if (!std::filesystem::exists(Registry::DefaultLocation(), ignored)) return kClassNotRegistered;
  std::unique_ptr<Registry> registry;
  // Creating only looks classes up: a store the user cannot write serves as well.
  if (HResult hr = Registry::OpenDefault(&registry, Registry::Access::ReadOnly); Failed(hr)) {
    return kClassNotRegistered;
  }
  Ref<DispatchObject> object;
  HResult hr = CreateThroughRegistry(*registry, key, &object);
  if (Succeeded(hr)) *out = object.Detach();
  return hr;
}
