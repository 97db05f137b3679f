#include "platform/Dispatch.h"

#include "platform/Text.h"

namespace quor {

const Member* MemberTable::ById(DispId id) const {
  for (const Member& m : members_) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

const Member* MemberTable::ByName(std::string_view name) const {
  for (const Member& m : members_) {
    if (EqualsNoCase(m.name, name)) return &m;
  }
  return nullptr;
}

HResult DispatchObject::Invoke(DispId id, InvokeKind kind, std::span<Variant> args,
                               Variant* result) {
  const MemberTable* table = Members();
  const Member* m = table ? table->ById(id) : nullptr;
  if (!m) return kMemberNotFound;
  switch (kind) {
    case InvokeKind::PropertyGet:
      if (m->get) return m->get(*this, args, result);
      // A method without arguments may be read as a property, as automation allows.
      if (m->call) return m->call(*this, args, result);
      return kMemberNotFound;
    case InvokeKind::PropertyPut:
      return m->put ? m->put(*this, args) : kMemberNotFound;
    case InvokeKind::Method:
      if (m->call) return m->call(*this, args, result);
      if (m->get) return m->get(*this, args, result);
      return kMemberNotFound;
  }
  return kMemberNotFound;
}

HResult DispatchObject::GetIDsOfNames(std::string_view name, DispId* id) {
  const MemberTable* table = Members();
  const Member* m = table ? table->ByName(name) : nullptr;
  if (!m) return kUnknownName;
  if (id) *id = m->id;
  return kOk;
}

HResult DispatchObject::GetByName(std::string_view name, Variant* result) {
  DispId id = 0;
  if (HResult hr = GetIDsOfNames(name, &id); Failed(hr)) return hr;
  return GetProperty(id, result);
}

HResult DispatchObject::PutByName(std::string_view name, Variant value) {
  DispId id = 0;
  if (HResult hr = GetIDsOfNames(name, &id); Failed(hr)) return hr;
  return PutProperty(id, std::move(value));
}

HResult DispatchObject::CallByName(std::string_view name, std::vector<Variant> args,
                                   Variant* result) {
  DispId id = 0;
  if (HResult hr = GetIDsOfNames(name, &id); Failed(hr)) return hr;
  return Call(id, std::move(args), result);
}

HResult ArgInt32(std::span<Variant> args, size_t i, int32_t fallback, int32_t* out) {
  if (i >= args.size() || args[i].Deref().IsMissing()) {
    *out = fallback;
    return kOk;
  }
  auto v = args[i].ToInt32();
  if (!v) return kTypeMismatch;
  *out = *v;
  return kOk;
}

HResult ArgText(std::span<Variant> args, size_t i, std::string fallback, std::string* out) {
  if (i >= args.size() || args[i].Deref().IsMissing()) {
    *out = std::move(fallback);
    return kOk;
  }
  auto v = args[i].ToText();
  if (!v) return kTypeMismatch;
  *out = TruncateAtZero(*v);
  return kOk;
}

}  // namespace quor
