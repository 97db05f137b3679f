// The event sink the package connects for quor.advise: each event arrives by DISPID and
// calls the Python method named after it. A handler that raises is reported through the
// package's hook (by default the traceback on standard error) and the event returns as
// handled, so the control goes on with its default reply; values a handler stored in
// quor.ByRef arguments are handed back.
#pragma once

#include <pybind11/pybind11.h>

#include <map>

#include "platform/Dispatch.h"

namespace quor::python {

namespace py = pybind11;

class PythonSink : public DispatchObject {
 public:
  // handlers: DISPID -> (event name, callable).
  explicit PythonSink(const py::dict& handlers);
  ~PythonSink() override;

  HResult Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result) override;

 private:
  struct Handler {
    py::object name;
    py::object call;
  };
  std::map<DispId, Handler> handlers_;
};

}  // namespace quor::python
