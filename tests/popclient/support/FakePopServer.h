// Test support: the scripted fake POP3 server (fake_pop_server.py) run as a child process,
// a builder for its scripts, and recorders for SecurePop's events and content.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "popclient/ContentSink.h"
#include "popclient/SecurePopEvents.h"
#include "tests/popclient/support/TestCertificate.h"

namespace quor::testing {

class PopScript {
 public:
  // Sends bytes, split into chunks of the given sizes (the rest as one last chunk).
  PopScript& Send(std::string_view bytes, std::vector<size_t> chunks = {}, int gapMs = 15);
  PopScript& Expect(std::string_view line);
  PopScript& Silent(int ms);
  PopScript& Close();
  // quiet: the client must send nothing before it closes.
  PopScript& ExpectClose(int ms, bool quiet = false);
  // The server side of a TLS negotiation, presenting that certificate (nullptr: one of its
  // own that nobody trusts); mayFail: a failed negotiation ends the script, passed.
  PopScript& StartTls(const TestCertificate* presented, bool mayFail = false);
  std::string Json(int deadlineMs = 20000) const;

 private:
  std::vector<std::string> steps_;
};

class FakePopServer {
 public:
  ~FakePopServer();
  // Starts the server on a free port (or the given one); false when it could not listen.
  bool Start(const PopScript& script, int port = 0);
  int Port() const { return port_; }
  // "PASS", or "FAIL <reason>" from the server; waits for it to finish its script.
  std::string Verdict();

 private:
  FILE* pipe_ = nullptr;
  std::string scriptFile_;
  int port_ = 0;
};

// Runs the thread's message loop until done() or ms pass.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000);

class PopRecorder : public SecurePopEventSink {
 public:
  void OnError(int32_t number, const std::string& description) override;
  void OnProgress(int32_t method, int32_t status, const std::string& reply, int32_t messageNumber,
                  int32_t count, int32_t size) override;
  void OnState() override;
  // Counts the judgements; judge, when set, overrides the connection's own verdict.
  void OnAuthenticate(Certificate* remote, bool trustedRoot, bool validDate, bool validSignature,
                      int16_t& valid) override;
  // Every event in order: "Error <n>", "Progress <method> <status> <reply>", "State".
  std::vector<std::string> log;
  std::vector<int32_t> errors;
  struct Progress {
    int32_t method, status;
    std::string reply;
    int32_t number, count, size;
  };
  std::vector<Progress> progress;
  std::function<void(int32_t method, int32_t status)> onProgress;
  int authentications = 0;
  std::optional<bool> judge;
};

class ByteCollector : public pop::ContentSink {
 public:
  HResult Deliver(std::span<const uint8_t> bytes) override;
  HResult Finish() override;
  std::string bytes;
  int finished = 0;
};

}  // namespace quor::testing
