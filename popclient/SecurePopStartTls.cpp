// SecurePop's STLS upgrade (RFC 2595 section 4): connecting in the clear, the STLS reply,
// the wait for the negotiation and how it ends. The contract is in SecurePop.h.
#include "common/ErrorConstants.h"
#include "popclient/SecurePop.h"

namespace quor {

using namespace pop;

HResult SecurePop::ConnectInTheClear(const std::string& server, int32_t port) {
  // The first bytes must be clear whatever the host chose, or there would be no greeting
  // to answer STLS after; the host's choice comes back when the session has closed.
  if (!hostProtocol_) hostProtocol_ = transport_->Protocol();
  (void)transport_->SetProtocol(secureNone);
  HResult status = transport_->Connect(server, port, "", 0);
  if ((status & 0xFFFFu) != 0) RestoreHostProtocol();
  return status;
}

void SecurePop::RestoreHostProtocol() {
  if (!hostProtocol_ || !transport_ || transport_->State() != tcpClosed) return;
  (void)transport_->SetProtocol(*hostProtocol_);
  hostProtocol_.reset();
}

StepResult SecurePop::OnStls(const ClassifiedReply& reply, std::string_view) {
  // Only a status at the start of the line is positive: "+OK" further in may be an echo of
  // anything, and TLS is negotiated on nothing less than a clear yes.
  if (!reply.positive) {
    ReturnToIdle();
    RaiseProgress(popLogin, popBad, reply.text);
    // The clear connection stays open: the password has not been sent, and the host may
    // still QUIT on it or Abort.
    return RaiseError(*this, ptNoSecurity);
  }
  Ref<SecurePop> keep(this);
  operation_ = opNegotiating;
  negotiationResult_ = kOk;
  // In the same step as the Search that took the reply, before anything can return to the
  // loop: the connection drops every byte that came after the reply unread, so that lines
  // an attacker appended in the clear can never be read as replies of the protected session.
  earlyEnd_.emplace(EarlyEnd{});
  const HResult status = transport_->SetProtocol(secureAuto);
  EarlyEnd early = std::move(*earlyEnd_);
  earlyEnd_.reset();
  if (operation_ != opNegotiating) return kPending;  // the host ended it from an event
  if (early.error == 0 && Failed(status)) {
    early.error = static_cast<int32_t>(status & 0xFFFFu);
    early.description = ErrorText(early.error);
  }
  const uint64_t run = run_;
  RaiseProgress(popLogin, popInfo, reply.text);
  if (run_ != run || operation_ != opNegotiating) return kPending;
  if (early.error != 0) return FailNegotiation(early.error, early.description);
  if (early.connected) return ContinueAfterNegotiation();
  return kPending;
}

StepResult SecurePop::AwaitNegotiation() {
  if (EventDriven()) return kPending;  // the state notification carries the login on
  const uint64_t run = run_;
  const bool ended = MessageLoop::Current().RunUntil(
      [&] { return operation_ != opNegotiating || run_ != run; }, timeout_);
  if (!ended) {
    // A server that never finishes its part would hold a blocking Login for ever; a
    // half-negotiated connection can carry nothing, so it goes.
    ReturnToIdle();
    (void)transport_->Abort();
    return FailNegotiation(ptTimeout, ErrorText(ptTimeout));
  }
  if (operation_ == opIdle && Failed(negotiationResult_)) return negotiationResult_;
  return kPending;  // on with the USER reply, or whatever the host made of the operation
}

void SecurePop::OnNegotiationState(int32_t state) {
  if (earlyEnd_) {
    if (state == tcpConnected) earlyEnd_->connected = true;
    if (state == tcpClosed && earlyEnd_->error == 0) {
      earlyEnd_->error = ptNotConnected;
      earlyEnd_->description = ErrorText(ptNotConnected);
    }
    return;
  }
  // tcpConnected again: negotiated, and the certificate judged and accepted. Closed
  // without an error notification: the negotiation has ended all the same.
  if (state == tcpConnected) (void)ContinueAfterNegotiation();
  if (state == tcpClosed) (void)FailNegotiation(ptNotConnected, ErrorText(ptNotConnected));
}

void SecurePop::OnNegotiationError(int32_t number, const std::string& description) {
  if (earlyEnd_) {
    if (earlyEnd_->error == 0) {
      earlyEnd_->error = number;
      earlyEnd_->description = description;
    }
    return;
  }
  (void)FailNegotiation(number, description);
}

StepResult SecurePop::ContinueAfterNegotiation() {
  const StepResult sent = StartAuthentication();
  if (sent != kPending) negotiationResult_ = sent;
  return sent;
}

StepResult SecurePop::FailNegotiation(int32_t number, const std::string& description) {
  Ref<SecurePop> keep(this);
  ReturnToIdle();
  RaiseProgress(popLogin, popBad, "");
  Raise(evPopError, {Variant(number), Variant(description)});
  // The connection's own number and text: they say what went wrong with the negotiation.
  negotiationResult_ = ReportError(number, description, ErrorSource());
  return negotiationResult_;
}

}  // namespace quor
