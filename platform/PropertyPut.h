// The one rule for a property put's value, which every class's member table uses.
//
// The value converts as Variant's To* conversions convert it (automation's coercions: the
// text "12" is 12, 1 is True, a number is its text) and a value that does not convert is
// refused with kTypeMismatch before the setter runs; no put takes a fallback in place of a
// value it cannot read. Range checks stay with each setter. Header only; no state.
//
//   .GetPut(6, "MaxIdleTime", getter, PutAs<int32_t>(&Server::SetMaxIdleTime))
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/HResult.h"
#include "platform/Variant.h"

namespace quor {

template <class Value>
std::optional<Value> CoercePut(const Variant& v);

template <>
inline std::optional<std::string> CoercePut<std::string>(const Variant& v) {
  return v.ToText();
}
template <>
inline std::optional<int32_t> CoercePut<int32_t>(const Variant& v) {
  return v.ToInt32();
}
template <>
inline std::optional<int64_t> CoercePut<int64_t>(const Variant& v) {
  return v.ToInt64();
}
template <>
inline std::optional<uint32_t> CoercePut<uint32_t>(const Variant& v) {
  std::optional<int64_t> n = v.ToInt64();
  if (!n || *n < 0 || *n > static_cast<int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<uint32_t>(*n);
}
template <>
inline std::optional<bool> CoercePut<bool>(const Variant& v) {
  return v.ToBool();
}

// A putter for a member table: set is a callable taking (T&, Value) and returning void or
// an HResult.
template <class Value, class T, class Setter>
std::function<HResult(T&, const Variant&)> PutWith(Setter set) {
  return [set](T& object, const Variant& v) -> HResult {
    std::optional<Value> value = CoercePut<Value>(v);
    if (!value) return kTypeMismatch;
    if constexpr (std::is_void_v<std::invoke_result_t<Setter, T&, Value>>) {
      std::invoke(set, object, std::move(*value));
      return kOk;
    } else {
      return std::invoke(set, object, std::move(*value));
    }
  };
}

// The same for a setter member function, the class deduced from it.
template <class Value, class T, class R, class Parameter>
std::function<HResult(T&, const Variant&)> PutAs(R (T::*set)(Parameter)) {
  return PutWith<Value, T>(set);
}

}  // namespace quor
