// Values between Variants and Python objects, as a scripting host maps them: 16-bit Booleans
// to bool, numbers to int, texts to str (bytes that are not UTF-8 kept through
// surrogateescape), byte arrays to bytes, objects to wrapped objects, Empty and Null to None.
#pragma once

#include <pybind11/pybind11.h>

#include "platform/Variant.h"

namespace quor::python {

namespace py = pybind11;

// A by-reference argument as Python sees it: quor.ByRef, whose value a handler may change.
struct ByRefBox {
  py::object value = py::none();
};

py::object ToPython(const Variant& value);
// TypeError for a Python value that has no Variant form.
Variant FromPython(const py::handle& value);

}  // namespace quor::python
