/*
 * Describes COM interfaces, classes and enumerations as constant tables. Parameter arrays feed the
 * member rows, member arrays feed the interface descriptors, and the class descriptors point at
 * their interface. Enumeration values are built the same way, from value arrays into enumeration
 * descriptors. The arrays stay private to this translation unit, while the descriptors get
 * external linkage from the extern declarations in the header, without which a namespace-scope
 * const would be local here. Types are named as text, so the compiler does not notice when a type
 * name in a row and the descriptor's own name drift apart.
 */
#include "outside/OutsideDescriptors.h"

#include "common/ErrorConstants.h"

namespace quor::outside {
namespace {

// Shorthand for the member rows. The one write-only member, ClientCaFile, spells out
// MemberKind::PropertyPut instead of having a name here.
constexpr auto kGet = MemberKind::PropertyGet;
constexpr auto kGetPut = MemberKind::PropertyGetPut;
constexpr auto kCall = MemberKind::Method;
// Flags given in a row replace the default of ParamDescriptor rather than add to it, so the in bit
// has to be repeated here beside the optional bit.
constexpr uint8_t kOpt = kParamIn | kParamOptional;
// Marks an argument that carries data both ways, as Buffer does.
constexpr uint8_t kInOut = kParamIn | kParamOut;

// A VARIANT lets one argument take a number or text, which Sessions.Item needs because it accepts
// a position or an Id. The array is shared by members of the sessions, variables, strings and
// messages tables, so a change here alters each of them.
constexpr ParamDescriptor kIndex[] = {{"Index", "VARIANT"}};
constexpr ParamDescriptor kSessionArg[] = {{"Session", "ISession*"}};
constexpr ParamDescriptor kVariableArg[] = {{"Variable", "IFtpVariable*"}};
constexpr ParamDescriptor kNameArg[] = {{"Name", "VARIANT"}};
// Shared by Read and Write. Read has to hand bytes back through Buffer, so Buffer is in and out,
// and Write carries the same declaration.
constexpr ParamDescriptor kBufferCount[] = {{"Buffer", "VARIANT", kInOut},
                                            {"Count", "long", kOpt, "0"}};
// Count alone, for ReadString and ReadBytes, which return their data instead of filling a buffer.
// Keep the default the same as in kBufferCount so that the four reading and writing calls agree.
constexpr ParamDescriptor kCount[] = {{"Count", "long", kOpt, "0"}};
constexpr ParamDescriptor kFind[] = {{"SubString", "BSTR"}, {"StartAfter", "long", kOpt, "0"}};
constexpr ParamDescriptor kAddItem[] = {{"Item", "BSTR"}, {"Index", "long", kOpt, "0"}};
constexpr ParamDescriptor kAddMessage[] = {{"Message", "IMessage*"}, {"Index", "long", kOpt, "0"}};
// Defaults are written as source text: the one for LocalName is two quote characters, the literal
// for an empty string, and the one for LocalPort is the digit 0. Required arguments come first, as
// COM demands, so Connect("host", 21) is complete and leaves LocalName empty and LocalPort 0.
constexpr ParamDescriptor kConnect[] = {{"RemoteName", "BSTR"},
                                        {"RemotePort", "long"},
                                        {"LocalName", "BSTR", kOpt, "\"\""},
                                        {"LocalPort", "long", kOpt, "0"}};
constexpr ParamDescriptor kSend[] = {{"Data", "VARIANT"}, {"LimitCount", "long", kOpt, "0"}};
constexpr ParamDescriptor kSearch[] = {{"Token", "VARIANT"}};
// Five optional arguments without a default text. By COM convention an omitted optional VARIANT
// arrives as VT_ERROR with DISP_E_PARAMNOTFOUND, so a VARIANT can show that it was left out, which
// a long or BSTR cannot.
constexpr ParamDescriptor kTrace[] = {{"Result", "VARIANT", kOpt},
                                      {"Send", "VARIANT", kOpt},
                                      {"Receive", "VARIANT", kOpt},
                                      {"SendPrompt", "VARIANT", kOpt},
                                      {"ReceivePrompt", "VARIANT", kOpt}};
// The defaults are names from kSegmentValues and kReturnTypeValues further down, not numbers;
// renaming a value there means changing the text here too. Reading Content without arguments
// therefore asks for msgMessage as msgString.
constexpr ParamDescriptor kSegment[] = {{"Segment", "SegmentConstants", kOpt, "msgMessage"},
                                        {"ReturnType", "ReturnTypeConstants", kOpt, "msgString"}};
constexpr ParamDescriptor kAttribute[] = {{"Attribute", "AttributeConstants"}};
// Despite its name, this Segment is message data passed to Decode, not a SegmentConstants value as
// in kSegment.
constexpr ParamDescriptor kDecode[] = {{"Segment", "VARIANT"}};
// A plain long, unlike the VARIANT in kIndex: attachments are addressed by number, not by name.
constexpr ParamDescriptor kAttachmentIndex[] = {{"Index", "long"}};
// FileName is optional but has no default text, so the declaration itself does not say which name
// applies when it is left out.
constexpr ParamDescriptor kSaveAttachment[] = {{"Index", "long"}, {"FileName", "BSTR", kOpt}};
constexpr ParamDescriptor kFile[] = {{"FileName", "BSTR"}, {"Password", "BSTR", kOpt}};
constexpr ParamDescriptor kPemFile[] = {{"CertificateFile", "BSTR"}, {"KeyFile", "BSTR", kOpt}};

// Each row gives the dispatch id, name, kind, type, arguments, help text and optional flags.
// Late-bound and compiled callers hold on to the id, so a number must not be changed or reused. Id
// 0 is COM's default member, which makes sessions(1) mean sessions.Item(1), and -4 is
// DISPID_NEWENUM, which For Each looks up. Rows need not be in id order, and 2 and 4 are
// unassigned here.
constexpr MemberDescriptor kSessionsMembers[] = {
    {1, "Count", kGet, "long", {}, "Number of sessions"},
    {-4, "_NewEnum", kGet, "IUnknown*", {}, "Enumerates the sessions"},
    {3, "Clear", kCall, "void", {}, "Removes every session"},
    {0, "Item", kGet, "ISession*", kIndex, "A session by position or Id"},
    {5, "Remove", kCall, "ISession*", kIndex, "Ends a session and removes it"},
    {6, "Add", kCall, "void", kSessionArg, "Adds a session", kHidden},
};
// kHiddenPut applies to the assignment half of a property: IdleTime, User and RemoteAddress are
// offered for reading, while their setters exist but are hidden. Id and Variables have no setter
// at all.
constexpr MemberDescriptor kSessionMembers[] = {
    {1, "Id", kGet, "BSTR", {}, "The session's identifier"},
    {2, "Variables", kGet, "IFtpVariables*", {}, "The host's variables of the session"},
    {3, "IdleTime", kGetPut, "long", {}, "Minutes since the last command", kHiddenPut},
    {4, "User", kGetPut, "IUser*", {}, "The logged-in user", kHiddenPut},
    {5, "RemoteAddress", kGetPut, "BSTR", {}, "The client's address", kHiddenPut},
};
// Session and Parameters are read-only here, so a handler can inspect the command but not swap
// these objects through the interface. Completed can be assigned, with its setter hidden.
constexpr MemberDescriptor kRequestMembers[] = {
    {1, "Session", kGet, "ISession*", {}, "The session of the command"},
    {2, "Parameters", kGet, "IQuorStrings*", {}, "The command's arguments"},
    {3, "Completed", kGetPut, "VARIANT_BOOL", {}, "The command has been completed", kHiddenPut},
};
// In contrast to the request, each property can be assigned and none is hidden, since the reply is
// meant to be filled in. Data carries the bytes in both directions; TransferDown tells which way
// they go.
constexpr MemberDescriptor kResponseMembers[] = {
    {1, "Status", kGetPut, "long", {}, "The reply's status"},
    {2, "StatusText", kGetPut, "BSTR", {}, "The reply's text"},
    {3, "Data", kGetPut, "IQuorStream*", {}, "The transfer's stream"},
    {4, "TransferDown", kGetPut, "VARIANT_BOOL", {}, "The transfer goes to the client"},
    {5, "Cancel", kCall, "void", {}, "Cancels the command"},
    {6, "DataSuccess", kGetPut, "VARIANT_BOOL", {}, "The transfer succeeded"},
};
// Ids jump from 6 to 120, so the session settings sit apart from the account properties. The
// limits do not share one convention: a rate of 0 means no limit, but an allowance of 0 lets no
// byte be written, and it takes a negative value such as -1 to lift it. They are hyper, a signed
// 64-bit type, because a long ends at 2,147,483,647.
constexpr MemberDescriptor kUserMembers[] = {
    {1, "Id", kGetPut, "BSTR", {}, "The user's identifier"},
    {2, "Name", kGetPut, "BSTR", {}, "The user's name"},
    {3, "Password", kGetPut, "BSTR", {}, "The user's password"},
    {4, "Ref", kGetPut, "VARIANT", {}, "A value kept for the host"},
    {5, "CurrentPath", kGetPut, "BSTR", {}, "The current directory"},
    {6, "AccountInfo", kGetPut, "BSTR", {}, "The account information"},
    {120, "SessionRoot", kGetPut, "BSTR", {}, "The directory that is this session's root, set during Login"},
    {121, "ReplaceFiles", kGetPut, "VARIANT_BOOL", {}, "Uploads may replace or extend existing files"},
    {122, "DownloadRate", kGetPut, "hyper", {}, "Bytes per second a download moves at most (0: no limit)"},
    {123, "UploadRate", kGetPut, "hyper", {}, "Bytes per second an upload moves at most (0: no limit)"},
    {124, "UploadAllowance", kGetPut, "hyper", {}, "Bytes an upload may write at most (negative: no limit)"},
};
// Item is the default member and can be assigned, so variables("x") = 5 sets a value by name. It
// yields the value itself, whereas Add takes an IFtpVariable object.
constexpr MemberDescriptor kVariablesMembers[] = {
    {1, "Count", kGet, "long", {}, "Number of variables"},
    {2, "Add", kCall, "void", kVariableArg, "Adds a variable"},
    {3, "Remove", kCall, "void", kIndex, "Removes a variable"},
    {-4, "_NewEnum", kGet, "IUnknown*", {}, "Enumerates the variables"},
    {0, "Item", kGetPut, "VARIANT", kNameArg, "A variable's value by name"},
};
constexpr MemberDescriptor kVariableMembers[] = {
    {1, "Name", kGetPut, "BSTR", {}, "The variable's name"},
    {2, "Value", kGetPut, "VARIANT", {}, "The variable's value"},
};
// Setting FileName opens the file in the way FileMode says, so FileMode has to be set first to
// affect that open. Position and Size are 64-bit and can describe files beyond 2 GB, but Count and
// the results of Read and Write are long, so larger amounts need several calls. Ids 13 to 96 are
// unassigned.
constexpr MemberDescriptor kStreamMembers[] = {
    {1, "FileName", kGetPut, "BSTR", {}, "The file; setting it opens the file"},
    {2, "DeleteOnDestroy", kGetPut, "VARIANT_BOOL", {}, "Delete the file when released"},
    {3, "FileMode", kGetPut, "FileModeConstants", {}, "How FileName opens the file"},
    {4, "Ref", kGetPut, "VARIANT", {}, "A value kept for the host"},
    {5, "Position", kGetPut, "hyper", {}, "Byte position"},
    {6, "Size", kGet, "hyper", {}, "Size in bytes"},
    {7, "UniqueName", kGet, "BSTR", {}, "The name createUnique chose"},
    {8, "Read", kCall, "long", kBufferCount, "Reads bytes into Buffer"},
    {9, "Write", kCall, "long", kBufferCount, "Writes Buffer"},
    {10, "Clear", kCall, "void", {}, "Empties the file"},
    {11, "ReadString", kCall, "BSTR", kCount, "Reads text"},
    {12, "ReadBytes", kCall, "SAFEARRAY(unsigned char)", kCount, "Reads bytes"},
    // Hidden members the interface has always declared at these DISPIDs. Only their numbers
    // and that they are hidden are known, not names or signatures, so they are declared
    // under names made from their DISPIDs, without arguments, to keep the numbers taken;
    // the stream itself does not answer them.
    {97, "Reserved97", kCall, "void", {}, {}, kHidden},
    {98, "Reserved98", kCall, "void", {}, {}, kHidden},
    {99, "Reserved99", kCall, "void", {}, {}, kHidden},
    {100, "Reserved100", kCall, "void", {}, {}, kHidden},
    {101, "Reserved101", kCall, "void", {}, {}, kHidden},
    {102, "Reserved102", kCall, "void", {}, {}, kHidden},
    {103, "Reserved103", kCall, "void", {}, {}, kHidden},
    {104, "Reserved104", kCall, "void", {}, {}, kHidden},
    {105, "Reserved105", kCall, "void", {}, {}, kHidden},
    {106, "Reserved106", kCall, "void", {}, {}, kHidden},
};
// Delimiter works in both directions: with "," as delimiter, adding "a,b" gives two items, and All
// joins them to "a,b" again. Changing it between the two steps changes the joined text, not the
// items already split.
constexpr MemberDescriptor kStringsMembers[] = {
    {0, "Item", kGetPut, "BSTR", kIndex, "An item by position"},
    {1, "Delimiter", kGetPut, "BSTR", {}, "Splits added text and joins All"},
    {2, "Count", kGet, "long", {}, "Number of items"},
    {3, "All", kGet, "BSTR", {}, "The items joined by Delimiter"},
    {-4, "_NewEnum", kGet, "IUnknown*", {}, "Enumerates the items"},
    {4, "Find", kCall, "long", kFind, "Position of the first item holding SubString"},
    {5, "Remove", kCall, "void", kIndex, "Removes an item"},
    {6, "Clear", kCall, "void", {}, "Removes every item"},
    {7, "Add", kCall, "void", kAddItem, "Adds an item"},
};
// Zero means opposite things in the two timeouts: Timeout 0 keeps calls from blocking, while
// HandshakeTimeout 0 lets the negotiation take as long as it likes. Receive takes whatever has
// arrived, whereas Search returns data up to and including Token, which suits line-based
// protocols. Close ends the connection gracefully and Abort at once. Id 25 is skipped; keep the
// ids after it as they are.
constexpr MemberDescriptor kSecureTcpMembers[] = {
    {1, "Connect", kCall, "long", kConnect, "Connects to a remote host"},
    {2, "Send", kCall, "long", kSend, "Sends bytes or text"},
    {3, "Receive", kCall, "VARIANT", {}, "Every byte that has arrived"},
    {4, "Search", kCall, "VARIANT", kSearch, "The bytes up to and including Token"},
    {5, "Close", kCall, "long", {}, "Closes gracefully"},
    {6, "State", kGet, "StateConstants", {}, "The connection's state"},
    {7, "Abort", kCall, "long", {}, "Closes at once"},
    {8, "Timeout", kGetPut, "long", {}, "Milliseconds a blocking call may take; 0: none blocks"},
    {9, "ReceiveBufferSize", kGetPut, "long", {}, "Socket receive buffer"},
    {10, "SendBufferSize", kGetPut, "long", {}, "Socket send buffer"},
    {11, "Socket", kGetPut, "long", {}, "Adopts an accepted socket"},
    {12, "RemoteAddress", kGet, "BSTR", {}, "The peer's address"},
    {13, "RemotePort", kGet, "long", {}, "The peer's port"},
    {14, "LocalAddress", kGet, "BSTR", {}, "The local address"},
    {15, "Blocked", kGet, "VARIANT_BOOL", {}, "A blocking call is running"},
    {16, "Ref", kGetPut, "long", {}, "A value kept for the caller"},
    {17, "Trace", kCall, "long", kTrace, "Records the traffic"},
    {18, "Client", kGetPut, "VARIANT_BOOL", {}, "Takes the client side of the negotiation"},
    {19, "LocalPort", kGet, "long", {}, "The local port"},
    {20, "Certificate", kGetPut, "ICertificate*", {}, "The local certificate"},
    {21, "Protocol", kGetPut, "ProtocolConstants", {}, "The security protocol"},
    {22, "ClearCertificate", kCall, "void", {}, "Forgets the local certificate"},
    {23, "ClientAuthentication", kGetPut, "VARIANT_BOOL", {}, "Ask the peer for a certificate"},
    {24, "RemoteCertificate", kGet, "ICertificate*", {}, "The peer's certificate"},
    {26,
     "HandshakeTimeout",
     kGetPut,
     "long",
     {},
     "Milliseconds the negotiation may take; 0: no limit"},
    {27, "OutputLimit", kGetPut, "long", {}, "Bytes the output buffer may hold"},
};
// The descriptive properties are read-only and get their content from one of the two loaders.
// LoadPem can take the key from a second file, while a PKCS#12 file holds certificate and key
// together and may need a password. ValidFrom and ValidTo are text, not DATE values, so they must
// be parsed before being compared. ClientCaFile can be set but not read back.
constexpr MemberDescriptor kCertificateMembers[] = {
    {1, "Subject", kGet, "BSTR", {}, "Subject name"},
    {2, "Issuer", kGet, "BSTR", {}, "Issuer name"},
    {3, "ValidFrom", kGet, "BSTR", {}, "Start of validity"},
    {4, "ValidTo", kGet, "BSTR", {}, "End of validity"},
    {5, "ThumbprintSha1", kGet, "BSTR", {}, "SHA-1 thumbprint"},
    {6, "ThumbprintSha256", kGet, "BSTR", {}, "SHA-256 thumbprint"},
    {7, "HasPrivateKey", kGet, "VARIANT_BOOL", {}, "The private key is loaded"},
    {8, "LoadPem", kCall, "long", kPemFile, "Loads certificate and key from PEM files"},
    {9, "LoadPkcs12", kCall, "long", kFile, "Loads certificate and key from a PKCS#12 file"},
    {10,
     "ClientCaFile",
     MemberKind::PropertyPut,
     "BSTR",
     {},
     "Trusted issuers of client certificates"},
};
// Unlike the other collections here, this one declares no _NewEnum and no removal, so callers walk
// it with Count and Item.
constexpr MemberDescriptor kMessagesMembers[] = {
    {1, "Count", kGet, "long", {}, "Number of messages"},
    {0, "Item", kGet, "IMessage*", kIndex, "A message by position"},
    {2, "Add", kCall, "void", kAddMessage, "Adds a message"},
};
// Decode can be fed a message in pieces and needs a final call with empty text to end it; an empty
// piece in mid-message would therefore end it early. Content is a property with arguments, both
// optional. Attribute returns a VARIANT because one member serves every AttributeConstants value.
// Size is a long here, not a hyper as in the stream.
constexpr MemberDescriptor kMessageMembers[] = {
    {1, "AttachmentDirectory", kGetPut, "BSTR", {}, "Where attachments are saved"},
    {2, "Content", kGetPut, "VARIANT", kSegment, "The message or a segment of it"},
    {3, "Size", kGet, "long", {}, "Size in bytes"},
    {4, "Attribute", kGet, "VARIANT", kAttribute, "A message attribute"},
    {5, "Decode", kCall, "long", kDecode, "Takes message bytes; empty text ends the message"},
    {6, "AttachmentCount", kGet, "long", {}, "Number of attachments"},
    {7, "AttachmentName", kGet, "BSTR", kAttachmentIndex, "An attachment's file name"},
    {8, "SaveAttachment", kCall, "long", kSaveAttachment, "Saves an attachment"},
};

// A dual interface can be called through its vtable as well as through IDispatch. Every interface
// in this table set uses this kind.
constexpr auto kDual = InterfaceKind::Dual;

}  // namespace

// The GUID is the interface's identity: clients ask for it by QueryInterface, so changing it cuts
// off hosts built against the old one. Each descriptor ties name, GUID, kind and help text to its
// member array, and a member reaches callers only through that array.
const InterfaceDescriptor kISessions{"ISessions", "{456450D2-9C04-492F-BCB6-92E4106341E3}", kDual,
                                     "FTP session collection", kSessionsMembers};
const InterfaceDescriptor kISession{"ISession", "{216C95A4-2834-4095-A45F-129449888EFE}", kDual,
                                    "FTP session", kSessionMembers};
const InterfaceDescriptor kIRequest{"IRequest", "{71C404F7-57B2-4302-A90D-7ADE0F2C502D}", kDual,
                                    "FTP command request", kRequestMembers};
const InterfaceDescriptor kIResponse{"IResponse", "{93C9CC03-D926-4585-816C-DB4A165C3055}", kDual,
                                     "FTP command response", kResponseMembers};
const InterfaceDescriptor kIUser{"IUser", "{A3A9D09B-C20F-458F-8A19-03480955C9A6}", kDual,
                                 "FTP user", kUserMembers};
const InterfaceDescriptor kIFtpVariables{"IFtpVariables", "{130DB3A0-7F3B-4DD1-8538-DD67F14B5573}",
                                         kDual, "Session variables", kVariablesMembers};
const InterfaceDescriptor kIFtpVariable{"IFtpVariable", "{E021DE22-DD80-40D7-9F83-1A06A44CD92F}",
                                        kDual, "Session variable", kVariableMembers};
// Other tables refer to this interface by the text "IQuorStream*", as Response.Data does. A new
// name here has to be carried into those rows by hand.
const InterfaceDescriptor kIQuorStream{"IQuorStream", "{0C1F87AD-AE62-11D3-911C-00105A17B608}",
                                       kDual, "File stream", kStreamMembers};
const InterfaceDescriptor kIQuorStrings{"IQuorStrings", "{E9D55101-9683-11D2-BA68-0040053687FE}",
                                        kDual, "String collection", kStringsMembers};
const InterfaceDescriptor kISecureTcp{"ISecureTcp", "{AB11D9E1-CE9A-11D3-912D-00105A17B608}", kDual,
                                      "Secure TCP connection", kSecureTcpMembers};
const InterfaceDescriptor kICertificate{"ICertificate", "{E97E332C-B585-4BA7-826D-1455BB5DD306}",
                                        kDual, "X.509 certificate", kCertificateMembers};
const InterfaceDescriptor kIMessages{"IMessages", "{7589A9FF-CBEB-11D2-B293-00C04F79563A}", kDual,
                                     "Message collection", kMessagesMembers};
const InterfaceDescriptor kIMessage{"IMessage", "{7589AA01-CBEB-11D2-B293-00C04F79563A}", kDual,
                                    "Mail message", kMessageMembers};
// The message library's part and header interfaces: declared for hosts that name them; this
// message library answers no member of theirs.
const InterfaceDescriptor kIParts{
    "IParts", "{AC93495A-6445-434E-A781-382A48EFBFF3}", kDual, "Message parts", {}};
// The empty braces mean no members: the name and GUID can be resolved, but there is nothing to
// call.
const InterfaceDescriptor kIPart{
    "IPart", "{CC865766-BF6C-472D-A226-627DD73EB72A}", kDual, "Message part", {}};
const InterfaceDescriptor kIHeaderFields{
    "IHeaderFields", "{19A3A3ED-940E-4F11-BF0A-EE161C253324}", kDual, "Header fields", {}};
const InterfaceDescriptor kIPartList{
    "IPartList", "{0EB93AAA-5766-4816-B514-92B1508D4A70}", kDual, "Part list", {}};

// Gives the class name, its CLSID, the ProgID without and with a version, the help text and the
// interface. The CLSID differs from the IQuorStream interface id in a single digit (87AE against
// 87AD), so the two are easily mixed up when copied.
const ClassDescriptor kQuorStreamClass{"QuorStream",       "{0C1F87AE-AE62-11D3-911C-00105A17B608}",
                                       "Quor.QuorStream",  "Quor.QuorStream.1",
                                       "QuorStream Class", &kIQuorStream};
// Here too class and interface ids are one digit apart: E9D55102 for the class, E9D55101 for
// IQuorStrings.
const ClassDescriptor kQuorStringsClass{
    "QuorStrings",       "{E9D55102-9683-11D2-BA68-0040053687FE}",
    "Quor.QuorStrings",  "Quor.QuorStrings.1",
    "QuorStrings Class", &kIQuorStrings};
const ClassDescriptor kUserClass{"User",       "{73C76083-3058-4509-9B1E-77B96F782828}",
                                 "Quor.User",  "Quor.User.1",
                                 "User Class", &kIUser};
const ClassDescriptor kCertificateClass{
    "Certificate",       "{93D500FE-C927-11D3-912C-00105A17B608}",
    "Quor.Certificate",  "Quor.Certificate.1",
    "Certificate Class", &kICertificate};

namespace {

// Compiled clients keep the numbers, not the names, so a value may be added but an existing one
// must not be renumbered. UniqueName in the stream interface belongs to createUnique.
constexpr EnumValueDescriptor kFileModeValues[] = {
    {"createAlways", 0}, {"createExisting", 1}, {"createUnique", 2}, {"createOpen", 3}};
// Zero is secureAuto, so a variable left at zero asks for automatic choice; a connection without
// security has to be requested explicitly with secureNone, 5.
constexpr EnumValueDescriptor kProtocolValues[] = {{"secureAuto", 0}, {"secureSSL3", 1},
                                                   {"secureSSL2", 2}, {"securePCT", 3},
                                                   {"secureTLS", 4},  {"secureNone", 5}};
// A non-zero state does not mean connected: tcpConnecting is 1 and tcpClosing is 3. Compare with
// tcpConnected, 2, before relying on the connection.
constexpr EnumValueDescriptor kStateValues[] = {
    {"tcpClosed", 0}, {"tcpConnecting", 1}, {"tcpConnected", 2}, {"tcpClosing", 3}};
// msgMessage must keep its spelling, because the default of Content's Segment argument refers to
// it by name.
constexpr EnumValueDescriptor kSegmentValues[] = {
    {"msgMessage", 0}, {"msgHeaders", 1}, {"msgBody", 2}};
constexpr EnumValueDescriptor kReturnTypeValues[] = {{"msgString", 0}, {"msgBytes", 1}};
// Size and attachment count can also be read from IMessage's own members; msgSize and
// msgAttachmentCount offer them through Attribute.
constexpr EnumValueDescriptor kAttributeValues[] = {
    {"msgNumber", 0}, {"msgUid", 1}, {"msgSize", 2}, {"msgSubject", 3},
    {"msgFrom", 4},   {"msgTo", 5},  {"msgDate", 6}, {"msgAttachmentCount", 7}};
// Takes each number from common/ErrorConstants.h by name, so the published values follow the ones
// the code uses. A renamed or deleted constant stops the build, but a newly added one is simply
// absent from the type library until it gets a row here.
constexpr EnumValueDescriptor kErrorValues[] = {
    {"ptOk", ptOk},
    {"ptNoAccess", ptNoAccess},
    {"ptOptionNotSupported", ptOptionNotSupported},
    {"ptAddressInUse", ptAddressInUse},
    {"ptAddressNotAvailable", ptAddressNotAvailable},
    {"ptNetworkDown", ptNetworkDown},
    {"ptNetworkUnreachable", ptNetworkUnreachable},
    {"ptNetworkReset", ptNetworkReset},
    {"ptConnectionAborted", ptConnectionAborted},
    {"ptConnectionReset", ptConnectionReset},
    {"ptNoBufferSpace", ptNoBufferSpace},
    {"ptNotConnected", ptNotConnected},
    {"ptTimeout", ptTimeout},
    {"ptConnectionRefused", ptConnectionRefused},
    {"ptHostUnreachable", ptHostUnreachable},
    {"ptNotInitialized", ptNotInitialized},
    {"ptHostNotFound", ptHostNotFound},
    {"ptTryAgain", ptTryAgain},
    {"ptNoRecovery", ptNoRecovery},
    {"ptNoData", ptNoData},
    {"ptError", ptError},
    {"ptProtocol", ptProtocol},
    {"ptFile", ptFile},
    {"ptAbort", ptAbort},
    {"ptInvalidParam1", ptInvalidParam1},
    {"ptInvalidParam2", ptInvalidParam2},
    {"ptInvalidParam3", ptInvalidParam3},
    {"ptInvalidParam4", ptInvalidParam4},
    {"ptHttpInvalidUrl", ptHttpInvalidUrl},
    {"ptInvalidProperty", ptInvalidProperty},
    {"ptBlocked", ptBlocked},
    {"ptAuthentication", ptAuthentication},
    {"ptCompile", ptCompile},
    {"ptConnected", ptConnected},
    {"ptFormatError", ptFormatError},
    {"ptServerError", ptServerError},
    {"ptNotFound", ptNotFound},
    {"ptNotImplemented", ptNotImplemented},
    {"ptOperationRefused", ptOperationRefused},
    {"ptNoCertificate", ptNoCertificate},
    {"ptInvalidMailAddress", ptInvalidMailAddress},
    {"ptNoSecurity", ptNoSecurity},
    {"ptSocks4NoAcceptableMethods", ptSocks4NoAcceptableMethods},
    {"ptSocks5ServerFailure", ptSocks5ServerFailure},
    {"ptSocks5NoRuleSet", ptSocks5NoRuleSet},
    {"ptSocks5NetworkUnreachable", ptSocks5NetworkUnreachable},
    {"ptSocks5HostUnreachable", ptSocks5HostUnreachable},
    {"ptSocks5ConnectionRefused", ptSocks5ConnectionRefused},
    {"ptSocks5TTLExpired", ptSocks5TTLExpired},
    {"ptSocks5CommandNotSupported", ptSocks5CommandNotSupported},
    {"ptSocks5AddressTypeNotSupported", ptSocks5AddressTypeNotSupported},
    {"ptSocks5AuthFailed", ptSocks5AuthFailed},
    {"ptSocks4RequestRejected", ptSocks4RequestRejected},
    {"ptSocks4NoIdentd", ptSocks4NoIdentd},
    {"ptSocks4DifferentUserID", ptSocks4DifferentUserID},
    {"ptHeader", ptHeader},
    {"zipError", zipError},
};

}  // namespace

// The name is the link to the member tables: the FileMode row gives its type as the text
// "FileModeConstants".
const EnumDescriptor kFileModeConstants{"FileModeConstants", "How a stream opens its file",
                                        kFileModeValues};
// The enumerations below belong to the transport and message libraries; none of their
// members is used by the controls or by these components, so they are declared empty.
const EnumDescriptor kKeyUsageConstants{"KeyUsageConstants", "Certificate key usage", {}};
const EnumDescriptor kStoreLocationConstants{
    "StoreLocationConstants", "Certificate store location", {}};
const EnumDescriptor kProviderConstants{"ProviderConstants", "Security provider", {}};
const EnumDescriptor kSecurityConstants{"SecurityConstants", "Security flags", {}};
const EnumDescriptor kProxyTypeConstants{"ProxyTypeConstants", "Proxy type", {}};
const EnumDescriptor kLabelConstants{"LabelConstants", "Header labels", {}};
const EnumDescriptor kCodingConstants{"CodingConstants", "Transfer encodings", {}};
const EnumDescriptor kFormatConstants{"FormatConstants", "Message formats", {}};
// Filled enumerations resume here; the note above about empty ones reaches as far as
// kFormatConstants.
const EnumDescriptor kErrorConstants{"ErrorConstants", "Error numbers", kErrorValues};
const EnumDescriptor kProtocolConstants{"ProtocolConstants", "Security protocols", kProtocolValues};
const EnumDescriptor kStateConstants{"StateConstants", "Connection states", kStateValues};
// Names the type of Content's second argument, which chooses between text and bytes.
const EnumDescriptor kReturnTypeConstants{"ReturnTypeConstants", "Content forms",
                                          kReturnTypeValues};
const EnumDescriptor kSegmentConstants{"SegmentConstants", "Message segments", kSegmentValues};
const EnumDescriptor kAttributeConstants{"AttributeConstants", "Message attributes",
                                         kAttributeValues};

}  // namespace quor::outside
