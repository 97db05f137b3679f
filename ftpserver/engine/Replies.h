// Every fixed reply the engine sends, with its status, and the response texts it proposes
// to the host before an event. The activity log takes a reply's status from here, never
// from the bytes sent.
//
// A FixedReply goes on the wire as "<status> <text>\r\n" (ReplyLine). Texts are protocol
// bytes already (plain ASCII); a reply that names something the client sent is built by
// its handler from a status and a text of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quor::ftp {

struct FixedReply {
  int32_t status;
  std::string_view text;
};

// "<status> <text>\r\n".
std::string ReplyLine(const FixedReply& reply);

// Login and session.
inline constexpr FixedReply kPleaseLogin{530, "Please login with USER and PASS."};
inline constexpr FixedReply kLoginWithUserFirst{503, "Login with USER first."};
inline constexpr FixedReply kAlreadyLoggedIn{530, "Already logged in."};
inline constexpr FixedReply kLoginOverTls{530, "Log in over TLS: send AUTH TLS first."};
inline constexpr FixedReply kAccountRequired{530, "Account required for login."};
inline constexpr FixedReply kLoginIncorrect{530, "Login incorrect."};
inline constexpr FixedReply kAuthNotSupported{
    500,
    "'AUTH': command not supported in this operating mode. Server Authentication must be "
    "ExplicitControl, or Client must send nonsecure."};
inline constexpr FixedReply kAuthReady{234, "SSL enabled and waiting for negotiation"};
inline constexpr FixedReply kNoopOk{200, "NOOP command successful."};

// Syntax.
inline constexpr FixedReply kSyntaxError{501, "Syntax error in parameters or arguments."};
inline constexpr FixedReply kCommandNotUnderstood{500, "Command not understood."};
inline constexpr FixedReply kParameterNotImplemented{504,
                                                     "Command not implemented for that parameter."};
inline constexpr FixedReply kBadSequence{503, "Bad sequence of commands."};

// Transfer parameters (TYPE, STRU, MODE).
inline constexpr FixedReply kTypeSetA{200, "Type set to A."};
inline constexpr FixedReply kTypeSetI{200, "Type set to I."};
inline constexpr FixedReply kTypeSetL{200, "Type set to L (byte size 8)."};
inline constexpr FixedReply kTypeENotImplemented{504, "Type E not implemented."};
inline constexpr FixedReply kStruFileOk{200, "STRU F ok."};
inline constexpr FixedReply kStruNotImplemented{504, "Unimplemented STRU type."};
inline constexpr FixedReply kModeStreamOk{200, "MODE S ok."};
inline constexpr FixedReply kModeNotImplemented{504, "Unimplemented MODE type."};

// Files and directories.
inline constexpr FixedReply kNoSuchFile{550, "No such file or directory."};
inline constexpr FixedReply kPermissionDenied{550, "Permission denied."};
inline constexpr FixedReply kFileInUse{550, "File is in use."};
inline constexpr FixedReply kDirectoryExists{521, "Directory exists."};
inline constexpr FixedReply kDirectoryNotEmpty{550, "Directory not empty."};
inline constexpr FixedReply kNameNotAllowed{553,
                                            "Requested action not taken. File name not allowed."};
inline constexpr FixedReply kReadyForDestination{350, "File exists, ready for destination name."};

// Data connections and transfers.
inline constexpr FixedReply kNoDataConnection{
    425, "Can't build data connection: Connection refused."};
inline constexpr FixedReply kRestNotAllowed{550, "REST not allowed."};
inline constexpr FixedReply kPortNotUnderstood{500, "PORT command not understood."};
inline constexpr FixedReply kPortOk{200, "PORT command successful."};
inline constexpr FixedReply kAborOk{226, "ABOR command successful."};
inline constexpr FixedReply kTransferAborted{426, "Transfer aborted. Data connection closed."};
// A transfer whose host took the stream away: this reply has always gone out without the
// full stop that every other "Permission denied." carries, and clients match on it as sent.
inline constexpr FixedReply kNoStreamPermissionDenied{550, "Permission denied"};
inline constexpr FixedReply kTransferComplete{226, "Transfer complete."};
inline constexpr FixedReply kCannotOpenDataConnection{425, "Can't open data connection."};
// A protected data connection that did not resume its control connection's TLS session,
// where the server requires it (RFC 4217 leaves the check to the server).
inline constexpr FixedReply kDataSessionNotResumed{
    522, "Data connection must resume the control connection's TLS session."};
inline constexpr FixedReply kConnectionClosedAborted{426, "Connection closed; transfer aborted."};
inline constexpr FixedReply kLocalError{451, "Requested action aborted: local error in processing."};
inline constexpr FixedReply kNoSpace{452, "Insufficient storage space in system."};
// An upload past the byte allowance the host gave the account (a quota, our own setting).
inline constexpr FixedReply kStorageExceeded{552, "Requested file action aborted. Exceeded storage allocation."};
// RFC 2428's extended data connections (beyond the documented verbs).
inline constexpr FixedReply kEprtOk{200, "EPRT command successful."};
inline constexpr FixedReply kEprtNotUnderstood{500, "EPRT command not understood."};
inline constexpr FixedReply kEpsvAllOk{200, "EPSV ALL command successful."};
inline constexpr FixedReply kEprtProtocolNotSupported{522,
                                                      "Network protocol not supported, use (1,2)"};
// PASV's six numbers cannot name an IPv6 address; RFC 2428 has the client use EPSV there.
inline constexpr FixedReply kPasvOverIpv6{522, "Network protocol not supported, use EPSV."};

// Response texts proposed to the host before an event (the host may change them).
inline constexpr std::string_view kCwdOkText = "CWD command successful.";
inline constexpr std::string_view kNewDirectoryText = "New directory created.";
inline constexpr std::string_view kRmdOkText = "RMD command successful.";
inline constexpr std::string_view kDeleOkText = "DELE command successful.";
inline constexpr std::string_view kRntoOkText = "RNTO command successful.";
inline constexpr std::string_view kPermissionDeniedText = "Permission denied.";
inline constexpr std::string_view kReadOnlyText = "Permission denied (READ ONLY)";
inline constexpr std::string_view kNoSuchFileText = "No such file or directory.";
inline constexpr std::string_view kFileInUseText = "File is in use.";
inline constexpr std::string_view kInvalidRestText =
    "Requested action not taken: invalid REST parameter.";

}  // namespace quor::ftp
