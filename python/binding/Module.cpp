// _quor: the native half of the quor package (python/quor), which builds the Python face of
// every class from what this module reports.
#include <pybind11/pybind11.h>

#include "ftpserver/control/SecureFtpServer.h"
#include "platform/ClassTable.h"
#include "popclient/SecurePop.h"
#include "python/binding/DispatchErrors.h"
#include "python/binding/LoopBinding.h"
#include "python/binding/ObjectHandle.h"
#include "python/binding/PackageHooks.h"
#include "python/binding/PythonSink.h"
#include "python/binding/TypeDescriptions.h"
#include "python/binding/VariantConversion.h"

namespace py = pybind11;
using namespace quor;
using namespace quor::python;

namespace {

// Makes the object through the class table and ties the new handle to the calling thread. A
// failure is raised under a member name that includes the ProgID.
ObjectHandle Create(const std::string& progId) {
  Ref<DispatchObject> object;
  if (HResult hr = ClassTable::CreateByProgId(progId, &object); Failed(hr)) {
    RaiseFailure(hr, "create(" + progId + ")");
  }
  // This is the bare Handle: unlike objects that pass through ToPython, it does not go to the
  // wrapper hook.
  return ObjectHandle(std::move(object));
}

}  // namespace

PYBIND11_MODULE(_quor, module) {
  // Both registrations run during import, before Python code can reach create().
  RegisterSecureFtpServerClasses();
  RegisterSecurePopClasses();

  // Convert and PythonSink cast ByRefBox to and from Python, which pybind11 can do only for a
  // registered class.
  py::class_<ByRefBox>(
      module, "ByRef",
      "A by-reference argument: the callee (or an event handler) may change value.")
      .def(py::init([](py::object value) { return ByRefBox{std::move(value)}; }),
           py::arg("value") = py::none())
      .def_readwrite("value", &ByRefBox::value)
      .def("__repr__", [](const ByRefBox& box) {
        // A box that holds the text a shows as quor.ByRef('a').
        return "quor.ByRef(" + std::string(py::repr(box.value)) + ")";
      });

  // No constructor is bound, so Python gets handles only from create() or from values that
  // ToPython converts.
  py::class_<ObjectHandle>(module, "Handle")
      .def("invoke", &ObjectHandle::Invoke)
      .def("id_of_name", &ObjectHandle::IdOfName)
      .def("members", &ObjectHandle::Members)
      .def("advise", &ObjectHandle::Advise)
      .def("unadvise", &ObjectHandle::Unadvise)
      .def("items", &ObjectHandle::Items)
      .def("identity", &ObjectHandle::Identity)
      .def("table_key", &ObjectHandle::TableKey);

  module.def("create", &Create, py::arg("prog_id"),
             "A new object of the class registered under prog_id.");
  // Until the package calls these three setters, ToPython returns bare handles, RaiseFailure
  // raises RuntimeError and a handler's exception is printed.
  module.def("_set_wrapper", [](py::object wrapper) { Hooks().wrapper = std::move(wrapper); });
  module.def("_set_error_type", [](py::object type) { Hooks().errorType = std::move(type); });
  module.def("_set_handler_error_hook",
             [](py::object hook) { Hooks().handlerError = std::move(hook); });
  BindLoop(module);
  BindTypeDescriptions(module);

  // Objects the package keeps would otherwise be released after the interpreter.
  py::module_::import("atexit").attr("register")(py::cpp_function(&ClearHooks));
}
