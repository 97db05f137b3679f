/*
 * Drives one POP3 connection through SecurePop and turns its status codes into a Failure with an
 * exit code and a text. The Events sink passes callbacks back here, where they leave the last
 * reply, the last error and the TLS verdict; Explain reads these when a call returns a failure.
 * Login comes first and also learns whether the server pipelines. Receive aborts the connection
 * when a reply may be half read, since later replies could not be matched to their commands.
 */
#include "hosts/quorpop/PopSession.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/ErrorConstants.h"
#include "hosts/quorpop/BodyLimit.h"
#include "hosts/quorpop/CertificateNames.h"
#include "hosts/quorpop/Fingerprint.h"
#include "hosts/quorpop/PreviewSink.h"

namespace quorpop {

using namespace quor;

namespace {

// Strips leading blanks, for a reply quoted inside parentheses; an empty or blank reply gives a
// stock phrase.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string("no reason given") : text.substr(first);
}

}  // namespace

// Forwards the transport's callbacks to the session. It holds a plain pointer, so the session must
// unsubscribe it before it goes away.
class PopSession::Events : public SecurePopEventSink {
 public:
  explicit Events(PopSession* owner) : owner_(owner) {}
  void OnError(int32_t number, const std::string& description) override {
    owner_->OnError(number, description);
  }
  void OnProgress(int32_t method, int32_t status, const std::string& reply, int32_t number,
                  int32_t count, int32_t size) override {
    owner_->OnProgress(method, status, reply, number, count, size);
  }
  void OnAuthenticate(Certificate* certificate, bool trustedRoot, bool validDate,
                      bool validSignature, int16_t& valid) override {
    owner_->OnAuthenticate(certificate, trustedRoot, validDate, validSignature, valid);
  }

 private:
  PopSession* owner_;
};

// Sets up the transport without connecting; Login does that. The variable set for caFile replaces
// an inherited value and holds for the whole process, not for this session alone.
PopSession::PopSession(ConnectOptions options) : options_(std::move(options)) {
  if (!options_.caFile.empty()) {
    // The transport verifies against OpenSSL's default trust store, which this variable
    // names; it must be set before the first TLS connection of the process.
    setenv("SSL_CERT_FILE", options_.caFile.c_str(), 1);
  }
  pop_ = MakeRef<SecurePop>();
  pop_->SetProtocol(options_.tls ? secureTLS : secureNone);
  pop_->SetStartTls(options_.startTls);
  pop_->SetTimeout(options_.timeoutMs);
  (void)pop_->SetLoginMechanism(options_.login);
  events_ = MakeRef<Events>(this);
  pop_->Advise(events_, &cookie_);
}

// Unsubscribes first, so that the abort cannot call back into a session being destroyed. A
// connection still open here is dropped without QUIT.
PopSession::~PopSession() {
  pop_->Unadvise(cookie_);
  if (pop_->State() != tcpClosed) pop_->Abort();
}

// Must run before another command changes the stored texts. The replies it appends after ":" carry
// their own leading blank.
Failure PopSession::Explain(HResult status, const std::string& doing) {
  const std::string where = options_.host + ":" + std::to_string(options_.port);
  // The low 16 bits hold the error number that the cases below compare.
  const int32_t number = static_cast<int32_t>(status & 0xFFFFu);
  // Comes before the number, because OnAuthenticate's verdict says why the certificate was
  // refused, while the status tells only that the connection failed.
  if (!tlsVerdict_.empty()) {
    return {kExitTls, "TLS verification of " + where + " failed: " + tlsVerdict_};
  }
  switch (number) {
    case ptConnectionRefused:
      return {kExitConnect, "connection refused by " + where};
    case ptHostNotFound:
      return {kExitConnect, "host not found: " + options_.host};
    case ptTimeout:
      return {kExitTimeout, "timed out " + doing + " (" + where + " sent nothing for " +
                                std::to_string(options_.timeoutMs / 1000) + " s)"};
    case ptAuthentication:
      // With token logins a refusal gets its own exit code, so the caller can tell a stale token
      // from a wrong password.
      if (options_.login == pop::loginXOAuth2 || options_.login == pop::loginOAuthBearer) {
        return {kExitTokenRefused, "access token refused for user " + options_.user + ":" + lastReply_ +
                                       " (the token command's token may have expired)"};
      }
      return {kExitLogin, "login refused for user " + options_.user + ":" + lastReply_};
    case ptNotImplemented:
      return {kExitLogin, where + " offers no APOP (its greeting has no timestamp), so the "
                              "password was not sent"};
    case ptNoSecurity:
      // Still connected: the server refused STLS itself (a failed negotiation has closed).
      if (options_.startTls && pop_->State() == tcpConnected) {
        return {kExitTls, where + " does not offer STLS (" + Trimmed(lastReply_) +
                              "), so the password was not sent (--tls for TLS from the "
                              "first byte, --plain to send it in the clear)"};
      }
      [[fallthrough]];
    case ptNoCertificate:
      return {kExitTls, "TLS with " + where + " failed" +
                            (lastError_.empty() ? std::string() : ": " + lastError_)};
    case ptNotConnected:
    case ptConnectionAborted:
    case ptConnectionReset:
    case ptNetworkReset:
      // However the peer went (a clean end, a cut record, a reset), the session is lost.
      return {kExitConnect, "connection to " + where + " lost " + doing};
    case ptFile:
      return {kExitLocal, "cannot write the file " + doing};
    case ptProtocol:
      return {kExitServer, "server refused " + doing + ":" + lastReply_};
    default:
      break;
  }
  // Prefers the transport's description, then the general text for the number, then the bare
  // number, so the message is never without a cause.
  std::string text = lastError_.empty() ? ErrorText(number) : lastError_;
  if (text.empty()) text = "error " + std::to_string(number);
  return {kExitServer, text + " " + doing};
}

