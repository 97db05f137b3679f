// Creation of a class through the registry, as the class table does for a ProgID or class
// id that no library linked into the process has registered: ProgID -> CLSID ->
// InprocServer32 -> dlopen -> DllGetClassObject -> class factory -> object.
//
// Libraries opened here stay loaded for the life of the process (dlclose under a
// sanitizer or with live objects is not worth the risk); DllCanUnloadNow still answers
// for a host that asks. Call on the thread that will use the object.
#pragma once

#include <string>
#include <string_view>

#include "platform/Dispatch.h"
#include "platform/HResult.h"
#include "platform/Registry.h"
#include "platform/RegistryExport.h"

namespace quor {

// The class id ("{...}") that a ProgID names, or progIdOrClassId itself when it is a
// class id with a class key; empty when neither.
QUOR_REGISTRY_API std::string ResolveClassId(Registry& registry, std::string_view progIdOrClassId);

QUOR_REGISTRY_API HResult CreateThroughRegistry(Registry& registry,
                                                std::string_view progIdOrClassId,
                                                Ref<DispatchObject>* out);

}  // namespace quor

// The class table's entry point (found with dlsym, so libQuorPlatform.so need not link the
// store): creates through the default store; *out receives the creation reference.
extern "C" QUOR_REGISTRY_API quor::HResult QuorCreateThroughRegistry(const char* progIdOrClassId,
                                                                     quor::DispatchObject** out);
