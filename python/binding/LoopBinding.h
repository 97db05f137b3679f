// The thread's message loop for Python: run it, run it until a condition holds, or hand its
// descriptor to another loop (asyncio). The interpreter lock is released while it waits, and
// signals (Ctrl+C) are checked between rounds.
#pragma once

#include <pybind11/pybind11.h>

namespace quor::python {

namespace py = pybind11;

void BindLoop(py::module_& module);

}  // namespace quor::python