Failure PopSession::Login() {
  // Stored back into the options, so that Explain names the port really used. STLS starts in the
  // clear and so takes 110, like a plain connection.
  if (options_.port == 0) options_.port = options_.tls ? 995 : 110;
  HResult hr = pop_->Login(options_.host, options_.user, options_.password, options_.port);
  if (hr != kOk) return Explain(hr, "logging in");
  LearnPipelining();
  return {};
}

// Leaves pipelines_ false unless the server lists the capability. Failure is not reported, as the
// session works without it.
void PopSession::LearnPipelining() {
  std::string body;
  pipelines_ = false;
  if (MultiLine("CAPA", &body)) {
    // A server without CAPA (RFC 1939 alone) refuses it: then one command at a time. A
    // lost connection is for the next command to report.
    lastReply_.clear();
    // Both texts are emptied so that a later failure does not quote the refusal of CAPA.
    lastError_.clear();
    return;
  }
  for (size_t start = 0, end; start < body.size(); start = end + 2) {
    end = body.find("\r\n", start);
    if (end == std::string::npos) end = body.size();
    // Takes the line's first word. A blank found in a later line, or none at all, loses to end in
    // the minimum: "SASL PLAIN" gives "SASL", "UIDL" stays whole.
    std::string word = body.substr(start, std::min(end, body.find(' ', start)) - start);
    // Capability names are compared without regard to case; the cast keeps toupper defined for
    // bytes above 127.
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (word == "PIPELINING") pipelines_ = true;
  }
}

// Success means the command was handed over, not that the server accepted it; its reply is still
// to be read.
Failure PopSession::SendAhead(const std::string& command) {
  const HResult hr = pop_->SendAhead(command + "\r\n");
  if (hr != kOk) return Explain(hr, "sending " + command);
  return {};
}

// Returns the lines after the status line. The body is set on success only.
Failure PopSession::MultiLine(const std::string& command, std::string* body) {
  std::string reply;
  HResult hr = pop_->Command(command, &reply, true);
  if (hr != kOk) {
    // The blank matches the form OnProgress stores, since Explain puts the text straight after a
    // colon.
    lastReply_ = " " + reply;
    return Explain(hr, command);
  }
  // Cuts off the status line: "OK\r\nUIDL" gives "UIDL\r\n". A reply of one line gives an empty
  // body, which is no failure.
  const size_t end = reply.find("\r\n");
  *body = end == std::string::npos ? std::string() : reply.substr(end + 2);
  if (!body->empty()) *body += "\r\n";
  return {};
}

// Asks for the headers and the first lines with TOP. The sink is bounded by the message's
// announced size, and *bytes is set only when the reply was read to its end.
Failure PopSession::Preview(int32_t number, int32_t lines, int64_t size, std::string* bytes) {
  PreviewSink sink(lines, BodyLimit(size));
  const std::string command = "TOP " + std::to_string(number) + " " + std::to_string(lines);
  if (Failure f = Receive(command, sink, true, command)) {
    if (sink.Oversize()) {
      // Replaces the text alone; the exit code stays the one Receive chose.
      f.message = "the server sent more than " + std::to_string(sink.Limit()) +
                  " bytes for TOP " + std::to_string(number) + " of a message it announced as " +
                  std::to_string(size) + " bytes; stopped reading";
    }
    return f;
  }
  *bytes = sink.Kept();
  return {};
}

