/*
 * Turns late-bound calls into calls on a class's member table. A name goes through GetIDsOfNames
 * to a DISPID, and Invoke then finds the Member for that DISPID and runs the getter, putter or
 * method that suits the call kind. The by-name wrappers chain those two steps and stop at the
 * first failure. ArgInt32 and ArgText serve member implementations that read optional arguments.
 */
#include "platform/Dispatch.h"

#include "common/ErrorConstants.h"
#include "platform/ErrorInfo.h"
#include "platform/Text.h"

namespace quor {

// Scans in table order, so the first entry wins if a DISPID is listed twice. The pointer refers
// into the table and lasts only as long as it does.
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

namespace {

// A null table and an unknown DISPID both end as kMemberNotFound. Gets and method calls stand in
// for each other when the member has only one of the two.
HResult InvokeMember(DispatchObject& object, const MemberTable* table, DispId id,
                     InvokeKind kind, std::span<Variant> args, Variant* result) {
  const Member* m = table ? table->ById(id) : nullptr;
  if (!m) return kMemberNotFound;
  switch (kind) {
    case InvokeKind::PropertyGet:
      if (m->get) return m->get(object, args, result);
      // A method without arguments may be read as a property, as automation allows.
      if (m->call) return m->call(object, args, result);
      return kMemberNotFound;
    case InvokeKind::PropertyPut:
      // Puts have no fallback: writing a member that has only a getter gives kMemberNotFound.
      return m->put ? m->put(object, args) : kMemberNotFound;
    case InvokeKind::Method:
      if (m->call) return m->call(object, args, result);
      if (m->get) return m->get(object, args, result);
      return kMemberNotFound;
  }
  return kMemberNotFound;
}

// What a failed call tells its caller when the member gave no description of its own.
std::string DescriptionOf(HResult hr) {
  // For example, 0x800A0005 carries number 5 and gets ErrorText(5). 0x800A0000 carries 0, so it
  // drops through to the switch and its default text.
  if (uint32_t number = ErrorNumber(hr)) return ErrorText(static_cast<int32_t>(number));
  switch (hr) {
    case kMemberNotFound:
      return "Member not found.";
    case kTypeMismatch:
      return "Type mismatch.";
    case kUnknownName:
      return "Unknown name.";
    case kBadParamCount:
      return "Invalid number of parameters.";
    case kBadIndex:
      return "Invalid index.";
    case kInvalidArgument:
      return "The parameter is incorrect.";
    case kNotImplemented:
      return "Not implemented.";
    case kOutOfMemory:
      return "Out of memory.";
    default:
      return "Unspecified error.";
  }
}

}  // namespace

// Every late-bound call ends here, so this is the one place where a failure that left no
// error information gets some: a caller always finds a description after a failed call.
HResult DispatchObject::Invoke(DispId id, InvokeKind kind, std::span<Variant> args,
                               Variant* result) {
  // Information from an earlier failure may still be on the thread, so its presence proves
  // nothing; a changed serial does. If a nested Invoke inside the member fails, the serial moves
  // too, and that inner description is kept.
  const uint64_t serial = ErrorInfoSerial();
  const HResult hr = InvokeMember(*this, Members(), id, kind, args, result);
  if (Failed(hr) && ErrorInfoSerial() == serial) {
    ErrorInfo info;
    info.description = DescriptionOf(hr);
    SetErrorInfo(std::move(info));
  }
  return hr;
}

HResult DispatchObject::Advise(Ref<DispatchObject>, uint32_t*) { return kNoConnection; }

HResult DispatchObject::Unadvise(uint32_t) { return kNoConnection; }

// Pass a null id to ask only whether the name exists. On kUnknownName *id is left unchanged.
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

// Deref looks through a by-reference argument before the missing test. On kTypeMismatch *out is
// not written.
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

// Text from the caller passes through TruncateAtZero; the fallback is stored as given.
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
