// Registration of every outside class linked into the process.
#pragma once

#include "outside/OutsideExport.h"

namespace quor {

// Transport, FTP objects, stream and strings; safe to call more than once.
QUOR_OUTSIDE_API void RegisterOutsideClasses();

}  // namespace quor
