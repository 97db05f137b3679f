/*
 * Turns a library descriptor into registry entries under ClassesRoot and takes them out again.
 * Registering goes class by class, each class's own keys first and its category second, and ends
 * with the type library; each of these groups is written by a Writer, whose status is returned.
 * Classes of kind None are passed over in both directions. The overloads without a Registry open
 * the default store and hand on to the others.
 */
#include "platform/ComponentRegistration.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <memory>

namespace quor {
namespace {

constexpr Hive kRoot = Hive::ClassesRoot;
constexpr std::string_view kCategoryDescription =
    "Controls safely initializable from persistent data";

// One write after the other; the first failure is kept and ends every later step.
class Writer {
 public:
  explicit Writer(Registry& registry) : registry_(registry) {}
  Writer& Key(const std::string& key) {
    if (Succeeded(status_)) status_ = registry_.CreateKey(kRoot, key);
    return *this;
  }
  Writer& Value(const std::string& key, std::string_view name, std::string_view data) {
    if (Succeeded(status_)) status_ = registry_.WriteString(kRoot, key, name, data);
    return *this;
  }
  // A failed delete ends the chain as a failed write does, so a first registration depends on
  // DeleteTree succeeding for a key that is not there.
  Writer& Remove(const std::string& key) {
    if (Succeeded(status_)) status_ = registry_.DeleteTree(kRoot, key);
    return *this;
  }
  HResult status() const { return status_; }

