/*
 * Answers each TLS question from the Authentication flags and the protocols passed in, keeping no
 * state between calls.
 */
#include "ftpserver/engine/TlsPolicy.h"

namespace quor::ftp {

bool IsExplicitMode(int32_t authentication) {
  return (authentication & (atExplicitControl | atExplicitAutoControl)) != 0;
}

int32_t ListenerProtocolFor(int32_t authentication, int32_t currentProtocol) {
  if ((authentication & atImplicitControl) == 0) return secureNone;
  // An implicit listener left at secureNone would accept in the clear, so none becomes secureAuto.
  return currentProtocol == secureNone ? secureAuto : currentProtocol;
}

bool HostChoosesListenerProtocol(int32_t authentication) {
  // An exact match, not a bit test: one further flag makes this false.
  return authentication == atImplicitNormal;
}

bool SessionBeginsAfterHandshake(int32_t authentication, int32_t connectionProtocol) {
  return IsExplicitMode(authentication) && connectionProtocol != secureNone;
}

bool SessionBeginsAtGreeting(int32_t authentication, int32_t connectionProtocol) {
  return !IsExplicitMode(authentication) || connectionProtocol == secureAuto;
}

int32_t ProtocolAfterAuth() { return secureAuto; }

bool RefusesPlainLogin(int32_t authentication, bool plainLoginAllowed,
                       int32_t connectionProtocol) {
  // Once the connection's protocol is no longer secureNone, the login passes.
  return !plainLoginAllowed && IsExplicitMode(authentication) && connectionProtocol == secureNone;
}

bool ProtectsData(int32_t authentication) { return (authentication & atSecureData) != 0; }

int32_t DataProtocol(int32_t authentication, int32_t listenerProtocol) {
  if (!ProtectsData(authentication)) return secureNone;
  // Data may be protected while the listener itself accepts in the clear, as in the explicit
  // modes.
  return listenerProtocol == secureNone ? secureAuto : listenerProtocol;
}

bool ResumesControlSession(bool reuseRequired, const std::string& dataResumed,
                           const std::string& controlIssued, const std::string& controlResumed) {
  if (!reuseRequired) return true;
  // "" is a full handshake, or a session nobody stamped: never a proof.
  if (dataResumed.empty()) return false;
  // dataResumed is not empty here, so an empty control stamp, such as that of a control connection
  // that resumed nothing, cannot match.
  return dataResumed == controlIssued || dataResumed == controlResumed;
}

}  // namespace quor::ftp
