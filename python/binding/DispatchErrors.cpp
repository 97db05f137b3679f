#include "python/binding/DispatchErrors.h"

#include <cstdio>
#include <optional>
#include <string>

#include "platform/ErrorInfo.h"
#include "python/binding/PackageHooks.h"

namespace quor::python {
namespace {

// A failure that left no description (creation by an unknown ProgID does not pass through
// a dispatcher, which would have written one).
std::string StatusText(HResult status) {
  char text[64];
  std::snprintf(text, sizeof text, "The call failed with status 0x%08X.", status);
  return text;
}

}  // namespace

void RaiseFailure(HResult status, std::string_view member) {
  const std::optional<ErrorInfo> info = TakeErrorInfo();
  const uint32_t number = ErrorNumber(status) != 0 ? ErrorNumber(status) : status;
  const std::string description =
      info && !info->description.empty() ? info->description : StatusText(status);
  py::object type =
      Hooks().errorType ? Hooks().errorType : py::reinterpret_borrow<py::object>(PyExc_RuntimeError);
  py::object error = type(number, description, info ? info->source : std::string(),
                          info ? info->helpFile : std::string(), info ? info->helpContext : 0u,
                          status, std::string(member));
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

}  // namespace quor::python
