// The mail library's registration entry points and its unload count.
#include "platform/ComponentLibraryExports.h"
#include "popclient/PopModule.h"
#include "popclient/SecurePopLibrary.h"

namespace quor::pop {

ComponentModule& PopModule() {
  static ComponentModule module;
  return module;
}

namespace {
const char kAnchor = 0;
}  // namespace

}  // namespace quor::pop

QUOR_COMPONENT_LIBRARY_EXPORTS(QUOR_MAIL_API, quor::SecurePopLibrary(), quor::pop::PopModule(),
                               quor::pop::kAnchor)