// Passes a body to the sink piece by piece, unlike MultiLine, which collects it in a string. After
// a failure the connection may be closed, so the caller must not assume that it can go on.
Failure PopSession::Receive(const std::string& command, pop::ContentSink& sink, bool preview,
                            const std::string& doing) {
  const HResult hr = pop_->FetchBody(command + "\r\n", sink, preview);
  if (hr == kOk) return {};
  const int32_t number = static_cast<int32_t>(hr & 0xFFFFu);
  // A refused command (-ERR) and a body read to its end leave the session in step (ptFile
  // comes only from a sink's Finish, after the terminator); any other failure leaves
  // unread bytes on the connection, which QUIT's reply could not be told from.
  if (number != ptProtocol && number != ptFile) Abort();
  // Explain has no case for this number, so the reply's length is named here.
  if (number == ptNoBufferSpace) return {kExitServer, "reply too long " + doing};
  return Explain(hr, doing);
}

// Closes without QUIT; by the POP3 rules the server then keeps the messages marked for deletion.
// Calling it again does nothing.
void PopSession::Abort() {
  if (pop_->State() != tcpClosed) pop_->Abort();
}

// In POP3 a deletion is a mark until QUIT, so success here is not final before Logout succeeds.
Failure PopSession::Delete(const std::string& set) {
  HResult hr = pop_->Delete(set);
  if (hr != kOk) return Explain(hr, "deleting " + set);
  return {};
}

// A failure matters even after all else went well: the server may not have carried out the
// deletions.
Failure PopSession::Logout() {
  HResult hr = pop_->Logout();
  if (hr != kOk) return Explain(hr, "logging out");
  return {};
}

void PopSession::OnError(int32_t number, const std::string& description) {
  // A later description replaces an earlier one; the number is not needed, as Explain gets it from
  // the status.
  lastError_ = description;
}

void PopSession::OnProgress(int32_t method, int32_t status, const std::string& reply, int32_t number,
                            int32_t count, int32_t size) {
  // Keeps refusals only, each with one leading blank added if it had none; an empty reply stays
  // empty.
  if (status == pop::popBad) lastReply_ = reply.empty() || reply[0] == ' ' ? reply : " " + reply;
  // The count reported during login is kept as raw text.
  if (method == pop::popLogin && status == pop::popCount) statText_ = reply;
}

// Decides whether the handshake goes on: valid is -1 to accept and 0 to refuse. The options are
// tried in a fixed order, so a pinned fingerprint outranks insecure. Each refusal sets tlsVerdict_
// for Explain.
void PopSession::OnAuthenticate(Certificate* certificate, bool trustedRoot, bool validDate,
                                bool validSignature, int16_t& valid) {
  fingerprint_ = CertificateFingerprint(certificate);
  // The fingerprint is stored already, so the refusal ends the connection before any login is
  // sent.
  if (options_.showFingerprint) {
    valid = 0;
    tlsVerdict_ = "only its fingerprint was wanted";
    return;
  }
  if (!options_.fingerprint.empty()) {
    // The pin replaces the issuer and the names: a self-signed certificate is the point.
    valid = fingerprint_ == options_.fingerprint ? -1 : 0;
    // The two texts must be equal byte for byte. A certificate without a fingerprint cannot match,
    // since the pin is not empty here.
    if (!valid) {
      tlsVerdict_ = "its certificate " + (fingerprint_.empty() ? std::string("(none)") : fingerprint_) +
                    " is not the pinned " + options_.fingerprint;
    }
    return;
  }
  if (options_.insecure) {
    valid = -1;
    return;
  }
  // Without a pin or insecure, the transport's own judgement stands. What follows only words the
  // refusal, naming the first test that failed; the host name comes last, as no flag reports it.
  if (valid != 0) return;
  if (!trustedRoot) {
    tlsVerdict_ = "certificate not issued by a trusted authority"
                  " (use --ca-file to trust its issuer, or --insecure)";
  } else if (!validDate) {
    tlsVerdict_ = "certificate expired or not yet valid";
  } else if (!validSignature) {
    tlsVerdict_ = "bad certificate signature";
  } else {
    // Trusting another issuer cannot help here: the certificate is good, for other names.
    tlsVerdict_ = "certificate does not name " + options_.host + NameAdvice(certificate);
  }
}

}  // namespace quorpop
