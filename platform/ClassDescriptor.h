// What a component library says about itself: one descriptor per class, interface and
// enumeration, and one per library that lists them.
//
// The descriptors are constant data (string views into static storage, spans over static
// arrays) compiled into the library that owns the classes; they live as long as the
// library is loaded and are read from any thread. Every consumer reads the same data: the
// class table (creation by ProgID or class id), the registration exports (the registry
// entries), the type library text and quor-regsvr. Ids are written in braces, upper case
// ("{D5B52C25-8DE7-48BC-869D-E3ACE527BACA}").
//
// Types are written as in an interface definition: "void", "VARIANT_BOOL", "short",
// "long", "hyper", "BSTR", "VARIANT", "DATE", "IDispatch*", an interface of the library
// ("ISession*"), an enumeration ("ProtocolConstants") or "SAFEARRAY(unsigned char)".
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/Dispatch.h"
#include "platform/RefCounted.h"

namespace quor {

// How a parameter is passed; the flags combine.
enum ParamFlags : uint8_t {
  kParamIn = 1,
  kParamOut = 2,       // by reference: the callee may change the caller's value
  kParamOptional = 4,  // may be left out; defaultValue, when not empty, is what it means
  kParamRetval = 8,    // the member's result as seen from a scripting host
};

struct ParamDescriptor {
  std::string_view name;
  std::string_view type;
  uint8_t flags = kParamIn;
  std::string_view defaultValue = {};  // as written in an interface definition: "21", "\"\""
};

enum class MemberKind : uint8_t {
  Method,
  PropertyGet,     // read-only property
  PropertyPut,     // write-only property
  PropertyGetPut,  // read-write property
};

// Which accessors of a member browsers and completion lists should not offer: the member
// stays callable, it is only not advertised (the type library's "hidden" attribute).
enum MemberHidden : uint8_t {
  kShown = 0,
  kHiddenGet = 1,                     // a property's read
  kHiddenPut = 2,                     // a property's write (the read stays shown)
  kHidden = kHiddenGet | kHiddenPut,  // the whole member; a method's only choice
};

struct MemberDescriptor {
  DispId id = 0;
  std::string_view name;
  MemberKind kind = MemberKind::Method;
  // A property's type, a method's result ("void" when it has none). An event's is "void".
  std::string_view type;
  std::span<const ParamDescriptor> params = {};  // a property's index arguments, if any
  std::string_view helpString = {};
  uint8_t hidden = kShown;  // MemberHidden flags
};

enum class InterfaceKind : uint8_t {
  Dual,          // vtable and dispatch, automation-compatible
  DispatchOnly,  // dispinterface: events, called through Invoke only
};

struct InterfaceDescriptor {
  std::string_view name;  // "ISecureFtpServer", "_ISecureFtpServerEvents"
  std::string_view iid;
  InterfaceKind kind = InterfaceKind::Dual;
  std::string_view helpString;
  std::span<const MemberDescriptor> members;
};

// A member's name is the library's own: a type library holds every enumeration's members
// in one scope, so no two enumerations of one library may use the same name.
struct EnumValueDescriptor {
  std::string_view name;
  int32_t value;
};

struct EnumDescriptor {
  std::string_view name;  // "ProtocolConstants"
  std::string_view helpString;
  std::span<const EnumValueDescriptor> values;
};

// Which set of registry entries a class gets when its library is registered.
enum class RegistrationKind : uint8_t {
  Control,     // the full set: Insertable, Control, ToolboxBitmap32, MiscStatus, Version,
               // the safe-for-initializing category
  Automation,  // the reduced set: ProgIDs, ProgID, VersionIndependentProgID, Programmable,
               // InprocServer32, TypeLib
  None,        // declared in a type library only; registered by the library that owns it
};

struct ClassDescriptor {
  std::string_view name;             // "SecureFtpServer"
  std::string_view classId;          // "{...}"
  std::string_view progId;           // version-independent: "Quor.SecureFtpServer"
  std::string_view versionedProgId;  // "Quor.SecureFtpServer.1"
  std::string_view description;      // "Quor SecureFtpServer Control"
  const InterfaceDescriptor* defaultInterface = nullptr;
  const InterfaceDescriptor* events = nullptr;  // default source; nullptr when none
  RegistrationKind registration = RegistrationKind::None;
  std::string_view version = "1.0";  // the class key's Version entry (Control only)
  int toolboxBitmap = 101;           // resource number after the module in ToolboxBitmap32
  std::string_view miscStatus = {};  // MiscStatus\1 (Control only): "132497"
  // Makes a new object (its creation reference); nullptr for a class that is only declared.
  Ref<DispatchObject> (*create)() = nullptr;
};

// One library: its type library identity and everything the type library declares.
struct LibraryDescriptor {
  std::string_view name;  // type library name, string resource 100: "QuorSecureFtpServer"
  std::string_view libId;
  uint16_t majorVersion = 1;
  uint16_t minorVersion = 0;
  uint32_t lcid = 0x409;
  std::string_view helpString;
  std::string_view helpFile;  // "Quillnet.chm"
  // The classes this library implements and registers, in registration order.
  std::span<const ClassDescriptor* const> classes;
  // Classes of other components that the type library declares (not registered here).
  std::span<const ClassDescriptor* const> declaredClasses;
  // Every interface and enumeration the type library declares, the classes' own included.
  std::span<const InterfaceDescriptor* const> interfaces;
  std::span<const EnumDescriptor* const> enums;
};

// Each component library exports this function under the extern "C" name below; a host
// finds it with dlsym and reads the library's descriptors without creating anything.
using LibraryDescriptorFunction = const LibraryDescriptor* (*)();
inline constexpr const char* kLibraryDescriptorSymbol = "QuorLibraryDescriptor";

}  // namespace quor
