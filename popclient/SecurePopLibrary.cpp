/*
 * Describes the SecurePop control as linked tables of data. Parameter lists feed the member and
 * event tables, those feed the two interface descriptors, and the class descriptor joins the
 * interfaces to their identifiers and to the function that makes the control. SecurePopLibrary()
 * hands out the whole through one descriptor, which also lists interfaces and enumerations the
 * members mention. Types are named by text and descriptors linked by address, so the compiler
 * catches a wrong pointer but not a misspelt type name.
 */
#include "popclient/SecurePopLibrary.h"

#include "outside/OutsideDescriptors.h"
#include "popclient/PopConstants.h"
#include "popclient/SecurePop.h"

namespace quor {
namespace {

using namespace outside;
constexpr auto kGet = MemberKind::PropertyGet;
// One row of this kind covers both reading and writing a property, under a single DISPID.
constexpr auto kGetPut = MemberKind::PropertyGetPut;
constexpr auto kCall = MemberKind::Method;
// The flags are bits, so they combine: Msg of Get is in, out and optional at once.
constexpr uint8_t kOpt = kParamIn | kParamOptional;
constexpr uint8_t kInOut = kParamIn | kParamOut;

// Only Server lacks the optional flag. The default port is kept as text; 995 is the usual port for
// POP3 under TLS from the first byte, and it stays the default here whatever StartTls is set to.
constexpr ParamDescriptor kLoginParams[] = {{"Server", "BSTR"},
                                            {"Username", "BSTR", kOpt},
                                            {"Password", "BSTR", kOpt},
                                            {"RemotePort", "long", kOpt, "995"}};
constexpr ParamDescriptor kDeleteParams[] = {{"MsgSet", "BSTR", kOpt}};
constexpr ParamDescriptor kGetParams[] = {{"Part", "PartConstants", kOpt, "msgContent"},
                                          {"MsgSet", "BSTR", kOpt},
                                          {"Msg", "VARIANT", kInOut | kParamOptional}};
// Reply goes in and out but is not optional, so a call supplies it even when Multiline is left at
// its default, false.
constexpr ParamDescriptor kCommandParams[] = {
    {"Command", "BSTR"}, {"Reply", "BSTR", kInOut}, {"Multiline", "VARIANT_BOOL", kOpt, "0"}};
constexpr ParamDescriptor kTraceParams[] = {{"Result", "VARIANT", kOpt},
                                            {"Send", "VARIANT", kOpt},
                                            {"Receive", "VARIANT", kOpt},
                                            {"SendPrompt", "VARIANT", kOpt},
                                            {"ReceivePrompt", "VARIANT", kOpt}};

// The number that opens each row is the DISPID clients call by. A client may have stored it when
// it was compiled, so a member has to keep its number. The numbers skip 5, 9, 15 and 18 and need
// not be consecutive.
constexpr MemberDescriptor kPopMembers[] = {
    {1, "Timeout", kGetPut, "long", {}, "Milliseconds a call waits; 0: event-driven"},
    {2, "Capabilities", kGet, "IQuorStrings*", {}, "The server's capabilities", kHidden},
    {3, "Messages", kGetPut, "IMessages*", {}, "The retrieved messages"},
    {4, "Preview", kGetPut, "long", {}, "Body lines a preview fetches"},
    {6, "State", kGet, "StateConstants", {}, "The connection's state"},
    {7, "Count", kGet, "long", {}, "Messages in the mailbox; -1 when unknown"},
    {8, "AttachmentDirectory", kGetPut, "BSTR", {}, "Where attachments are saved"},
    {10, "Abort", kCall, "void", {}, "Ends the operation and the connection at once"},
    {11, "Delete", kCall, "void", kDeleteParams, "Marks messages for deletion"},
    {12, "Get", kCall, "void", kGetParams, "Retrieves messages"},
    {13, "Login", kCall, "void", kLoginParams, "Connects and logs in"},
    {14, "Logout", kCall, "void", {}, "Logs out and closes the connection"},
    {16, "Reset", kCall, "void", {}, "Unmarks messages marked for deletion"},
    {17, "Trace", kCall, "void", kTraceParams, "Records the traffic"},
    {19, "Command", kCall, "void", kCommandParams, "Sends a command of the host's"},
    {20, "Certificate", kGetPut, "ICertificate*", {}, "The client certificate"},
    {21, "Protocol", kGetPut, "ProtocolConstants", {}, "The security protocol"},
    {22, "ClearCertificate", kCall, "void", {}, "Forgets the client certificate"},
    // Members of our own start at 120, clear of the documented interface's numbers.
    {120,
     "StartTls",
     kGetPut,
     "VARIANT_BOOL",
     {},
     "Login upgrades a clear connection with STLS before it sends the password"},
    {121,
     "LoginMechanism",
     kGetPut,
     "PopLoginMechanism",
     {},
     "How Login proves the user: USER/PASS, APOP, SASL PLAIN, XOAUTH2 or OAUTHBEARER"},
    {kDispIdAboutBox, "About", kCall, "void", {}, "Shows the About box"},
};

constexpr ParamDescriptor kErrorParams[] = {{"Number", "ErrorConstants"}, {"Description", "BSTR"}};
// SecurePopEventSink::Invoke reads these by position, args[0] to args[5], and refuses fewer than
// six, so Reply must stay third and Size last.
constexpr ParamDescriptor kProgressParams[] = {{"Method", "PopMethodConstants"},
                                               {"Status", "PopStatusConstants"},
                                               {"Reply", "BSTR"},
                                               {"MessageNumber", "long"},
                                               {"Count", "long"},
                                               {"Size", "long"}};
// Valid is the one parameter that travels both ways: the sink expects a reference at args[4] and
// writes the handler's verdict back through it.
constexpr ParamDescriptor kAuthenticateParams[] = {{"RemoteCertificate", "ICertificate*"},
                                                   {"TrustedRoot", "VARIANT_BOOL"},
                                                   {"ValidDate", "VARIANT_BOOL"},
                                                   {"ValidSignature", "VARIANT_BOOL"},
                                                   {"Valid", "VARIANT_BOOL", kInOut}};

// These numbers repeat the SecurePopEvent values as plain literals, so the two lists must be
// changed together; the typed sink switches on the enum.
constexpr MemberDescriptor kPopEvents[] = {
    {1, "Error", kCall, "void", kErrorParams, "An operation failed"},
    {2, "Progress", kCall, "void", kProgressParams, "A step of an operation"},
    {3, "State", kCall, "void", {}, "The connection's state changed"},
    {4, "Certificate", kCall, "void", {}, "The server asks for a client certificate"},
    {5, "Authenticate", kCall, "void", kAuthenticateParams,
     "The server's certificate to be judged"},
};

// The names are text, but the values come from the pop constants, so a changed constant changes
// the described number with it.
constexpr EnumValueDescriptor kPopMethodValues[] = {
    {"popLogin", pop::popLogin}, {"popLogout", pop::popLogout}, {"popDelete", pop::popDelete},
    {"popReset", pop::popReset}, {"popGet", pop::popGet},       {"popCommand", pop::popCommand}};
constexpr EnumValueDescriptor kPopStatusValues[] = {
    {"popOk", pop::popOk},           {"popBad", pop::popBad},   {"popInfo", pop::popInfo},
    {"popCount", pop::popCount},     {"popSize", pop::popSize}, {"popContent", pop::popContent},
    {"popPreview", pop::popPreview}, {"popUidl", pop::popUidl}, {"popDeleting", pop::popDeleting}};
// AttributeConstants (declared before this one) has its own msgSize = 2; in one type library
// the two would collide, so Get's size part is msgGetSize there, with Get's number.
constexpr EnumValueDescriptor kPartValues[] = {{"msgContent", pop::msgContent},
                                               {"msgGetSize", pop::msgSize},
                                               {"msgUidl", pop::msgUidl},
                                               {"msgPreview", pop::msgPreview}};

// SetLoginMechanism accepts the range from loginUserPass to loginOAuthBearer, so a mechanism
// numbered beyond the last needs that bound moved as well as a row here.
constexpr EnumValueDescriptor kLoginMechanismValues[] = {
    {"loginUserPass", pop::loginUserPass},   {"loginApop", pop::loginApop},
    {"loginSaslPlain", pop::loginSaslPlain}, {"loginXOAuth2", pop::loginXOAuth2},
    {"loginOAuthBearer", pop::loginOAuthBearer}};

// The first string is the type name other rows use, as kProgressParams does with
// PopMethodConstants; rename both together.
const EnumDescriptor kPopMethodConstants{"PopMethodConstants", "POP methods", kPopMethodValues};
const EnumDescriptor kPopStatusConstants{"PopStatusConstants", "POP progress statuses",
                                         kPopStatusValues};
const EnumDescriptor kPartConstants{"PartConstants", "What Get retrieves", kPartValues};
const EnumDescriptor kPopLoginMechanism{"PopLoginMechanism", "How Login proves the user",
                                        kLoginMechanismValues};

// Reached through the create field of kSecurePopClass. Each call makes a separate control and
// returns it as the base type.
Ref<DispatchObject> NewSecurePop() {
  return MakeRef<SecurePop>();
}

}  // namespace

// The header's extern declaration gives this const external linkage; without it, a const at
// namespace scope is private to its source file. Dual lets a client call through the vtable or by
// DISPID, while the event interface below is dispatch only, so a sink is reached through Invoke.
const InterfaceDescriptor kISecurePop{"ISecurePop", kSecurePopIid, InterfaceKind::Dual,
                                      "ISecurePop Interface", kPopMembers};
const InterfaceDescriptor kISecurePopEvents{"_ISecurePopEvents", kSecurePopEventsIid,
                                            InterfaceKind::DispatchOnly,
                                            "_ISecurePopEvents Interface", kPopEvents};
const ClassDescriptor kSecurePopClass{
    .name = "SecurePop",
    .classId = kSecurePopClassId,
    .progId = kSecurePopProgId,
    .versionedProgId = kSecurePopVersionedProgId,
    .description = "Quor SecurePop Control",
    .defaultInterface = &kISecurePop,
    .events = &kISecurePopEvents,
    .registration = RegistrationKind::Control,
    .miscStatus = "132497",
    .create = &NewSecurePop,
};

namespace {

constexpr const ClassDescriptor* kClasses[] = {&kSecurePopClass};
// The member rows name IQuorStrings, IMessages and ICertificate only as text, so their descriptors
// are listed here for the library to declare. Only addresses are stored, so the array does not
// depend on other descriptors being initialized first.
const InterfaceDescriptor* const kInterfaces[] = {
    &kISecurePop, &kISecurePopEvents, &kIQuorStrings, &kICertificate,  &kIMessages,
    &kIMessage,   &kIParts,           &kIPart,        &kIHeaderFields, &kIPartList};
// An enumeration used as a type in a row above, such as StateConstants or ErrorConstants, needs
// its entry here to be declared with the library.
const EnumDescriptor* const kEnums[] = {
    &kErrorConstants,    &kStateConstants,         &kPopMethodConstants, &kPopStatusConstants,
    &kKeyUsageConstants, &kStoreLocationConstants, &kLabelConstants,     &kReturnTypeConstants,
    &kSegmentConstants,  &kAttributeConstants,     &kCodingConstants,    &kFormatConstants,
    &kPartConstants,     &kProtocolConstants,      &kPopLoginMechanism};

}  // namespace

// The descriptor is built on the first call, once even if several threads arrive together, and
// every caller gets a reference to that same object.
const LibraryDescriptor& SecurePopLibrary() {
  static const LibraryDescriptor library{
      .name = "QuorSecureMail",
      .libId = "{CA94CA7F-EA11-11D3-B378-00C04F79563A}",
      .helpString = "Quor SecurePop Control",
      .helpFile = "Quillnet.chm",
      .classes = kClasses,
      .declaredClasses = {},
      .interfaces = kInterfaces,
      .enums = kEnums,
  };
  return library;
}

}  // namespace quor
