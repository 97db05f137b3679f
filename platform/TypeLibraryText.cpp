/*
 * Prints a library descriptor as interface-definition text by appending to one string from top to
 * bottom. TypeLibraryText writes the library header, then hands each enumeration, interface and
 * class to its own printer. Interfaces pass their members on to the attribute and parameter
 * helpers, which return fragments without indentation or line ends. The printers keep no state, so
 * the output depends on the descriptor alone.
 */
#include "platform/TypeLibraryText.h"

#include <cstdio>
#include <string_view>

namespace quor {
namespace {

// Strips one pair of enclosing braces, since the uuid attribute is written without them: "{12AB}"
// gives "12AB". Text without both braces is returned unchanged.
std::string Uuid(std::string_view braced) {
  if (braced.size() >= 2 && braced.front() == '{' && braced.back() == '}') {
    braced = braced.substr(1, braced.size() - 2);
  }
  return std::string(braced);
}

// Help strings are our own constants; quotes and backslashes are escaped all the same so
// that the text stays parseable whatever a descriptor holds.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string ParamText(const ParamDescriptor& p) {
  std::string attributes = "in";
  // An out parameter stays "in" as well, because it is passed by reference and may carry a value
  // both ways. A "long" parameter named "n" with this flag prints as "[in, out] long* n".
  if (p.flags & kParamOut) attributes += ", out";
  if (p.flags & kParamOptional) attributes += ", optional";
  // The default is inserted as it stands, without quoting, so a descriptor has to hold it already
  // in the form the text needs.
  if (!p.defaultValue.empty()) attributes += ", defaultvalue(" + std::string(p.defaultValue) + ")";
  std::string type(p.type);
  if (p.flags & kParamOut) type += '*';
  return "[" + attributes + "] " + type + " " + std::string(p.name);
}

// The last argument is a ready-made parameter text for the return value or the new property value.
// It goes after the declared parameters, and the comma is written only when something precedes it,
// so an empty list gives "()".
std::string ParamList(std::span<const ParamDescriptor> params, std::string last = {}) {
  std::string out;
  for (const ParamDescriptor& p : params) {
    if (!out.empty()) out += ", ";
    out += ParamText(p);
  }
  if (!last.empty()) {
    if (!out.empty()) out += ", ";
    out += last;
  }
  return out;
}

// hiddenWhen: the MemberHidden flag that hides this accessor (kHidden for a method).
std::string Attributes(const MemberDescriptor& m, std::string_view kind, uint8_t hiddenWhen) {
  std::string out = "[id(" + std::to_string(m.id) + ")";
  if (!kind.empty()) out += ", " + std::string(kind);
  // One member can carry separate flags for its two accessors, so a property may print its getter
  // as hidden and its setter as visible.
  if (m.hidden & hiddenWhen) out += ", hidden";
  if (!m.helpString.empty()) out += ", helpstring(" + Quoted(m.helpString) + ")";
  return out + "]";
}

// In a dual interface every function returns HRESULT, so the member's own type moves into the
// parameter list. A readable and writable property prints two functions with the same name and id,
// told apart by propget and propput.
void DualMember(std::string& out, const MemberDescriptor& m) {
  const std::string type(m.type);
  const std::string name(m.name);
  const bool gets = m.kind == MemberKind::PropertyGet || m.kind == MemberKind::PropertyGetPut;
  const bool puts = m.kind == MemberKind::PropertyPut || m.kind == MemberKind::PropertyGetPut;
  if (m.kind == MemberKind::Method) {
    // A void method has no result to hand back, so the empty text makes ParamList add nothing.
    std::string result = type == "void" ? "" : "[out, retval] " + type + "* pVal";
    out += "        " + Attributes(m, "", kHidden) + " HRESULT " + name + "(" +
           ParamList(m.params, result) + ");\n";
    return;
  }
  if (gets) {
    out += "        " + Attributes(m, "propget", kHiddenGet) + " HRESULT " + name + "(" +
           ParamList(m.params, "[out, retval] " + type + "* pVal") + ");\n";
  }
  if (puts) {
    out += "        " + Attributes(m, "propput", kHiddenPut) + " HRESULT " + name + "(" +
           ParamList(m.params, "[in] " + type + " newVal") + ");\n";
  }
}

void Interface(std::string& out, const InterfaceDescriptor& i) {
  // A dispatch-only interface is called by id alone, so its members keep their own return type
  // instead of HRESULT with a retval parameter. All of them are printed under "methods:", whatever
  // their kind, and the "properties:" section stays empty but present.
  if (i.kind == InterfaceKind::DispatchOnly) {
    out += "    [uuid(" + Uuid(i.iid) + "), helpstring(" + Quoted(i.helpString) + ")]\n";
    out += "    dispinterface " + std::string(i.name) +
           "\n    {\n        properties:\n        methods:\n";
    for (const MemberDescriptor& m : i.members) {
      out += "        " + Attributes(m, "", kHidden) + " " + std::string(m.type) + " " +
             std::string(m.name) + "(" + ParamList(m.params) + ");\n";
    }
  } else {
    out += "    [uuid(" + Uuid(i.iid) + "), dual, oleautomation, helpstring(" +
           Quoted(i.helpString) + ")]\n";
    out += "    interface " + std::string(i.name) + " : IDispatch\n    {\n";
    for (const MemberDescriptor& m : i.members) DualMember(out, m);
  }
  out += "    };\n\n";
}

// An enumeration without members is left out: "typedef enum X {} X;" does not compile, and
// nothing the library declares refers to one.
void Enum(std::string& out, const EnumDescriptor& e) {
  if (e.values.empty()) return;
  out += "    [helpstring(" + Quoted(e.helpString) + ")]\n";
  out += "    typedef enum " + std::string(e.name) + "\n    {\n";
  for (size_t i = 0; i < e.values.size(); ++i) {
    // The comma separates values, so the last one gets only a line break.
    out += "        " + std::string(e.values[i].name) + " = " + std::to_string(e.values[i].value) +
           (i + 1 < e.values.size() ? ",\n" : "\n");
  }
  out += "    } " + std::string(e.name) + ";\n\n";
}

void Class(std::string& out, const ClassDescriptor& c) {
  out += "    [uuid(" + Uuid(c.classId) + "), helpstring(" + Quoted(c.description) + ")";
  if (c.registration == RegistrationKind::Control) out += ", control";
  out += "]\n    coclass " + std::string(c.name) + "\n    {\n";
  // Either interface may be null, in which case its line is left out. Only the name is printed
  // here; the definition comes from the library's interface list.
  if (c.defaultInterface) {
    out += "        [default] interface " + std::string(c.defaultInterface->name) + ";\n";
  }
  if (c.events) {
    out += "        [default, source] dispinterface " + std::string(c.events->name) + ";\n";
  }
  out += "    };\n\n";
}

}  // namespace

