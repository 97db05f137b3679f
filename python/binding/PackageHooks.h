// What the Python package hands the native module once, at import: how to wrap an object,
// which exception a failed call raises, and whom to tell of a handler's exception.
#pragma once

#include <pybind11/pybind11.h>

namespace quor::python {

namespace py = pybind11;

struct PackageHooks {
  py::object wrapper;       // wrapper(handle) -> the object's Python class instance
  py::object errorType;     // quor.Error
  py::object handlerError;  // hook(event name, exception)
};

// Never destroyed: a hook may be read while the interpreter tears down.
PackageHooks& Hooks();
// Releases the hooks while the interpreter still runs (at exit).
void ClearHooks();

}  // namespace quor::python
