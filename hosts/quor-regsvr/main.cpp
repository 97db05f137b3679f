// quor-regsvr: the registration tool of the component libraries.
//
//   quor-regsvr LIB              calls LIB's DllRegisterServer
//   quor-regsvr -u LIB           calls LIB's DllUnregisterServer
//   quor-regsvr --typelib LIB    prints LIB's type library as interface-definition text
//   quor-regsvr --dump [KEY]     prints the registry store (below KEY), sorted
//
// The store is $QUOR_REGISTRY, by default under the user's data directory. Exit status 0
// on success; otherwise a line on standard error with the failing status in hex.
#include <dlfcn.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/ClassDescriptor.h"
#include "platform/HResult.h"
#include "platform/Registry.h"
#include "platform/RegistryDump.h"
#include "platform/TypeLibraryText.h"

namespace {

using quor::HResult;

int Fail(const std::string& what, HResult status) {
  std::fprintf(stderr, "quor-regsvr: %s failed: 0x%08X\n", what.c_str(), status);
  return 1;
}

// A path with a '/' is made absolute, so that the library registers under its full path;
// a bare name is left to the loader's search, as dlopen does.
std::string LoadablePath(const std::string& library) {
  if (library.find('/') == std::string::npos) return library;
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(library, ignored);
  return absolute.empty() ? library : absolute.lexically_normal().string();
}

void* Load(const std::string& library) {
  void* handle = dlopen(LoadablePath(library).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    std::fprintf(stderr, "quor-regsvr: cannot load %s: %s\n", library.c_str(), dlerror());
  return handle;
}

int CallEntryPoint(const std::string& library, const char* name) {
  void* handle = Load(library);
  if (!handle) return 1;
  auto entry = reinterpret_cast<HResult (*)()>(dlsym(handle, name));
  if (!entry) {
    std::fprintf(stderr, "quor-regsvr: %s has no %s\n", library.c_str(), name);
    return 1;
  }
  HResult status = entry();
  return quor::Failed(status) ? Fail(name, status) : 0;
}

int PrintTypeLibrary(const std::string& library) {
  void* handle = Load(library);
  if (!handle) return 1;
  auto describe = reinterpret_cast<quor::LibraryDescriptorFunction>(
      dlsym(handle, quor::kLibraryDescriptorSymbol));
  if (!describe || !describe()) {
    std::fprintf(stderr, "quor-regsvr: %s holds no type library\n", library.c_str());
    return 1;
  }
  std::fputs(quor::TypeLibraryText(*describe()).c_str(), stdout);
  return 0;
}

int Dump(const std::string& key) {
  const std::string file = quor::Registry::DefaultLocation();
  std::error_code ignored;
  // Nothing was ever registered: the store is empty, and looking must not make one.
  if (!std::filesystem::exists(file, ignored)) return 0;
  std::unique_ptr<quor::Registry> registry;
  if (HResult hr = quor::Registry::OpenDefault(&registry, quor::Registry::Access::ReadOnly);
      quor::Failed(hr)) {
    return Fail("opening " + file, hr);
  }
  std::optional<std::string> text = quor::DumpRegistry(*registry, key);
  if (!text) {
    std::fprintf(stderr, "quor-regsvr: %s names no hive\n", key.c_str());
    return 1;
  }
  std::fputs(text->c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"quor-regsvr: register a component library, print its type library or the registry"};
  bool unregister = false;
  bool typelib = false;
  bool dump = false;
  std::string target;
  app.add_flag("-u,--unregister", unregister, "unregister LIB");
  app.add_flag("--typelib", typelib, "print LIB's type library");
  app.add_flag("--dump", dump, "print the registry store, or the key given, sorted");
  app.add_option("target", target,
                 "the library (LIB), or with --dump a key such as HKEY_CLASSES_ROOT\\CLSID");
  CLI11_PARSE(app, argc, argv);

  if (unregister + typelib + dump > 1) {
    std::fprintf(stderr, "quor-regsvr: -u, --typelib and --dump exclude each other\n");
    return 2;
  }
  if (dump) return Dump(target);
  if (target.empty()) {
    std::fprintf(stderr, "%s", app.help().c_str());
    return 2;
  }
  if (typelib) return PrintTypeLibrary(target);
  return CallEntryPoint(target, unregister ? "DllUnregisterServer" : "DllRegisterServer");
}
