// quorpop's connection to the mailbox: one blocking SecurePop, its events, and a one-line
// reason for every way a step can fail.
//
// Lifetime: create on the main thread, use, destroy; everything runs on that thread's
// message loop. The password is only ever passed to Login: it never reaches a message,
// a trace or the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "popclient/SecurePop.h"

namespace quorpop {

struct ConnectOptions {
  std::string host;
  int32_t port = 0;  // 0: 995 with TLS, 110 without
  bool tls = true;        // TLS from the first byte
  bool startTls = false;  // without tls: upgrade with STLS, and never log in without it
  bool insecure = false;
  std::string caFile;
  std::string user;
  std::string password;  // or the OAuth access token
  int32_t timeoutMs = 60000;
  int32_t login = quor::pop::loginUserPass;
  // "SHA256:..." (Fingerprint.h): exactly that certificate is accepted, and no other.
  std::string fingerprint;
  // Login only takes the server's certificate (Fingerprint()) and refuses it: nothing is
  // sent after the handshake.
  bool showFingerprint = false;
};

// Exit statuses, one per kind of failure.
enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 2,
  kExitConnect = 3,
  kExitTls = 4,
  kExitLogin = 5,
  kExitTimeout = 6,
  kExitMessageSet = 7,
  kExitServer = 8,
  kExitLocal = 9,
  kExitDelivery = 10,      // the delivery program refused a message: it stays on the server
  kExitTokenRefused = 11,  // the server refused the OAuth access token
  kExitBusy = 12,          // another run is fetching the account
};

struct Failure {
  int code = kExitOk;
  std::string message;
  // Only this message failed; the session is in step and the run goes on with the next.
  bool onlyThisMessage = false;
  explicit operator bool() const { return code != kExitOk; }
};

class PopSession {
 public:
  explicit PopSession(ConnectOptions options);
  ~PopSession();
  PopSession(const PopSession&) = delete;
  PopSession& operator=(const PopSession&) = delete;

  Failure Login();
  // COUNT and SIZE of the STAT reply that ended Login.
  const std::string& StatText() const { return statText_; }
  int32_t Count() const { return pop_->Count(); }
  // The body lines of a multi-line command (LIST, UIDL), without the status line.
  Failure MultiLine(const std::string& command, std::string* body);
  // The headers and `lines` body lines of the message, which the server announced as
  // `size` bytes; a reply far longer than that ends the session (PreviewSink.h).
  Failure Preview(int32_t number, int32_t lines, int64_t size, std::string* bytes);
  // Sends command (a RETR or TOP) and gives the body to sink. A failure with the body only
  // partly read (the sink refused more, the connection failed) aborts the connection:
  // what follows on it is no reply, and without QUIT the server commits no deletion.
  Failure Receive(const std::string& command, quor::pop::ContentSink& sink, bool preview,
                  const std::string& doing);
  // Whether the server's CAPA, asked once after Login, listed PIPELINING (RFC 2449).
  bool Pipelines() const { return pipelines_; }
  // Sends command (a RETR) now, for a later Receive of the same command to collect.
  Failure SendAhead(const std::string& command);
  // Drops the connection without QUIT.
  void Abort();
  Failure Delete(const std::string& set);
  Failure Logout();
  quor::SecurePop& Pop() { return *pop_; }
  // The options in use; after Login the port is the one connected to.
  const ConnectOptions& Options() const { return options_; }

  // The fingerprint of the certificate the server presented (showFingerprint).
  const std::string& Fingerprint() const { return fingerprint_; }

  // A failure from a status of the control, in words.
  Failure Explain(quor::HResult status, const std::string& doing);

  void OnError(int32_t number, const std::string& description);
  void OnProgress(int32_t method, int32_t status, const std::string& reply, int32_t number,
                  int32_t count, int32_t size);
  void OnAuthenticate(quor::Certificate* certificate, bool trustedRoot, bool validDate,
                      bool validSignature, int16_t& valid);

 private:
  // Asks CAPA whether the server pipelines.
  void LearnPipelining();

  // The control's counted reference to its sink must not keep the session alive: the sink
  // only points back, and the session disconnects it when it ends.
  class Events;
  quor::Ref<Events> events_;
  ConnectOptions options_;
  quor::Ref<quor::SecurePop> pop_;
  uint32_t cookie_ = 0;
  std::string statText_;
  std::string lastReply_;      // text of the last negative reply
  std::string lastError_;      // description of the last Error event
  std::string tlsVerdict_;     // why the server's certificate was refused
  std::string fingerprint_;
  bool pipelines_ = false;
};

}  // namespace quorpop
