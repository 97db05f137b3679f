/*
 * Holds the binding's one set of hooks, made on first use.
 */
#include "python/binding/PackageHooks.h"

namespace quor::python {

PackageHooks& Hooks() {
  static PackageHooks* hooks = new PackageHooks();
  return *hooks;
}

void ClearHooks() {
  Hooks() = PackageHooks();
}

}  // namespace quor::python
