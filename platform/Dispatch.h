// Late-bound calls: every automation object answers Invoke by DISPID and GetIDsOfNames by
// name, both generated from one member table per class.
//
// A class lists its members once (DISPID, name, getter, putter, method) in a MemberTable
// built with MemberTableBuilder; DispatchObject does the lookup, the argument-count checks
// and the errors. Arguments are passed in their natural order (the first argument at
// index 0); a by-reference argument is a Variant::ByRef pointing at the caller's value.
// Names compare without regard to ASCII case, as automation names do.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HResult.h"
#include "platform/PlatformExport.h"
#include "platform/RefCounted.h"
#include "platform/Variant.h"

namespace quor {

using DispId = int32_t;

constexpr DispId kDispIdValue = 0;
constexpr DispId kDispIdNewEnum = -4;
constexpr DispId kDispIdAboutBox = -552;

enum class InvokeKind : uint8_t { Method = 1, PropertyGet = 2, PropertyPut = 4 };

class DispatchObject;

struct Member {
  DispId id = 0;
  std::string name;
  // Property get; for an indexed property (Item) the index arguments come in args.
  std::function<HResult(DispatchObject&, std::span<Variant> args, Variant* result)> get;
  // Property put; the new value is the last argument.
  std::function<HResult(DispatchObject&, std::span<Variant> args)> put;
  std::function<HResult(DispatchObject&, std::span<Variant> args, Variant* result)> call;
};

class QUOR_PLATFORM_API MemberTable {
 public:
  explicit MemberTable(std::vector<Member> members) : members_(std::move(members)) {}
  const Member* ById(DispId id) const;
  const Member* ByName(std::string_view name) const;
  const std::vector<Member>& members() const { return members_; }

 private:
  std::vector<Member> members_;
};

class QUOR_PLATFORM_API DispatchObject : public RefCounted {
 public:
  virtual HResult Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result);
  virtual HResult GetIDsOfNames(std::string_view name, DispId* id);

  // Convenience wrappers over Invoke.
  HResult GetProperty(DispId id, Variant* result) {
    return Invoke(id, InvokeKind::PropertyGet, {}, result);
  }
  HResult PutProperty(DispId id, Variant value) {
    return Invoke(id, InvokeKind::PropertyPut, std::span<Variant>(&value, 1), nullptr);
  }
  HResult Call(DispId id, std::vector<Variant> args = {}, Variant* result = nullptr) {
    return Invoke(id, InvokeKind::Method, args, result);
  }
  HResult GetByName(std::string_view name, Variant* result);
  HResult PutByName(std::string_view name, Variant value);
  HResult CallByName(std::string_view name, std::vector<Variant> args = {},
                     Variant* result = nullptr);

  // The members this object answers, for hosts that list or document them (a scripting
  // language's dir()); nullptr when it answers none.
  const MemberTable* MemberList() const { return Members(); }

  // The default source of events, as a connection point offers it: a sink (a dispatch
  // object whose Invoke receives each event by DISPID) is connected until Unadvise with
  // the cookie it got. An object that raises no events answers kNoConnection.
  virtual HResult Advise(Ref<DispatchObject> sink, uint32_t* cookie);
  virtual HResult Unadvise(uint32_t cookie);

 protected:
  // The class's member table; nullptr for an object that answers no late-bound call.
  virtual const MemberTable* Members() const { return nullptr; }
};

// Builds a member table from lambdas on the concrete class:
//   static const MemberTable table = MemberTableBuilder<Foo>()
//       .Get(1, "Count", [](Foo& f) -> Variant { return f.Count(); })
//       .GetPut(2, "Name", [](Foo& f) -> Variant { return f.Name(); },
//               [](Foo& f, const Variant& v) { f.SetName(v.ToText().value_or("")); return kOk; })
//       .Method(3, "Clear", [](Foo& f, std::span<Variant> args, Variant* r) { ... })
//       .Build();
template <class T>
class MemberTableBuilder {
 public:
  using Getter = std::function<Variant(T&)>;
  using Putter = std::function<HResult(T&, const Variant&)>;
  using Method_ = std::function<HResult(T&, std::span<Variant>, Variant*)>;
  using IndexedGetter = std::function<HResult(T&, std::span<Variant>, Variant*)>;

  MemberTableBuilder& Get(DispId id, std::string name, Getter g) {
    return GetPut(id, std::move(name), std::move(g), nullptr);
  }
  MemberTableBuilder& Put(DispId id, std::string name, Putter p) {
    return GetPut(id, std::move(name), nullptr, std::move(p));
  }
  MemberTableBuilder& GetPut(DispId id, std::string name, Getter g, Putter p) {
    Member m;
    m.id = id;
    m.name = std::move(name);
    if (g) {
      m.get = [g](DispatchObject& o, std::span<Variant> args, Variant* r) -> HResult {
        if (!args.empty()) return kBadParamCount;
        Variant v = g(static_cast<T&>(o));
        if (r) *r = std::move(v);
        return kOk;
      };
    }
    if (p) {
      m.put = [p](DispatchObject& o, std::span<Variant> args) -> HResult {
        if (args.size() != 1) return kBadParamCount;
        return p(static_cast<T&>(o), args[0].Deref());
      };
    }
    members_.push_back(std::move(m));
    return *this;
  }
  // A property whose get takes arguments (Item(Index)); optional put with the value last.
  MemberTableBuilder& Indexed(DispId id, std::string name, IndexedGetter g,
                              std::function<HResult(T&, std::span<Variant>)> p = nullptr) {
    Member m;
    m.id = id;
    m.name = std::move(name);
    m.get = [g](DispatchObject& o, std::span<Variant> args, Variant* r) {
      return g(static_cast<T&>(o), args, r);
    };
    // An indexed get may also be called as a method, as automation allows.
    m.call = m.get;
    if (p) {
      m.put = [p](DispatchObject& o, std::span<Variant> args) {
        return p(static_cast<T&>(o), args);
      };
    }
    members_.push_back(std::move(m));
    return *this;
  }
  MemberTableBuilder& Method(DispId id, std::string name, Method_ f) {
    Member m;
    m.id = id;
    m.name = std::move(name);
    m.call = [f](DispatchObject& o, std::span<Variant> args, Variant* r) {
      return f(static_cast<T&>(o), args, r);
    };
    members_.push_back(std::move(m));
    return *this;
  }
  MemberTable Build() { return MemberTable(std::move(members_)); }

 private:
  std::vector<Member> members_;
};

// Argument helpers for member implementations: an argument that is absent or missing
// gives the fallback; one of the wrong type gives kTypeMismatch.
QUOR_PLATFORM_API HResult ArgInt32(std::span<Variant> args, size_t i, int32_t fallback, int32_t* out);
QUOR_PLATFORM_API HResult ArgText(std::span<Variant> args, size_t i, std::string fallback, std::string* out);

}  // namespace quor
