// Thread-local error information: what a failing automation call leaves for its caller.
//
// A component that returns a failure status sets it just before returning; the caller
// reads it with TakeErrorInfo (which clears it) right after the call on the same thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/PlatformExport.h"

namespace quor {

struct ErrorInfo {
  std::string interfaceId;  // the interface whose member failed, "{...}" form
  std::string source;       // the component's ProgID
  std::string description;
  std::string helpFile;
  uint32_t helpContext = 0;
};

QUOR_PLATFORM_API void SetErrorInfo(ErrorInfo info);
QUOR_PLATFORM_API void ClearErrorInfo();
// The error information of the last failure on this thread, removed from the thread.
QUOR_PLATFORM_API std::optional<ErrorInfo> TakeErrorInfo();
// Reads it without removing it.
QUOR_PLATFORM_API const std::optional<ErrorInfo>& PeekErrorInfo();
// Counts this thread's SetErrorInfo calls, so that a caller can tell whether a call it
// made set the information (the dispatcher does, for calls that fail without setting it).
QUOR_PLATFORM_API uint64_t ErrorInfoSerial();

}  // namespace quor