 private:
  Registry& registry_;
  HResult status_ = kOk;
};

std::string ClassKey(const ClassDescriptor& c) {
  return "CLSID\\" + std::string(c.classId);
}

std::string TypeLibKey(const LibraryDescriptor& library) {
  return "TypeLib\\" + std::string(library.libId);
}

std::string Version(const LibraryDescriptor& library) {
  return std::to_string(library.majorVersion) + "." + std::to_string(library.minorVersion);
}

// Keeps the slash only for the root: "/opt/lib/a.so" gives "/opt/lib", "/a.so" gives "/", and a
// bare "a.so" gives ".".
std::string DirectoryOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

HResult WriteClass(Registry& registry, const LibraryDescriptor& library, const ClassDescriptor& c,
                   std::string_view module) {
  const bool control = c.registration == RegistrationKind::Control;
  const std::string versioned(c.versionedProgId);
  const std::string independent(c.progId);
  const std::string key = ClassKey(c);
  Writer w(registry);
  // All three trees go before the first write; otherwise a class that used to be a control would
  // keep its old Insertable, Control and MiscStatus keys.
  w.Remove(versioned).Remove(independent).Remove(key);
  w.Value(versioned, "", c.description).Value(versioned + "\\CLSID", "", c.classId);
  if (control) w.Key(versioned + "\\Insertable");
  w.Value(independent, "", c.description)
      .Value(independent + "\\CLSID", "", c.classId)
      .Value(independent + "\\CurVer", "", versioned);
  w.Value(key, "", c.description)
      .Value(key + "\\ProgID", "", versioned)
      .Value(key + "\\VersionIndependentProgID", "", independent)
      .Key(key + "\\Programmable");
  if (control) w.Key(key + "\\Control").Key(key + "\\Insertable");
  w.Value(key + "\\InprocServer32", "", module)
      .Value(key + "\\InprocServer32", "ThreadingModel", "Both");
  if (control) {
    w.Value(key + "\\ToolboxBitmap32", "",
            std::string(module) + ", " + std::to_string(c.toolboxBitmap))
        .Value(key + "\\MiscStatus", "", "0")
        .Value(key + "\\MiscStatus\\1", "", c.miscStatus);
  }
  w.Value(key + "\\TypeLib", "", library.libId);
  if (control) w.Value(key + "\\Version", "", c.version);
  return w.status();
}

// What the component-category manager does: the category is described once, the class
// names it among its implemented categories.
HResult WriteCategory(Registry& registry, const ClassDescriptor& c) {
  if (c.registration != RegistrationKind::Control) return kOk;
  const std::string category(kCategorySafeForInitializing);
  return Writer(registry)
      .Value("Component Categories\\" + category, "409", kCategoryDescription)
      .Key(ClassKey(c) + "\\Implemented Categories\\" + category)
      .status();
}

HResult WriteTypeLibrary(Registry& registry, const LibraryDescriptor& library,
                         std::string_view module) {
  // The version is a key level of its own, so versions 1.0 and 2.0 of one library stand side by
  // side and Remove below clears only the one being written.
  const std::string key = TypeLibKey(library) + "\\" + Version(library);
  char lcid[16];
  // Hexadecimal without prefix or leading zeros: an lcid of 1033 names the key 409. Eight digits
  // and the terminator are the most it can need.
  std::snprintf(lcid, sizeof lcid, "%x", library.lcid);
  return Writer(registry)
      .Remove(key)
      .Value(key, "", library.helpString)
      .Value(key + "\\" + lcid + "\\linux64", "", module)
      .Value(key + "\\FLAGS", "", "0")
      .Value(key + "\\HELPDIR", "", DirectoryOf(module))
      .status();
}

}  // namespace

HResult RegisterComponentLibrary(Registry& registry, const LibraryDescriptor& library,
                                 std::string_view modulePath) {
  // ModulePathOf gives an empty path when it cannot name the library; stopping here leaves an
  // earlier registration as it was, since nothing has been removed yet.
  if (modulePath.empty()) return kFail;
  for (const ClassDescriptor* c : library.classes) {
    if (c->registration == RegistrationKind::None) continue;
    if (HResult hr = WriteClass(registry, library, *c, modulePath); Failed(hr)) return hr;
    // Must follow WriteClass, which deletes the whole class key and with it the Implemented
    // Categories subkey written here.
    if (HResult hr = WriteCategory(registry, *c); Failed(hr)) return hr;
  }
  return WriteTypeLibrary(registry, library, modulePath);
}

void UnregisterComponentLibrary(Registry& registry, const LibraryDescriptor& library) {
  for (const ClassDescriptor* c : library.classes) {
    if (c->registration == RegistrationKind::None) continue;
    registry.DeleteTree(kRoot, c->versionedProgId);
    registry.DeleteTree(kRoot, c->progId);
    // The class key holds its Implemented Categories; the category's own description is
    // shared with every other class that implements it and stays.
    registry.DeleteTree(kRoot, ClassKey(*c));
  }
  const std::string typeLib = TypeLibKey(library);
  registry.DeleteTree(kRoot, typeLib + "\\" + Version(library));
  // The library key is shared by its versions: with 1.0 and 2.0 registered, removing 1.0 leaves it
  // for 2.0, and it goes only when no subkey or value is left.
  if (registry.SubKeys(kRoot, typeLib).empty() && registry.ValueNames(kRoot, typeLib).empty()) {
    registry.DeleteTree(kRoot, typeLib);
  }
}

HResult RegisterComponentLibrary(const LibraryDescriptor& library, std::string_view modulePath) {
  std::unique_ptr<Registry> registry;
  if (HResult hr = Registry::OpenDefault(&registry); Failed(hr)) return hr;
  return RegisterComponentLibrary(*registry, library, modulePath);
}

// Reports kOk even when the store cannot be opened, in line with the removal itself, whose
// failures are not reported.
HResult UnregisterComponentLibrary(const LibraryDescriptor& library) {
  std::unique_ptr<Registry> registry;
  if (Succeeded(Registry::OpenDefault(&registry))) UnregisterComponentLibrary(*registry, library);
  return kOk;
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
  // The path the library was loaded under, as the platform's module file name is; only a
  // relative one is resolved.
  if (info.dli_fname[0] == '/') return info.dli_fname;
  char resolved[PATH_MAX];
  // A path that cannot be resolved is returned as the loader gave it, so an empty result keeps its
  // one meaning: no library is known for the address.
  if (!realpath(info.dli_fname, resolved)) return info.dli_fname;
  return resolved;
}

}  // namespace quor
