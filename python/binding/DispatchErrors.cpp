#include "python/binding/DispatchErrors.h"

#include <optional>
#include <string>

#include "platform/ErrorInfo.h"

namespace quor::python {
namespace {

py::object& ErrorType() {
  static py::object* type =
      new py::object();  // never destroyed: outlives the interpreter's teardown
  return *type;
}

// What the status says when the component left no description.
std::string StatusText(HResult status) {
  switch (status) {
    case kMemberNotFound:
      return "Member not found.";
    case kTypeMismatch:
      return "Type mismatch.";
    case kUnknownName:
      return "Unknown name.";
    case kBadParamCount:
      return "Invalid number of parameters.";
    case kBadIndex:
      return "Invalid index.";
    case kNoConnection:
      return "The object raises no events.";
    case kClassNotRegistered:
      return "Class not registered.";
    case kNotImplemented:
      return "Not implemented.";
    case kInvalidArgument:
      return "The parameter is incorrect.";
    default:
      return "Unspecified error.";
  }
}

}  // namespace

void SetErrorType(py::object type) {
  ErrorType() = std::move(type);
}

void ClearErrorType() {
  ErrorType() = py::object();
}

void RaiseFailure(HResult status, std::string_view member) {
  const std::optional<ErrorInfo> info = TakeErrorInfo();
  const uint32_t number = ErrorNumber(status) != 0 ? ErrorNumber(status) : status;
  const std::string description =
      info && !info->description.empty() ? info->description : StatusText(status);
  py::object type =
      ErrorType() ? ErrorType() : py::reinterpret_borrow<py::object>(PyExc_RuntimeError);
  py::object error = type(number, description, info ? info->source : std::string(),
                          info ? info->helpFile : std::string(), info ? info->helpContext : 0u,
                          status, std::string(member));
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

}  // namespace quor::python
