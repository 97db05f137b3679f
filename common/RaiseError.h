// The error routine of a control that reports its own failures both as an event and as an
// error result (the POP3 client does; the FTP server reports through ReportError alone).
//
// RaiseError(control, n): the control returns to idle first, so that a host handler which
// calls back into it from the Error event finds it free; then the Error event is raised
// with n and ErrorText(n); then the thread's error information is set and the error
// result 0x800A0000 | n returned. Runs on the control's thread, like everything it does.
// One table of numbers and texts serves both controls (ErrorConstants.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/HResult.h"
#include "platform/PlatformExport.h"

namespace quor {

class QUOR_PLATFORM_API ErrorRaisingControl {
 public:
  virtual void ReturnToIdle() = 0;
  virtual void RaiseErrorEvent(int32_t number, const std::string& description) = 0;
  // The ProgID registered for the control's class: the source of its error information.
  virtual std::string_view ErrorSource() const = 0;

 protected:
  ~ErrorRaisingControl() = default;
};

QUOR_PLATFORM_API HResult RaiseError(ErrorRaisingControl& control, int32_t number);

// The same report for a call that is refused while an operation runs (ptBlocked) or a
// property value that is refused: the running operation is left alone, since the refused
// call has nothing to do with it.
QUOR_PLATFORM_API HResult RaiseRefusal(ErrorRaisingControl& control, int32_t number);

}  // namespace quor
