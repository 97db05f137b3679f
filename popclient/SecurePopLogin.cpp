// SecurePop's proof of the user after the greeting (or after STLS): USER/PASS as documented,
// or, by the LoginMechanism of our own, APOP (RFC 1939 section 7) or AUTH with SASL PLAIN,
// XOAUTH2 or OAUTHBEARER (RFC 5034, RFC 7628). Every way ends in STAT, as USER/PASS does.
#include "common/ErrorConstants.h"
#include "common/RaiseError.h"
#include "popclient/LoginResponses.h"
#include "popclient/SecurePop.h"

namespace quor {

using namespace pop;

namespace {

// RFC 5034 section 4: an initial response that would make the AUTH line longer than this
// goes after an empty continuation instead.
constexpr size_t kMaxAuthLine = 255;

const char* SaslName(int32_t mechanism) {
  switch (mechanism) {
    case loginSaslPlain:
      return "PLAIN";
    case loginXOAuth2:
      return "XOAUTH2";
    default:
      return "OAUTHBEARER";
  }
}

}  // namespace

HResult SecurePop::SetLoginMechanism(int32_t mechanism) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (mechanism < loginUserPass || mechanism > loginOAuthBearer) {
    return RaiseRefusal(*this, ptInvalidParam1);
  }
  loginMechanism_ = mechanism;
  return kOk;
}

StepResult SecurePop::StartAuthentication() {
  authChallengeRefused_ = false;
  if (loginMechanism_ == loginUserPass) return SendNext("USER " + username_ + "\r\n", opUser, popLogin);
  if (loginMechanism_ == loginApop) {
    const std::optional<std::string> stamp = ApopTimestamp(greeting_);
    if (!stamp) {
      // Falling back to USER/PASS would send the password the host chose APOP to keep off
      // the wire.
      ReturnToIdle();
      RaiseProgress(popLogin, popBad, "the greeting offers no APOP timestamp");
      return RaiseError(*this, ptNotImplemented);
    }
    return SendNext("APOP " + username_ + " " + ApopDigest(*stamp, password_) + "\r\n", opApop,
                    popLogin);
  }
  std::optional<std::string> response;
  if (loginMechanism_ == loginSaslPlain) response = PlainResponse(username_, password_);
  if (loginMechanism_ == loginXOAuth2) response = XOAuth2Response(username_, password_);
  if (loginMechanism_ == loginOAuthBearer) {
    response = OAuthBearerResponse(username_, server_, port_, password_);
  }
  if (!response) {
    ReturnToIdle();
    RaiseProgress(popLogin, popBad, "");
    return RaiseError(*this, ptInvalidParam3);
  }
  const std::string command = std::string("AUTH ") + SaslName(loginMechanism_);
  if (command.size() + 1 + response->size() + 2 <= kMaxAuthLine) {
    authResponse_.clear();
    return SendNext(command + " " + *response + "\r\n", opAuthResponse, popLogin);
  }
  authResponse_ = std::move(*response);
  return SendNext(command + "\r\n", opAuth, popLogin);
}

StepResult SecurePop::RefuseLogin(const std::string& text) {
  ReturnToIdle();
  RaiseProgress(popLogin, popBad, text);
  return RaiseError(*this, ptAuthentication);
}

StepResult SecurePop::SendStat() { return SendNext("STAT\r\n", opStat, popLogin); }

StepResult SecurePop::OnApop(const ClassifiedReply& reply, std::string_view) {
  if (!reply.positive) return RefuseLogin(reply.text);
  RaiseProgress(popLogin, popInfo, reply.text);
  if (operation_ != opApop) return kPending;
  return SendStat();
}

StepResult SecurePop::OnAuth(const ClassifiedReply& reply, std::string_view line) {
  if (!IsContinuation(line)) return RefuseLogin(reply.text);
  if (operation_ != opAuth) return kPending;
  const std::string response = std::move(authResponse_);
  authResponse_.clear();
  return SendNext(response + "\r\n", opAuthResponse, popLogin);
}

StepResult SecurePop::OnAuthResponse(const ClassifiedReply& reply, std::string_view line) {
  if (IsContinuation(line)) {
    // The token was refused: the server says why in a challenge and waits for the client
    // to end the exchange; its -ERR follows. A server that keeps challenging is answered no
    // further.
    if (authChallengeRefused_) {
      ReturnToIdle();
      RaiseProgress(popLogin, popBad, line.substr(1));
      return RaiseError(*this, ptProtocol);
    }
    authChallengeRefused_ = true;
    RaiseProgress(popLogin, popInfo, line.substr(1));
    if (operation_ != opAuthResponse) return kPending;
    const std::string answer =
        loginMechanism_ == loginOAuthBearer ? kOAuthBearerErrorAnswer : kXOAuth2ErrorAnswer;
    return SendNext(answer + "\r\n", opAuthResponse, popLogin);
  }
  if (!reply.positive) return RefuseLogin(reply.text);
  if (authChallengeRefused_) {
    // A server that says yes after its own refusal is not to be believed.
    ReturnToIdle();
    RaiseProgress(popLogin, popBad, reply.text);
    return RaiseError(*this, ptProtocol);
  }
  RaiseProgress(popLogin, popInfo, reply.text);
  if (operation_ != opAuthResponse) return kPending;
  return SendStat();
}

}  // namespace quor
