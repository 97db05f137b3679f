// An in-process SecureFtpServer on a temporary root and loopback, and raw control-connection
// clients that pump the server's message loop while they wait.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ftpserver/control/SecureFtpServer.h"

namespace quor::testing {

// Runs the current thread's loop until done() or timeoutMs; returns done().
bool Pump(const std::function<bool()>& done, int timeoutMs = 5000);

class LoopClient {
 public:
  explicit LoopClient(int port);
  ~LoopClient();
  LoopClient(const LoopClient&) = delete;
  LoopClient& operator=(const LoopClient&) = delete;

  void Send(std::string_view bytes);
  // One complete reply ("ddd-" lines up to the "ddd " line); empty on timeout or close.
  std::string Reply(int timeoutMs = 5000);
  std::string Command(std::string_view line) {
    Send(line);
    return Reply();
  }
  bool ClosedByPeer(int timeoutMs = 5000);
  void Close();

 private:
  bool ReadSome();
  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

// Records every event it hears, by name, and lets a test act inside a handler.
class RecordingSink : public SecureFtpServerEventSink {
 public:
  explicit RecordingSink(std::string tag = "") : tag_(std::move(tag)) {}
  std::vector<std::string> events;
  std::function<void(SecureFtpServerEvent, FtpRequest&, FtpResponse&)> onRequest;
  std::function<void(const std::string&, FtpRequest&, FtpResponse&)> onCommand;
  std::function<void(FtpSession&)> onSessionInit;

  void OnCommand(const std::string& cmd, FtpRequest& request, FtpResponse& response) override;
  void OnRequest(SecureFtpServerEvent event, FtpRequest& request, FtpResponse& response) override;
  // Recorded as "Store" (or "Store:unique") and handed to onRequest as evStore.
  void OnStore(FtpRequest& request, FtpResponse& response, bool unique) override;
  void OnSessionInit(FtpSession& session) override;
  void OnSessionEnd(FtpSession& session) override;
  void OnError(FtpSession* session, int32_t number, const std::string& description) override;
  size_t Count(const std::string& name) const;

 private:
  std::string tag_;
};

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Settings a test needs before Start.
  virtual void Configure(SecureFtpServer&) {}
  std::unique_ptr<LoopClient> Connect();  // reads the greeting too
  std::unique_ptr<LoopClient> ConnectLoggedIn(const std::string& user = "ann");

  Ref<SecureFtpServer> server;
  Ref<RecordingSink> sink;
  std::string root;
  int port = 0;
  std::string greeting;
};

}  // namespace quor::testing
