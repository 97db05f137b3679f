/*
 * Turns the static descriptors of the two type libraries into Python lists of dictionaries.
 * Interfaces, Enums and Classes each walk kLibraries in order and remember the names they have
 * met, so the first declaration of a name wins. Each call builds its lists afresh, so a caller may
 * change what it gets without affecting the next one.
 */
#include "python/binding/TypeDescriptions.h"

#include <set>
#include <string>

#include "ftpserver/control/SecureFtpServerLibrary.h"
#include "platform/ClassDescriptor.h"
#include "popclient/SecurePopLibrary.h"

namespace quor::python {
namespace {

// The order matters: where both libraries declare a name, the description comes from the first.
const LibraryDescriptor* const kLibraries[] = {&SecureFtpServerLibrary(), &SecurePopLibrary()};

// Passes the length along, since a string_view need not end in a zero byte.
py::str Text(std::string_view text) {
  return py::str(text.data(), text.size());
}

const char* KindName(MemberKind kind) {
  switch (kind) {
    case MemberKind::Method:
      return "method";
    case MemberKind::PropertyGet:
      return "get";
    case MemberKind::PropertyPut:
      return "put";
    case MemberKind::PropertyGetPut:
      return "getput";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch, a
  // compiler can warn about a kind that was added but not handled.
  return "method";
}

py::dict Describe(const MemberDescriptor& m) {
  py::list params;
  for (const ParamDescriptor& p : m.params) {
    py::dict param;
    param["name"] = Text(p.name);
    param["type"] = Text(p.type);
    // The flags are separate bits, so several can hold at once: kParamOut together with
    // kParamRetval gives by_ref and retval both True.
    param["by_ref"] = (p.flags & kParamOut) != 0;
    param["optional"] = (p.flags & kParamOptional) != 0;
    param["retval"] = (p.flags & kParamRetval) != 0;
    // Stays text whatever the parameter's type is; nothing here parses it.
    param["default"] = Text(p.defaultValue);
    params.append(param);
  }
  py::dict member;
  member["id"] = m.id;
  member["name"] = Text(m.name);
  member["kind"] = KindName(m.kind);
  member["type"] = Text(m.type);
  member["help"] = Text(m.helpString);
  member["hidden"] = m.hidden == kHidden;
  member["params"] = params;
  return member;
}

// Each interface once, though both libraries declare the shared ones.
py::list Interfaces() {
  py::list interfaces;
  std::set<std::string_view> seen;
  for (const LibraryDescriptor* library : kLibraries) {
    for (const InterfaceDescriptor* i : library->interfaces) {
      // insert reports false for a name already in the set. The set stores views, not copies,
      // which works because the descriptors outlive the walk.
      if (!seen.insert(i->name).second) continue;
      py::list members;
      for (const MemberDescriptor& m : i->members) members.append(Describe(m));
      py::dict entry;
      entry["name"] = Text(i->name);
      entry["iid"] = Text(i->iid);
      // The kind alone decides this: a DispatchOnly interface is reported as one for events.
      entry["events"] = i->kind == InterfaceKind::DispatchOnly;
      entry["help"] = Text(i->helpString);
      // The help file belongs to the library, so a shared interface names that of the library it
      // was first met in.
      entry["help_file"] = Text(library->helpFile);
      entry["members"] = members;
      interfaces.append(entry);
    }
  }
  return interfaces;
}

py::list Enums() {
  py::list enums;
  std::set<std::string_view> seen;
  for (const LibraryDescriptor* library : kLibraries) {
    for (const EnumDescriptor* e : library->enums) {
      // Enumerations are compared by name alone, without a look at their values.
      if (!seen.insert(e->name).second) continue;
      py::list values;
      // The values become (name, value) tuples in the order of the descriptor.
      for (const EnumValueDescriptor& v : e->values)
        values.append(py::make_tuple(Text(v.name), v.value));
      py::dict entry;
      entry["name"] = Text(e->name);
      entry["help"] = Text(e->helpString);
      entry["values"] = values;
      enums.append(entry);
    }
  }
  return enums;
}

py::list Classes() {
  py::list classes;
  std::set<std::string_view> seen;
  for (const LibraryDescriptor* library : kLibraries) {
    // Classes of both lists are described alike, and one named in both is taken from classes. The
    // braces need both lists to be of one type.
    for (auto list : {library->classes, library->declaredClasses}) {
      for (const ClassDescriptor* c : list) {
        if (!seen.insert(c->name).second) continue;
        py::dict entry;
        entry["name"] = Text(c->name);
        entry["prog_id"] = Text(c->progId);
        entry["class_id"] = Text(c->classId);
        entry["description"] = Text(c->description);
        // The conversion to py::object gives both branches a common type; None stands for a class
        // without a default interface.
        entry["interface"] =
            c->defaultInterface ? py::object(Text(c->defaultInterface->name)) : py::none();
        entry["events"] = c->events ? py::object(Text(c->events->name)) : py::none();
        classes.append(entry);
      }
    }
  }
  return classes;
}

}  // namespace

// Only binds the functions; the descriptors are walked when Python calls them.
void BindTypeDescriptions(py::module_& module) {
  module.def("interfaces", &Interfaces, "Every interface of the type libraries, with its members.");
  module.def("enums", &Enums, "Every enumeration of the type libraries, with its values.");
  module.def("classes", &Classes, "Every class the type libraries declare.");
}

}  // namespace quor::python
