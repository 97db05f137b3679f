/*
 * Turns an error number into an event followed by an error result, with or without idling the
 * control first.
 */
#include "common/RaiseError.h"

#include "common/ErrorConstants.h"

namespace quor {

namespace {

HResult Report(ErrorRaisingControl& control, int32_t number) {
  const std::string text = ErrorText(number);
  control.RaiseErrorEvent(number, text);
  // Set after the event, so error information left by a handler does not replace it.
  return ReportError(number, text, control.ErrorSource());
}

}  // namespace

HResult RaiseError(ErrorRaisingControl& control, int32_t number) {
  control.ReturnToIdle();
  return Report(control, number);
}

HResult RaiseRefusal(ErrorRaisingControl& control, int32_t number) {
  return Report(control, number);
}

}  // namespace quor
