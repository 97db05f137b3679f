// Failures of Invoke as Python exceptions: quor.Error with the error information the
// component left (number, description, source, help file and context) and the status.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

#include "platform/HResult.h"

namespace quor::python {

namespace py = pybind11;

// Raises quor.Error for a failed status of a call of member, taking the thread's error
// information. Never returns.
[[noreturn]] void RaiseFailure(HResult status, std::string_view member);

}  // namespace quor::python
