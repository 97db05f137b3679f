/*
 * Carries calls from Python to one dispatch object and brings the results back. A call checks the
 * thread, converts its arguments, runs without the interpreter lock and then either raises or
 * converts the result. By-reference arguments live in a CallArguments until the values the callee
 * left are copied into their boxes. Advise goes the other way and connects a PythonSink for the
 * object's events.
 */
#include "python/binding/ObjectHandle.h"

#include <vector>

#include "platform/Enumerator.h"
#include "python/binding/DispatchErrors.h"
#include "python/binding/PythonSink.h"
#include "python/binding/VariantConversion.h"

namespace quor::python {
namespace {

// Arguments converted for one call: by-reference ones point into targets, which is sized
// once so that no pointer moves.
struct CallArguments {
  std::vector<Variant> values;
  std::vector<Variant> targets;
  // These are borrowed handles; the argument tuple keeps the boxes alive during the call. boxes[i]
  // belongs to targets[i].
  std::vector<py::handle> boxes;  // the quor.ByRef of each target
};

// For the arguments (5, ByRef('a'), None), values gets three entries while targets and boxes get
// one each, and values[1] points at targets[0].
CallArguments Convert(const py::tuple& arguments) {
  CallArguments call;
  call.values.reserve(arguments.size());
  // Room for the case that every argument is by reference. If push_back had to grow the vector,
  // the pointers already stored in values would dangle.
  call.targets.reserve(arguments.size());
  for (const py::handle& argument : arguments) {
    if (py::isinstance<ByRefBox>(argument)) {
      call.targets.push_back(FromPython(argument.cast<ByRefBox&>().value));
      call.boxes.push_back(argument);
      call.values.push_back(Variant::ByRef(&call.targets.back()));
    } else {
      call.values.push_back(FromPython(argument));
    }
  }
  // Returning moves the vectors' buffers as they are, so the pointers into targets stay valid.
  return call;
}

}  // namespace

ObjectHandle::ObjectHandle(Ref<DispatchObject> object)
    : object_(std::move(object)), owner_(std::this_thread::get_id()) {}

void ObjectHandle::CheckThread() const {
  if (std::this_thread::get_id() != owner_) {
    throw std::runtime_error(
        "a quor object is used only on the thread that made it (its message loop runs there)");
  }
}

py::object ObjectHandle::Invoke(DispId id, int kind, const py::tuple& arguments,
                                const std::string& name) {
  CheckThread();
  // Reads Python objects, so it must come before the lock is released.
  CallArguments call = Convert(arguments);
  Variant result;
  HResult status;
  {
    // Handlers of events raised during the call take the lock back on this thread; other
    // Python threads run meanwhile (a blocking call waits on the network).
    py::gil_scoped_release unlocked;
    // A property put gets no result slot, and result then keeps its default value.
    status = object_->Invoke(id, static_cast<InvokeKind>(kind), call.values,
                             kind == static_cast<int>(InvokeKind::PropertyPut) ? nullptr : &result);
  }
  // Done before the status is tested, so the boxes receive what the callee stored even when the
  // call failed.
  for (size_t i = 0; i < call.boxes.size(); ++i) {
    call.boxes[i].cast<ByRefBox&>().value = ToPython(call.targets[i]);
  }
  if (Failed(status)) RaiseFailure(status, name);
  return ToPython(result);
}

py::object ObjectHandle::IdOfName(const std::string& name) {
  CheckThread();
  DispId id = 0;
  // Any failed status counts as an unknown name, so a lookup reports None instead of raising.
  if (Failed(object_->GetIDsOfNames(name, &id))) return py::none();
  return py::int_(id);
}

py::list ObjectHandle::Members() const {
  py::list members;
  // An object without a member table gives an empty list.
  if (const MemberTable* table = object_->MemberList()) {
    for (const Member& m : table->members()) {
      members.append(py::make_tuple(m.id, m.name, static_cast<bool>(m.get),
                                    static_cast<bool>(m.put), static_cast<bool>(m.call)));
    }
  }
  return members;
}

uint32_t ObjectHandle::Advise(const py::dict& handlers) {
  CheckThread();
  uint32_t cookie = 0;
  if (HResult hr = object_->Advise(MakeRef<PythonSink>(handlers), &cookie); Failed(hr)) {
    RaiseFailure(hr, "advise");
  }
  return cookie;
}

void ObjectHandle::Unadvise(uint32_t cookie) {
  CheckThread();
  if (HResult hr = object_->Unadvise(cookie); Failed(hr)) RaiseFailure(hr, "unadvise");
}

// Fetches the enumerator and calls its Next until the items run out. A failed call raises, but an
// enumerator that is null or has no Next gives an empty list.
py::list ObjectHandle::Items() {
  CheckThread();
  Variant enumerator;
  if (HResult hr = object_->Invoke(kDispIdNewEnum, InvokeKind::PropertyGet, {}, &enumerator);
      Failed(hr)) {
    RaiseFailure(hr, "_NewEnum");
  }
  Ref<DispatchObject> walker = enumerator.Object();
  py::list items;
  if (!walker) return items;
  DispId next = 0;
  if (Failed(walker->GetIDsOfNames("Next", &next))) return items;
  for (;;) {
    Variant item;
    const HResult hr = walker->Invoke(next, InvokeKind::Method, {}, &item);
    if (Failed(hr)) RaiseFailure(hr, "Next");
    // kFalse marks the end and is not a failure status, so the test above lets it through; the
    // item of that round is dropped.
    if (hr == kFalse) break;
    items.append(ToPython(item));
  }
  return items;
}

}  // namespace quor::python
