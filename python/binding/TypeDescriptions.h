// The type libraries of the component libraries as Python data, from which the package
// builds attribute lists, docstrings and constants: interfaces with their members and
// parameters, enumerations, and classes with their default and event interfaces.
#pragma once

#include <pybind11/pybind11.h>

namespace quor::python {

namespace py = pybind11;

void BindTypeDescriptions(py::module_& module);

}  // namespace quor::python
