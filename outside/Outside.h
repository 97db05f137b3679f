// Registration of every outside class linked into the process.
#pragma once

namespace quor {

// Transport, FTP objects, stream and strings; safe to call more than once.
void RegisterOutsideClasses();

}  // namespace quor
