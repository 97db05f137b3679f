/*
 * Turns events of a dispatch object into calls of Python functions. The constructor fills a map
 * from DISPID to handler, which Invoke searches before it takes the interpreter lock and converts
 * the arguments. After the handler returns or raises, by-reference values are written back, and
 * its exceptions go to Report.
 */
#include "python/binding/PythonSink.h"

#include <vector>

#include "python/binding/PackageHooks.h"
#include "python/binding/VariantConversion.h"

namespace quor::python {
namespace {

void Report(const py::object& name, py::error_already_set& error) {
  if (Hooks().handlerError) {
    try {
      Hooks().handlerError(name, error.value());
      return;
    } catch (py::error_already_set& hookError) {
      // If the hook itself raises, its exception is printed in place of the handler's. PyErr_Print
      // needs the error restored first and clears it.
      hookError.restore();
      PyErr_Print();
      return;
    }
  }
  error.restore();
  PyErr_Print();
}

}  // namespace

PythonSink::PythonSink(const py::dict& handlers) {
  for (const auto& [id, entry] : handlers) {
    // Borrowed without conversion, so each entry must already be a tuple.
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
    handlers_[id.cast<DispId>()] = Handler{pair[0], pair[1]};
  }
}

PythonSink::~PythonSink() {
  if (!Py_IsInitialized()) {
    // The interpreter is gone: its objects can no longer be released.
    for (auto& [id, handler] : handlers_) {
      // Gives up the pointer without touching the reference count, so the map's own destruction
      // has nothing left to release.
      handler.name.release();
      handler.call.release();
    }
    return;
  }
  py::gil_scoped_acquire locked;
  handlers_.clear();
}

HResult PythonSink::Invoke(DispId id, InvokeKind, std::span<Variant> args, Variant*) {
  auto found = handlers_.find(id);
  if (found == handlers_.end()) return kOk;  // an event the handler does not take
  py::gil_scoped_acquire locked;
  // Entries for by-value arguments stay null, which is how the write-back loop skips them.
  std::vector<py::object> boxes(args.size());
  py::tuple values(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].type() == Variant::Type::ByRef) {
      boxes[i] = py::cast(ByRefBox{ToPython(args[i])});
      values[i] = boxes[i];
    } else {
      values[i] = ToPython(args[i]);
    }
  }
  try {
    found->second.call(*values);
  } catch (py::error_already_set& error) {
    Report(found->second.name, error);
  }
  // Also runs after a handler raised. Each box has its own try, so one that holds an unusable
  // value does not keep the others from being written.
  for (size_t i = 0; i < args.size(); ++i) {
    if (!boxes[i]) continue;
    try {
      args[i].Deref() = FromPython(boxes[i].cast<ByRefBox&>().value);
    } catch (py::error_already_set& error) {
      Report(found->second.name, error);
    } catch (const py::type_error& error) {
      // FromPython throws a C++ type_error here, so it is first made a Python error, the form
      // Report takes.
      PyErr_SetString(PyExc_TypeError, error.what());
      py::error_already_set raised;
      Report(found->second.name, raised);
    }
  }
  return kOk;
}

}  // namespace quor::python
