// One dispatch object as the Python package holds it: calls by DISPID with Python values,
// its member list, its events. Every call is made on the thread that made the handle, the
// thread of the object's message loop: a call from another thread raises RuntimeError.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <thread>

#include "platform/Dispatch.h"

namespace quor::python {

namespace py = pybind11;

class ObjectHandle {
 public:
  explicit ObjectHandle(Ref<DispatchObject> object);

  const Ref<DispatchObject>& Object() const { return object_; }

  // Invokes member id as a method (1), property get (2) or put (4) with the arguments in
  // their natural order; quor.ByRef arguments pass by reference and get the value the
  // callee left. Raises quor.Error on failure (name is the member's, for the message).
  py::object Invoke(DispId id, int kind, const py::tuple& arguments, const std::string& name);
  // The DISPID of a member name (any case); None when the object has no such member.
  py::object IdOfName(const std::string& name);
  // (id, name, readable, writable, callable) for each member.
  py::list Members() const;
  // Connects a sink whose methods (DISPID -> callable) receive the events; the cookie.
  uint32_t Advise(const py::dict& handlers);
  void Unadvise(uint32_t cookie);
  // The items of a collection through its _NewEnum enumerator.
  py::list Items();
  // Which member table the object answers through: objects of one class share it, so the
  // package makes one Python class per table.
  uintptr_t TableKey() const { return reinterpret_cast<uintptr_t>(object_->MemberList()); }
  // The same object: handles made at different times compare and hash alike.
  uintptr_t Identity() const { return reinterpret_cast<uintptr_t>(object_.get()); }

 private:
  void CheckThread() const;

  Ref<DispatchObject> object_;
  std::thread::id owner_;
};

}  // namespace quor::python
