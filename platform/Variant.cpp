/*
 * Reads and converts a value that holds one of several types. Nearly every accessor first goes
 * through Deref, so a by-reference value behaves like the one it points to. The To... methods
 * convert where they can and return nullopt otherwise, while Text, Bytes and Bool16 demand the
 * exact type and throw std::bad_variant_access on any other.
 */
#include "platform/Variant.h"

#include <charconv>
#include <stdexcept>

#include "platform/Dispatch.h"

namespace quor {

// A null reference stores nothing, so the value keeps its default state and does not become an
// object that is null.
Variant::Variant(Ref<DispatchObject> o) {
  if (o) {
    v_ = Ref<RefCounted>(o.get());
  }
}

// Returns this value itself when it is no reference. After eight steps the result may still be a
// reference, which the conversions answer with nullopt.
const Variant& Variant::Deref() const {
  const Variant* v = this;
  // A chain of references is followed to its end; a cycle cannot be built through ByRef
  // because targets are caller-owned values, but the bound keeps a mistake from hanging.
  for (int i = 0; i < 8 && v->type() == Type::ByRef; ++i) v = std::get<Variant*>(v->v_);
  return *v;
}

Variant& Variant::Deref() { return const_cast<Variant&>(static_cast<const Variant*>(this)->Deref()); }

std::optional<int64_t> Variant::ToInt64() const {
  const Variant& v = Deref();
  switch (v.type()) {
    case Type::Bool:
      return std::get<BoolValue>(v.v_).value;
    case Type::Int32:
      return std::get<int32_t>(v.v_);
    case Type::Int64:
      return std::get<int64_t>(v.v_);
    case Type::Text: {
      const std::string& s = std::get<std::string>(v.v_);
      // Leading spaces are skipped, but the number must reach the end of the text: " 42" gives 42,
      // while "42 ", "+42" and a number too large for 64 bits give nullopt.
      size_t start = s.find_first_not_of(' ');
      if (start == std::string::npos) return std::nullopt;
      int64_t out = 0;
      auto [end, ec] = std::from_chars(s.data() + start, s.data() + s.size(), out);
      if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
      return out;
    }
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> Variant::ToInt32() const {
  auto v = ToInt64();
  // The range runs from the lowest signed to the highest unsigned 32-bit value, so 4294967295 is
  // accepted and becomes -1.
  if (!v || *v < INT32_MIN || *v > UINT32_MAX) return std::nullopt;
  // Unsigned 32-bit values (Ref, counts) travel as 64-bit; they wrap as the platform does.
  return static_cast<int32_t>(static_cast<uint32_t>(*v));
}

std::optional<bool> Variant::ToBool() const {
  const Variant& v = Deref();
  if (v.type() == Type::Text) {
    const std::string& s = std::get<std::string>(v.v_);
    if (s == "True" || s == "true" || s == "TRUE") return true;
    if (s == "False" || s == "false" || s == "FALSE") return false;
  }
  // Other text has to be a number: "0" is false, "-1" is true, and "yes" gives nullopt, as does an
  // empty value.
  auto n = v.ToInt64();
  if (!n) return std::nullopt;
  return *n != 0;
}

std::optional<std::string> Variant::ToText() const {
  const Variant& v = Deref();
  switch (v.type()) {
    case Type::Text:
      return std::get<std::string>(v.v_);
    case Type::Empty:
      return std::string();
    case Type::Bool:
      return std::string(std::get<BoolValue>(v.v_).value ? "True" : "False");
    case Type::Int32:
      return std::to_string(std::get<int32_t>(v.v_));
    case Type::Int64:
      return std::to_string(std::get<int64_t>(v.v_));
    case Type::Bytes: {
      const ByteArray& b = std::get<ByteArray>(v.v_);
      // Bytes are taken over one for one, zeros included, with no check of their encoding.
      return std::string(b.begin(), b.end());
    }
    default:
      return std::nullopt;
  }
}

std::optional<ByteArray> Variant::ToBytes() const {
  const Variant& v = Deref();
  if (v.type() == Type::Bytes) return std::get<ByteArray>(v.v_);
  if (v.type() == Type::Text) {
    const std::string& s = std::get<std::string>(v.v_);
    return ByteArray(s.begin(), s.end());
  }
  // An empty value counts as no bytes, but numbers and booleans are not converted.
  if (v.type() == Type::Empty) return ByteArray();
  return std::nullopt;
}

int16_t Variant::Bool16() const { return std::get<BoolValue>(Deref().v_).value; }
const std::string& Variant::Text() const { return std::get<std::string>(Deref().v_); }
const ByteArray& Variant::Bytes() const { return std::get<ByteArray>(Deref().v_); }
// The reference leads into the final target, so a change made through it is seen by the owner of a
// by-reference value.
ByteArray& Variant::Bytes() { return std::get<ByteArray>(Deref().v_); }

Ref<DispatchObject> Variant::Object() const {
  const Variant& v = Deref();
  if (v.type() != Type::Object) return {};
  // The cast is unchecked and relies on the stored object being a DispatchObject, as the
  // constructor above ensures for what it stores.
  return Ref<DispatchObject>(static_cast<DispatchObject*>(std::get<Ref<RefCounted>>(v.v_).get()));
}

// Compares the stored type and content without following references: 5 as Int32 differs from 5 as
// Int64, and two references are equal only when they point to the same Variant.
bool operator==(const Variant& a, const Variant& b) { return a.v_ == b.v_; }

}  // namespace quor