std::string TypeLibraryText(const LibraryDescriptor& library) {
  char lcid[16];
  // A 32-bit value takes at most "0x", eight digits and the closing zero, 11 characters, so it
  // fits the buffer. For example, 1033 prints as 0x409.
  std::snprintf(lcid, sizeof lcid, "0x%x", library.lcid);
  std::string out = "[\n    uuid(" + Uuid(library.libId) + "),\n    version(" +
                    std::to_string(library.majorVersion) + "." +
                    std::to_string(library.minorVersion) + "),\n    lcid(" + lcid +
                    "),\n    helpstring(" + Quoted(library.helpString) + "),\n    helpfile(" +
                    Quoted(library.helpFile) + ")\n]\nlibrary " + std::string(library.name) +
                    "\n{\n    importlib(\"stdole2.tlb\");\n\n";
  // Enumerations come first and classes last, so that a type is defined before the members and
  // coclasses that name it.
  for (const EnumDescriptor* e : library.enums) Enum(out, *e);
  for (const InterfaceDescriptor* i : library.interfaces) Interface(out, *i);
  for (const ClassDescriptor* c : library.classes) Class(out, *c);
  for (const ClassDescriptor* c : library.declaredClasses) Class(out, *c);
  out += "};\n";
  return out;
}

}  // namespace quor
