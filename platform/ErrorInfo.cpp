/*
 * Keeps one error slot and one counter per thread. Setting fills the slot and advances the
 * counter; clearing or taking empties the slot without touching the counter.
 */
#include "platform/ErrorInfo.h"

#include <utility>

namespace quor {
namespace {
thread_local std::optional<ErrorInfo> tCurrent;
thread_local uint64_t tSerial = 0;
}  // namespace

void SetErrorInfo(ErrorInfo info) {
  tCurrent = std::move(info);
  ++tSerial;
}
uint64_t ErrorInfoSerial() { return tSerial; }
void ClearErrorInfo() { tCurrent.reset(); }
std::optional<ErrorInfo> TakeErrorInfo() { return std::exchange(tCurrent, std::nullopt); }
const std::optional<ErrorInfo>& PeekErrorInfo() { return tCurrent; }

}  // namespace quor
