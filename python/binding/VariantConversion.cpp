/*
 * Converts single values between Variants and Python objects. ToPython follows a reference and
 * chooses by the type it finds, while FromPython tries the Python types in a fixed order. Objects
 * cross as an ObjectHandle, which the package's hook wraps on the way out and _quor_handle yields
 * on the way in. Both directions need the interpreter lock.
 */
#include "python/binding/VariantConversion.h"

#include <string>

#include "python/binding/ObjectHandle.h"
#include "python/binding/PackageHooks.h"

namespace quor::python {
namespace {

// A byte that is not UTF-8, such as 0xFF, becomes the lone surrogate U+DCFF, and TextFromPython
// turns that back into 0xFF.
py::object TextToPython(const std::string& text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (!decoded) throw py::error_already_set();
  // The decoder returned a new reference; stealing takes it over without counting it twice.
  return py::reinterpret_steal<py::object>(decoded);
}

std::string TextFromPython(const py::handle& value) {
  PyObject* encoded = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape");
  // Other lone surrogates, such as U+D800, stand for no byte, so encoding them fails and the
  // Python error is passed on.
  if (!encoded) throw py::error_already_set();
  py::bytes bytes = py::reinterpret_steal<py::bytes>(encoded);
  return std::string(bytes);
}

}  // namespace

py::object ToPython(const Variant& given) {
  const Variant& value = given.Deref();
  switch (value.type()) {
    case Variant::Type::Empty:
    case Variant::Type::Null:
    case Variant::Type::ByRef:
      return py::none();
    case Variant::Type::Bool:
      // Any nonzero value is true, including the -1 that automation uses for True.
      return py::bool_(value.Bool16() != 0);
    case Variant::Type::Int32:
    case Variant::Type::Int64:
      return py::int_(*value.ToInt64());
    case Variant::Type::Text:
      return TextToPython(value.Text());
    case Variant::Type::Bytes: {
      const ByteArray& bytes = value.Bytes();
      return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    case Variant::Type::Object: {
      Ref<DispatchObject> object = value.Object();
      if (!object) return py::none();
      // The new handle belongs to the current thread, whichever thread made the object's other
      // handles.
      py::object handle = py::cast(ObjectHandle(std::move(object)));
      return Hooks().wrapper ? Hooks().wrapper(handle) : handle;
    }
  }
  return py::none();
}

Variant FromPython(const py::handle& value) {
  if (value.is_none()) return Variant();
  // Must come before the int test: Python's bool is a subclass of int, so True would otherwise
  // become the number 1.
  if (py::isinstance<py::bool_>(value)) return Variant(value.cast<bool>());
  if (py::isinstance<py::int_>(value)) {
    const auto number = value.cast<int64_t>();
    // The smallest type that fits is chosen: 2147483647 becomes an Int32 and 2147483648 an Int64.
    if (number >= INT32_MIN && number <= INT32_MAX) return Variant(static_cast<int32_t>(number));
    return Variant(number);
  }
  if (py::isinstance<py::str>(value)) return Variant(TextFromPython(value));
  if (py::isinstance<py::bytes>(value) || py::isinstance<py::bytearray>(value) ||
      py::isinstance<py::memoryview>(value)) {
    const py::buffer_info info = py::reinterpret_borrow<py::buffer>(value).request();
    const auto* data = static_cast<const uint8_t*>(info.ptr);
    return Variant(ByteArray(data, data + info.size * info.itemsize));
  }
  if (py::isinstance<ObjectHandle>(value)) return Variant(value.cast<ObjectHandle&>().Object());
  // An instance of a package class is accepted through the Handle it carries in this attribute.
  if (py::hasattr(value, "_quor_handle")) {
    return Variant(value.attr("_quor_handle").cast<ObjectHandle&>().Object());
  }
  throw py::type_error(
      "a " + std::string(py::str(value.get_type().attr("__name__"))) +
      " has no automation value: pass bool, int, str, bytes, None or a quor object");
}

}  // namespace quor::python
