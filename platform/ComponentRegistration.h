// Registration of an in-process component library from its descriptor: the registry
// entries of each class, its implemented category and its type library, and their removal.
// These are what a library's DllRegisterServer / DllUnregisterServer do; they open the
// default registry store (QUOR_REGISTRY) and use it on the calling thread only.
//
// Every entry is its own atomic write: the first failure ends RegisterComponentLibrary
// with its status and the entries written before it stay. Each class's keys (its two
// ProgID keys and CLSID\{class id}) are removed before they are written, so a second
// registration replaces them whole; HKEY_CLASSES_ROOT\CLSID itself is never removed.
#pragma once

#include <string>
#include <string_view>

#include "platform/ClassDescriptor.h"
#include "platform/HResult.h"
#include "platform/Registry.h"
#include "platform/RegistryExport.h"

namespace quor {

// The component category "safe for initializing" that the controls implement.
inline constexpr std::string_view kCategorySafeForInitializing =
    "{7DD95802-9882-11CF-9FA9-00AA006C42C4}";

// modulePath is the library's full path (InprocServer32, ToolboxBitmap32, the type
// library's path; its directory is the type library's help directory).
QUOR_REGISTRY_API HResult RegisterComponentLibrary(Registry& registry,
                                                   const LibraryDescriptor& library,
                                                   std::string_view modulePath);
// Removes what RegisterComponentLibrary writes; failures are ignored.
QUOR_REGISTRY_API void UnregisterComponentLibrary(Registry& registry,
                                                  const LibraryDescriptor& library);

// Both over the default store, for the library exports.
QUOR_REGISTRY_API HResult RegisterComponentLibrary(const LibraryDescriptor& library,
                                                   std::string_view modulePath);
QUOR_REGISTRY_API HResult UnregisterComponentLibrary(const LibraryDescriptor& library);

// The full path of the loaded shared object that holds address; empty when unknown.
QUOR_REGISTRY_API std::string ModulePathOf(const void* address);

}  // namespace quor
