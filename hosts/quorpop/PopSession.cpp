#include "hosts/quorpop/PopSession.h"

#include <cstdlib>

#include "common/ErrorConstants.h"

namespace quorpop {

using namespace quor;

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string("no reason given") : text.substr(first);
}

}  // namespace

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
  void OnAuthenticate(Certificate*, bool trustedRoot, bool validDate, bool validSignature,
                      int16_t& valid) override {
    owner_->OnAuthenticate(trustedRoot, validDate, validSignature, valid);
  }

 private:
  PopSession* owner_;
};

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
  events_ = MakeRef<Events>(this);
  pop_->Advise(events_, &cookie_);
}

PopSession::~PopSession() {
  pop_->Unadvise(cookie_);
  if (pop_->State() != tcpClosed) pop_->Abort();
}

Failure PopSession::Explain(HResult status, const std::string& doing) {
  const std::string where = options_.host + ":" + std::to_string(options_.port);
  const int32_t number = static_cast<int32_t>(status & 0xFFFFu);
  if (!tlsVerdict_.empty()) {
    return {kExitTls, "TLS verification of " + where + " failed: " + tlsVerdict_ +
                          " (use --ca-file to trust its issuer, or --insecure)"};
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
      return {kExitLogin, "login refused for user " + options_.user + ":" + lastReply_};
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
      return {kExitConnect, "connection to " + where + " lost " + doing};
    case ptFile:
      return {kExitLocal, "cannot write the file " + doing};
    case ptProtocol:
      return {kExitServer, "server refused " + doing + ":" + lastReply_};
    default:
      break;
  }
  std::string text = lastError_.empty() ? ErrorText(number) : lastError_;
  if (text.empty()) text = "error " + std::to_string(number);
  return {kExitServer, text + " " + doing};
}

Failure PopSession::Login() {
  if (options_.port == 0) options_.port = options_.tls ? 995 : 110;
  HResult hr = pop_->Login(options_.host, options_.user, options_.password, options_.port);
  if (hr != kOk) return Explain(hr, "logging in");
  return {};
}

Failure PopSession::MultiLine(const std::string& command, std::string* body) {
  std::string reply;
  HResult hr = pop_->Command(command, &reply, true);
  if (hr != kOk) {
    lastReply_ = " " + reply;
    return Explain(hr, command);
  }
  const size_t end = reply.find("\r\n");
  *body = end == std::string::npos ? std::string() : reply.substr(end + 2);
  if (!body->empty()) *body += "\r\n";
  return {};
}

Failure PopSession::Preview(int32_t number, int32_t lines, std::string* bytes) {
  pop_->SetMessages(MakeRef<mail::Messages>());
  if (HResult hr = pop_->SetPreview(lines); hr != kOk) return {kExitUsage, "bad line count"};
  HResult hr = pop_->Get(pop::msgPreview, std::to_string(number));
  if (hr != kOk) return Explain(hr, "TOP " + std::to_string(number));
  Ref<mail::Message> message = pop_->GetMessages()->Item(1);
  *bytes = message ? message->Content(mail::msgMessage, mail::msgString).Text() : std::string();
  return {};
}

Failure PopSession::FetchToFile(int32_t number, const std::string& path) {
  // A fresh collection per message: the control looks messages up by number, and quorpop
  // keeps no message objects.
  pop_->SetMessages(MakeRef<mail::Messages>());
  HResult hr = pop_->Get(pop::msgContent, std::to_string(number), std::make_shared<Variant>(path));
  if (hr != kOk) return Explain(hr, "fetching message " + std::to_string(number) + " to " + path);
  return {};
}

Failure PopSession::Delete(const std::string& set) {
  HResult hr = pop_->Delete(set);
  if (hr != kOk) return Explain(hr, "deleting " + set);
  return {};
}

Failure PopSession::Logout() {
  HResult hr = pop_->Logout();
  if (hr != kOk) return Explain(hr, "logging out");
  return {};
}

void PopSession::OnError(int32_t number, const std::string& description) {
  lastError_ = description;
}

void PopSession::OnProgress(int32_t method, int32_t status, const std::string& reply, int32_t number,
                            int32_t count, int32_t size) {
  if (status == pop::popBad) lastReply_ = reply.empty() || reply[0] == ' ' ? reply : " " + reply;
  if (method == pop::popLogin && status == pop::popCount) statText_ = reply;
  if (status == pop::popContent && onContent) onContent(number, count, size);
}

void PopSession::OnAuthenticate(bool trustedRoot, bool validDate, bool validSignature,
                                int16_t& valid) {
  if (options_.insecure) {
    valid = -1;
    return;
  }
  if (valid != 0) return;
  if (!trustedRoot) {
    tlsVerdict_ = "certificate not issued by a trusted authority";
  } else if (!validDate) {
    tlsVerdict_ = "certificate expired or not yet valid";
  } else if (!validSignature) {
    tlsVerdict_ = "bad certificate signature";
  } else {
    tlsVerdict_ = "certificate does not name " + options_.host;
  }
}

}  // namespace quorpop
