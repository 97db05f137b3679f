// The value that crosses the automation boundary: arguments, results and properties.
//
// Texts are UTF-8 std::string (the host text of this platform), Booleans are 16-bit with
// -1 for true and 0 for false, objects are counted references to dispatch objects, and a
// by-reference value points at a Variant owned by the caller (an event's Valid flag), so
// that what a callee stores there is what the caller reads afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/RefCounted.h"

namespace quor {

class DispatchObject;

// An allocator that leaves new elements of trivial types uninitialised on resize. Byte
// buffers are always written before they are read, and zero-filling them first cost a
// full extra pass over every byte of a transfer.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using ByteArray = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

constexpr int16_t kVariantTrue = -1;
constexpr int16_t kVariantFalse = 0;

class QUOR_PLATFORM_API Variant {
 public:
  enum class Type { Empty, Null, Bool, Int32, Int64, Text, Bytes, Object, ByRef };

  Variant() = default;
  Variant(bool b) : v_(BoolValue{static_cast<int16_t>(b ? kVariantTrue : kVariantFalse)}) {}
  Variant(int32_t i) : v_(i) {}
  Variant(uint32_t i) : v_(static_cast<int64_t>(i)) {}
  Variant(int64_t i) : v_(i) {}
  Variant(std::string s) : v_(std::move(s)) {}
  Variant(const char* s) : v_(std::string(s)) {}
  Variant(std::string_view s) : v_(std::string(s)) {}
  Variant(ByteArray b) : v_(std::move(b)) {}
  Variant(Ref<DispatchObject> o);
  template <class T>
    requires std::is_base_of_v<DispatchObject, T>
  Variant(const Ref<T>& o) : Variant(Ref<DispatchObject>(o)) {}

  static Variant Null() {
    Variant v;
    v.v_ = NullTag{};
    return v;
  }
  // A 16-bit Boolean from its raw value (events pass -1 or 0 exactly).
  static Variant Bool16Value(int16_t raw) {
    Variant v;
    v.v_ = BoolValue{raw};
    return v;
  }
  // A reference to a caller-owned value; the target must outlive the call it is passed to.
  static Variant ByRef(Variant* target) {
    Variant v;
    v.v_ = target;
    return v;
  }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool IsEmpty() const { return type() == Type::Empty; }
  bool IsNull() const { return type() == Type::Null; }
  // Empty or null: an optional argument that was left out.
  bool IsMissing() const { return IsEmpty() || IsNull(); }

  // The value itself, following a by-reference value to its target.
  const Variant& Deref() const;
  Variant& Deref();

  // Conversions as automation coerces: numbers from Booleans, numbers and numeric texts,
  // texts from numbers. Empty when the value has no such form.
  std::optional<int32_t> ToInt32() const;
  std::optional<int64_t> ToInt64() const;
  std::optional<bool> ToBool() const;
  std::optional<std::string> ToText() const;
  // Bytes of a byte array, or of a text taken as 8-bit characters.
  std::optional<ByteArray> ToBytes() const;

  // Raw accessors; the value must be of that type (after Deref).
  int16_t Bool16() const;
  const std::string& Text() const;
  const ByteArray& Bytes() const;
  ByteArray& Bytes();
  Ref<DispatchObject> Object() const;
  template <class T>
  Ref<T> ObjectAs() const {
    return RefCast<T>(Object());
  }

  friend bool operator==(const Variant& a, const Variant& b);

 private:
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  struct BoolValue {
    int16_t value;
    bool operator==(const BoolValue&) const = default;
  };
  // Objects are kept by their counted base so that this header needs no complete
  // DispatchObject; only dispatch objects are ever stored.
  std::variant<std::monostate, NullTag, BoolValue, int32_t, int64_t, std::string, ByteArray,
               Ref<RefCounted>, Variant*>
      v_;
};

}  // namespace quor
