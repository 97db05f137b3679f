/*
 * Describes the library's two creatable classes, for hosts and for its type library, in constant
 * tables that build on one another. Parameter lists feed the member and event tables, these feed
 * the interface descriptors, and each class descriptor points at its interfaces and at a factory
 * function. SecureFtpServerLibrary gathers everything into one LibraryDescriptor. The class
 * descriptors and the lists near the end hold plain addresses, so what they point to must live as
 * long as the library is loaded. Types are named by text, so the compiler notices neither a
 * misspelt type name nor an interface left out of the lists.
 */
#include "ftpserver/control/SecureFtpServerLibrary.h"

#include "ftpserver/control/AuthenticationTypes.h"
#include "ftpserver/control/SecureFtpServer.h"
#include "ftpserver/engine/SecureDataConnection.h"
#include "outside/OutsideDescriptors.h"
#include "outside/transport/CertificateStoreDescriptor.h"

namespace quor {
namespace {

using namespace outside;
using namespace ftp;
constexpr auto kGet = MemberKind::PropertyGet;
constexpr auto kPut = MemberKind::PropertyPut;
constexpr auto kGetPut = MemberKind::PropertyGetPut;
constexpr auto kCall = MemberKind::Method;
// Flags given in a row replace the parameter's default, so the direction has to be stated together
// with the optional bit.
constexpr uint8_t kOpt = kParamIn | kParamOptional;

// Both ends of the range travel in one call, in this order; neither has a default, so a caller has
// to give both.
constexpr ParamDescriptor kPassivePortsParams[] = {{"First", "long"}, {"Last", "long"}};
// RootDirectory alone is required; the optional parameters come after it, so a caller can leave
// off the tail. Defaults are kept as text, not as values: the port's is the two characters 21, and
// LocalAddress has a pair of quotation marks, as a declaration would write it.
constexpr ParamDescriptor kStartParams[] = {{"RootDirectory", "BSTR"},
                                            {"LocalPort", "long", kOpt, "21"},
                                            {"LocalAddress", "BSTR", kOpt, "\"\""},
                                            {"Backlog", "long", kOpt, "0"}};

// Clients that bind early keep a member's id, so an existing row's number must not change or pass
// to another member. The ids ascend with gaps (11 is followed by 13, 18 by 103), so a row's
// position says nothing about its id. SecretKey has a put but no get: the key cannot be read back
// through this interface. The two passive port properties have only a get, and SetPassivePorts
// changes both ends together.
constexpr MemberDescriptor kServerMembers[] = {
    {1, "Count", kGet, "long", {}, "Number of connections open on the listener"},
    {2, "LocalAddress", kGet, "BSTR", {}, "The listener's local address"},
    {3, "LocalPort", kGet, "long", {}, "The listener's local port"},
    {4, "Sessions", kGet, "ISessions*", {}, "The server's session collection"},
    {5, "LogDirectory", kGetPut, "BSTR", {}, "Directory of the daily activity log"},
    {6, "MaxIdleTime", kGetPut, "long", {}, "Minutes a session may stay idle; 0: no limit"},
    {7, "QuitMessage", kGetPut, "BSTR", {}, "Text of the reply to QUIT"},
    {8, "RestartAllowed", kGetPut, "VARIANT_BOOL", {}, "REST is accepted"},
    {9, "Status", kGetPut, "BSTR", {}, "Text of the STAT reply"},
    {10, "SystemName", kGetPut, "BSTR", {}, "Text of the SYST reply"},
    {11, "WelcomeMessage", kGetPut, "BSTR", {}, "Text of the greeting"},
    {13, "Start", kCall, "void", kStartParams, "Starts serving RootDirectory"},
    {14, "Pause", kCall, "void", {}, "Stops accepting connections"},
    {15, "Stop", kCall, "void", {}, "Stops listening and ends every session"},
    {16, "Certificate", kGetPut, "ICertificate*", {}, "The server's certificate"},
    {17, "ClientAuthentication", kGetPut, "VARIANT_BOOL", {}, "Ask clients for a certificate"},
    {18, "Protocol", kGetPut, "ProtocolConstants", {}, "The security protocol"},
    {103, "Authentication", kGetPut, "AuthenticationTypeConstants", {}, "Secure connection mode"},
    {104, "SecretKey", kPut, "BSTR", {}, "Key of the hash login"},
    {105,
     "EndEvent",
     kGetPut,
     "VARIANT_BOOL",
     {},
     "Raise a command's event again when its transfer ends"},
    {106, "RequestAccountInfo", kGetPut, "VARIANT_BOOL", {}, "Ask for ACCT after PASS"},
    {120,
     "HandshakeTimeout",
     kGetPut,
     "long",
     {},
     "Milliseconds a TLS negotiation may take; 0: no limit"},
    {121, "MaxClients", kGetPut, "long", {}, "Open control connections allowed; 0: no limit"},
    {122,
     "MaxClientsPerAddress",
     kGetPut,
     "long",
     {},
     "Open control connections allowed from one address; 0: no limit"},
    {123,
     "ExtendedDataVerbs",
     kGetPut,
     "VARIANT_BOOL",
     {},
     "The engine answers EPSV and EPRT (RFC 2428)"},
    {124, "PassivePortFirst", kGet, "long", {}, "First port of the passive range; 0: any"},
    {125, "PassivePortLast", kGet, "long", {}, "Last port of the passive range; 0: any"},
    {126, "SetPassivePorts", kCall, "void", kPassivePortsParams, "Sets the passive port range"},
    {127,
     "PassiveAddress",
     kGetPut,
     "BSTR",
     {},
     "IPv4 address announced in 227 replies; empty: the local one"},
    {128,
     "TlsSessionReuse",
     kGetPut,
     "VARIANT_BOOL",
     {},
     "Protected data connections must resume the control connection's TLS session"},
    {129,
     "SharePort",
     kGetPut,
     "VARIANT_BOOL",
     {},
     "Servers in other threads of the process may listen on the same port"},
    {kDispIdAboutBox, "About", kCall, "void", {}, "Shows the About box"},
};

// Request has to come first: RaiseRequestEvent passes the pair in that order, and handlers receive
// their arguments by position.
constexpr ParamDescriptor kRequestResponse[] = {{"Request", "IRequest*"},
                                                {"Response", "IResponse*"}};
// The verb's text precedes the usual pair, so this event does not fit RaiseRequestEvent, which
// passes two arguments.
constexpr ParamDescriptor kCommandParams[] = {
    {"Cmd", "BSTR"}, {"Request", "IRequest*"}, {"Response", "IResponse*"}};
constexpr ParamDescriptor kSessionParam[] = {{"Session", "ISession*"}};
// STOR and STOU share one event; Unique is the extra argument that lets a handler tell them apart.
constexpr ParamDescriptor kStoreParams[] = {
    {"Request", "IRequest*"}, {"Response", "IResponse*"}, {"Unique", "VARIANT_BOOL"}};
constexpr ParamDescriptor kErrorParams[] = {
    {"Session", "ISession*"}, {"Number", "ErrorConstants"}, {"Description", "BSTR"}};
// Valid is the one parameter that goes both ways: the handler finds a verdict in it and may
// overwrite it. The other rows give no flags and keep the default direction.
constexpr ParamDescriptor kAuthenticateParams[] = {
    {"Child", "ISecureTcp*"},           {"RemoteCertificate", "ICertificate*"},
    {"TrustedRoot", "VARIANT_BOOL"},    {"ValidDate", "VARIANT_BOOL"},
    {"ValidSignature", "VARIANT_BOOL"}, {"Valid", "VARIANT_BOOL", kParamIn | kParamOut}};

// The ids run from 1 to 22 without a gap. A host's event sink is called with these numbers, so a
// new event takes the next free one and the existing ones stay put. The table only describes the
// events; it does not raise them.
constexpr MemberDescriptor kServerEvents[] = {
    {1, "Command", kCall, "void", kCommandParams, "A verb the engine does not know"},
    {2, "ChangeDirectoryUp", kCall, "void", kRequestResponse, "CDUP"},
    {3, "ChangeWorkingDirectory", kCall, "void", kRequestResponse, "CWD"},
    {4, "Delete", kCall, "void", kRequestResponse, "DELE"},
    {5, "Help", kCall, "void", kRequestResponse, "HELP"},
    {6, "List", kCall, "void", kRequestResponse, "LIST"},
    {7, "Login", kCall, "void", kRequestResponse, "PASS"},
    {8, "Logout", kCall, "void", kRequestResponse, "QUIT"},
    {9, "MakeDirectory", kCall, "void", kRequestResponse, "MKD"},
    {10, "NameList", kCall, "void", kRequestResponse, "NLST"},
    {11, "RemoveDirectory", kCall, "void", kRequestResponse, "RMD"},
    {12, "Rename", kCall, "void", kRequestResponse, "RNTO"},
    {13, "Retrieve", kCall, "void", kRequestResponse, "RETR"},
    {14, "SessionInit", kCall, "void", kSessionParam, "A new session"},
    {15, "SessionEnd", kCall, "void", kSessionParam, "A session ends"},
    {16, "Site", kCall, "void", kRequestResponse, "SITE"},
    {17, "Status", kCall, "void", kRequestResponse, "STAT"},
    {18, "Store", kCall, "void", kStoreParams, "STOR and STOU"},
    {19, "StructureMount", kCall, "void", kRequestResponse, "SMNT"},
    {20, "Append", kCall, "void", kRequestResponse, "APPE"},
    {21, "Error", kCall, "void", kErrorParams, "The listener reports an error"},
    {22, "Authenticate", kCall, "void", kAuthenticateParams, "A client certificate to be judged"},
};

// A plain function, so that its address fits the create field of the class descriptor. Each call
// makes a new object and returns it as a DispatchObject in a Ref, which holds the reference for
// the caller.
Ref<DispatchObject> NewSecureFtpServer() {
  return MakeRef<SecureFtpServer>();
}
Ref<DispatchObject> NewSecureDataConnection() {
  return MakeRef<ftp::SecureDataConnection>();
}

// Each name is paired with the enumerator itself, so the numbers follow the enum's definition and
// cannot drift from it. A mode added to the enum stays out of the type library until it gets a row
// here.
constexpr EnumValueDescriptor kAuthenticationValues[] = {
    {"atNone", atNone},
    {"atSecureData", atSecureData},
    {"atImplicitControl", atImplicitControl},
    {"atExplicitControl", atExplicitControl},
    {"atHashLogin", atHashLogin},
    {"atExplicitAutoControl", atExplicitAutoControl},
    {"atImplicitNormal", atImplicitNormal},
    {"atExplicitNormal", atExplicitNormal},
    {"atFirewallReady", atFirewallReady},
};

}  // namespace

// A const at namespace scope is normally private to its source file. The extern declarations in
// the header are what make this descriptor and the ones below visible to other code, so the header
// must be included before these definitions.
const InterfaceDescriptor kISecureFtpServer{"ISecureFtpServer", kSecureFtpServerIid,
                                            InterfaceKind::Dual, "ISecureFtpServer Interface",
                                            kServerMembers};
// DispatchOnly, unlike the two Dual interfaces: the host implements this one, and the server calls
// it by event id.
const InterfaceDescriptor kISecureFtpServerEvents{
    "_ISecureFtpServerEvents", kSecureFtpServerEventsIid, InterfaceKind::DispatchOnly,
    "_ISecureFtpServerEvents Interface", kServerEvents};
// The member list is empty: the class can be created, but this interface declares no members of
// its own.
const InterfaceDescriptor kISecureDataConnection{"ISecureDataConnection",
                                                 "{3E75CB89-A947-4069-AACD-1AC3F9A8535E}",
                                                 InterfaceKind::Dual,
                                                 "ISecureDataConnection Interface",
                                                 {}};
const EnumDescriptor kAuthenticationTypeConstants{"AuthenticationTypeConstants",
                                                  "Secure connection modes", kAuthenticationValues};

// Designated initialisers must follow the order of the descriptor's fields, and a field left out
// keeps its default. The class id and program ids are named constants, so other code using those
// names agrees with what is registered.
const ClassDescriptor kSecureFtpServerClass{
    .name = "SecureFtpServer",
    .classId = kSecureFtpServerClassId,
    .progId = kSecureFtpServerProgId,
    .versionedProgId = kSecureFtpServerVersionedProgId,
    .description = "Quor SecureFtpServer Control",
    .defaultInterface = &kISecureFtpServer,
    .events = &kISecureFtpServerEvents,
    .registration = RegistrationKind::Control,
    .miscStatus = "132497",
    .create = &NewSecureFtpServer,
};
// Neither events nor miscStatus is given, so both keep the descriptor's defaults; the class is
// registered for Automation, not as a Control.
const ClassDescriptor kSecureDataConnectionClass{
    .name = "SecureDataConnection",
    .classId = "{4E4549F3-BC1E-4085-834B-5C3E1D2402A3}",
    .progId = ftp::kSecureDataConnectionProgId,
    .versionedProgId = "Quor.SecureDataConnection.1",
    .description = "SecureDataConnection Class",
    .defaultInterface = &kISecureDataConnection,
    .registration = RegistrationKind::Automation,
    .create = &NewSecureDataConnection,
};

namespace {

constexpr const ClassDescriptor* kClasses[] = {&kSecureFtpServerClass, &kSecureDataConnectionClass};
// These descriptors are defined outside this file and go into a field of their own, apart from the
// two classes that have factories here. Only their addresses are taken, so it does not matter
// whether the objects are initialised yet.
const ClassDescriptor* const kDeclared[] = {&kQuorStreamClass, &kQuorStringsClass, &kUserClass,
                                            &kCertificateClass, &kCertificateStoreClass};
// An interface that a table above names by text needs its entry here: the Sessions property
// returns ISessions*, so kISessions is listed, and Authenticate passes ISecureTcp*, so kISecureTcp
// is too. Nothing checks this at compile time.
const InterfaceDescriptor* const kInterfaces[] = {&kISecureFtpServer,
                                                  &kISecureFtpServerEvents,
                                                  &kISecureDataConnection,
                                                  &kIQuorStream,
                                                  &kIQuorStrings,
                                                  &kIUser,
                                                  &kICertificate,
                                                  &kICertificateStoreInterface,
                                                  &kICertificatesInterface,
                                                  &kISecureTcp,
                                                  &kISessions,
                                                  &kISession,
                                                  &kIRequest,
                                                  &kIResponse,
                                                  &kIFtpVariables,
                                                  &kIFtpVariable};
// The same rule holds for enums: ProtocolConstants, AuthenticationTypeConstants and ErrorConstants
// appear as types in the tables above.
const EnumDescriptor* const kEnums[] = {&kFileModeConstants,           &kKeyUsageConstants,
                                        &kStoreLocationConstants,      &kProviderConstants,
                                        &kAuthenticationTypeConstants, &kErrorConstants,
                                        &kProtocolConstants,           &kStateConstants,
                                        &kSecurityConstants,           &kProxyTypeConstants};

}  // namespace

// The descriptor is built on the first call, once even if several threads arrive together, and
// each call returns a reference to that same object. Callers may keep the reference but do not own
// it.
const LibraryDescriptor& SecureFtpServerLibrary() {
  static const LibraryDescriptor library{
      .name = "QuorSecureFtpServer",
      .libId = "{428B9052-6F46-412F-B33F-E3AAE5AEECEF}",
      .helpString = "Quor SecureFtpServer Control",
      .helpFile = "Quillnet.chm",
      .classes = kClasses,
      .declaredClasses = kDeclared,
      .interfaces = kInterfaces,
      .enums = kEnums,
  };
  return library;
}

}  // namespace quor
