#include "platform/ErrorInfo.h"

#include <utility>

namespace quor {
namespace {
thread_local std::optional<ErrorInfo> tCurrent;
}

void SetErrorInfo(ErrorInfo info) { tCurrent = std::move(info); }
void ClearErrorInfo() { tCurrent.reset(); }
std::optional<ErrorInfo> TakeErrorInfo() { return std::exchange(tCurrent, std::nullopt); }
const std::optional<ErrorInfo>& PeekErrorInfo() { return tCurrent; }

}  // namespace quor
