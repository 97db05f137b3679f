// Values of the POP3 client's automation interface and of its reply engine.
//
// PopOperation names the reply the control waits for; the reader that takes it follows from
// the value (ReaderFor). StepResult is what one reading step returns: kPending while the
// awaited reply is incomplete (a value that no status code can take), otherwise kOk or a
// failure status.
#pragma once

#include <cstdint>

#include "platform/HResult.h"

namespace quor::pop {

enum PopOperation : int32_t {
  opIdle,
  opGreeting,
  opUser,
  opPass,
  opStat,
  opQuit,
  opList,
  opUidl,
  opRetr,
  opTop,
  opContentBody,
  opPreviewBody,
  opRset,
  opDele,
  opCommand,
  opCommandMulti,
  opCommandBody,
  // Login with StartTls: STLS was sent after the greeting.
  opStls,
  // The server accepted STLS and the connection negotiates TLS: nothing may be read until
  // the connection reports tcpConnected again, since clear bytes are never replies.
  opNegotiating,
  // Login with a LoginMechanism of our own: APOP sent; AUTH sent, awaiting the server's
  // continuation; the SASL response sent, awaiting the verdict.
  opApop,
  opAuth,
  opAuthResponse,
};

// Negotiation: no reader at all; the connection's state notification ends the wait.
enum class Reader { Line, Content, CommandBody, Negotiation };

constexpr Reader ReaderFor(PopOperation operation) {
  switch (operation) {
    case opContentBody:
    case opPreviewBody:
      return Reader::Content;
    case opCommandBody:
      return Reader::CommandBody;
    case opNegotiating:
      return Reader::Negotiation;
    default:
      return Reader::Line;
  }
}

using StepResult = HResult;
// A success code (bit 31 clear) that no operation of the components returns as a status.
constexpr StepResult kPending = 0x00047E01u;

enum PopMethodConstants : int32_t {
  popLogin = 0,
  popLogout = 1,
  popDelete = 2,
  popReset = 3,
  popGet = 4,
  popCommand = 5,
};

enum PopStatusConstants : int32_t {
  popOk = 0,
  popBad = 1,
  popInfo = 2,
  popCount = 3,
  popSize = 4,
  popContent = 5,
  popPreview = 6,
  popUidl = 7,
  popDeleting = 8,
};

// LoginMechanism, a property of our own: how Login proves the user. USER/PASS is the
// documented login and the default; the others never send the password itself (APOP), or
// send an access token in place of a password (XOAUTH2, OAUTHBEARER).
enum PopLoginMechanism : int32_t {
  loginUserPass = 0,
  loginApop = 1,
  loginSaslPlain = 2,
  loginXOAuth2 = 3,
  loginOAuthBearer = 4,
};

enum PartConstants : int32_t { msgContent = 0, msgSize = 1, msgUidl = 2, msgPreview = 3 };

// Port of POP3 over TLS; used whenever the host names none, whatever Protocol says.
constexpr int32_t kDefaultPort = 995;

}  // namespace quor::pop
