/*
 * Holds a session's named values in a vector, in the order they were added, and exposes the
 * collection and its single variables to hosts. Names are looked up by a linear scan, and both Add
 * and SetItem scan before they append, so neither adds a second entry under a name already
 * present. The host's Item, Remove and enumeration all work on that same vector, so positions
 * follow its current order.
 */
#include "outside/ftpobjects/FtpObjects.h"

#include <algorithm>

#include "platform/Enumerator.h"
#include "platform/Text.h"

namespace quor {
namespace {

// Variables are found by name without regard to ASCII case, as scripting hosts name them.
template <class Items>
auto FindByName(Items& items, const std::string& name) {
  // Yields the first match, or end() when there is none. Being a template, it gives Item a const
  // iterator and the modifying methods a mutable one.
  return std::find_if(items.begin(), items.end(),
                      [&](const Ref<FtpVariable>& v) { return EqualsNoCase(v->Name(), name); });
}

// Decides by type, not content: the number 2 is a position, but the text "2" is a name.
bool IsNumber(const Variant& v) {
  auto t = v.type();
  return t == Variant::Type::Int32 || t == Variant::Type::Int64 || t == Variant::Type::Bool;
}

}  // namespace

// Null is ignored. Adding "b" to A, B, C puts the new object at position 2 and the count stays 3.
void FtpVariables::Add(Ref<FtpVariable> variable) {
  if (!variable) return;
  // Names are the keys of Item: a second variable of a name takes the first one's place
  // instead of hiding behind it.
  auto it = FindByName(items_, variable->Name());
  if (it != items_.end()) {
    *it = std::move(variable);
  } else {
    items_.push_back(std::move(variable));
  }
}

// Later entries move down: after removing position 1 from A, B, C, B is at 1. A host removing by
// counter should therefore run from Count down to 1.
HResult FtpVariables::Remove(const Variant& index) {
  const Variant& key = index.Deref();
  if (IsNumber(key)) {
    std::optional<int32_t> n = key.ToInt32();
    if (!n || *n < 1 || *n > Count()) return kBadIndex;
    items_.erase(items_.begin() + (*n - 1));
    return kOk;
  }
  std::optional<std::string> name = key.ToText();
  if (!name) return kTypeMismatch;
  auto it = FindByName(items_, *name);
  if (it == items_.end()) return kBadIndex;
  items_.erase(it);
  return kOk;
}

// An unknown name and a variable holding an empty value look the same to the caller.
Variant FtpVariables::Item(const std::string& name) const {
  auto it = FindByName(items_, name);
  return it == items_.end() ? Variant() : (*it)->Value();
}

// Unlike Add, this keeps an existing variable object and changes only its value, so others holding
// that object see the change. The name also keeps its first spelling: setting "USER" when "User"
// exists leaves "User".
void FtpVariables::SetItem(const std::string& name, Variant value) {
  auto it = FindByName(items_, name);
  if (it != items_.end()) {
    (*it)->SetValue(std::move(value));
    return;
  }
  auto variable = MakeRef<FtpVariable>();
  variable->SetName(name);
  variable->SetValue(std::move(value));
  items_.push_back(std::move(variable));
}

const MemberTable* FtpVariables::Members() const {
  using V = FtpVariables;
  // Item takes a name; a number is accepted as a 1-based position so that a host can
  // also walk the collection with a counter.
  static const MemberTable table =
      MemberTableBuilder<V>()
          .Indexed(
              kDispIdValue, "Item",
              [](V& v, std::span<Variant> args, Variant* r) -> HResult {
                if (args.size() != 1) return kBadParamCount;
                const Variant& key = args[0].Deref();
                Variant value;
                if (IsNumber(key)) {
                  std::optional<int32_t> n = key.ToInt32();
                  // A position out of range is an error, whereas an unknown name below reads as
                  // empty with kOk.
                  if (!n || *n < 1 || *n > v.Count()) return kBadIndex;
                  value = v.items()[static_cast<size_t>(*n - 1)]->Value();
                } else {
                  std::optional<std::string> name = key.ToText();
                  if (!name) return kTypeMismatch;
                  value = v.Item(*name);
                }
                // The caller may pass no result slot, so it is tested before the value is moved
                // out.
                if (r) *r = std::move(value);
                return kOk;
              },
              [](V& v, std::span<Variant> args) -> HResult {
                // The key comes first and the new value second.
                if (args.size() != 2) return kBadParamCount;
                const Variant& key = args[0].Deref();
                if (IsNumber(key)) {
                  std::optional<int32_t> n = key.ToInt32();
                  // A position can only overwrite. With three variables, putting to 4 gives
                  // kBadIndex, while putting to a new name appends a fourth.
                  if (!n || *n < 1 || *n > v.Count()) return kBadIndex;
                  v.items()[static_cast<size_t>(*n - 1)]->SetValue(args[1].Deref());
                  return kOk;
                }
                std::optional<std::string> name = key.ToText();
                if (!name) return kTypeMismatch;
                v.SetItem(*name, args[1].Deref());
                return kOk;
              })
          .Get(1, "Count", [](V& v) -> Variant { return Variant(v.Count()); })
          .Method(2, "Add",
                  [](V& v, std::span<Variant> args, Variant*) -> HResult {
                    if (args.size() != 1) return kBadParamCount;
                    const Variant& arg = args[0].Deref();
                    if (arg.type() != Variant::Type::Object) return kTypeMismatch;
                    Ref<FtpVariable> variable = arg.ObjectAs<FtpVariable>();
                    if (!variable) return kTypeMismatch;
                    v.Add(std::move(variable));
                    return kOk;
                  })
          .Method(3, "Remove",
                  [](V& v, std::span<Variant> args, Variant*) -> HResult {
                    if (args.size() != 1) return kBadParamCount;
                    // Remove dereferences the key itself, and its error code goes straight back to
                    // the host.
                    return v.Remove(args[0]);
                  })
          .Get(kDispIdNewEnum, "_NewEnum",
               [](V& v) -> Variant {
                 // Enumerates a copy of the list, so adding or removing during a walk does not
                 // disturb it. It yields the variable objects, where Item yields their values.
                 std::vector<Variant> items(v.items().begin(), v.items().end());
                 return Variant(MakeRef<Enumerator>(std::move(items)));
               })
          .Build();
  return &table;
}

const MemberTable* FtpVariable::Members() const {
  using V = FtpVariable;
  static const MemberTable table =
      MemberTableBuilder<V>()
          .GetPut(
              1, "Name", [](V& v) -> Variant { return Variant(v.Name()); },
              [](V& v, const Variant& value) -> HResult {
                std::optional<std::string> name = value.ToText();
                if (!name) return kTypeMismatch;
                v.SetName(std::move(*name));
                return kOk;
              })
          .GetPut(
              2, "Value", [](V& v) -> Variant { return v.Value(); },
              [](V& v, const Variant& value) -> HResult {
                // Any kind of value is accepted without conversion, so this put has no failure
                // path, unlike Name, which must convert to text.
                v.SetValue(value);
                return kOk;
              })
          .Build();
  return &table;
}

}  // namespace quor
