// A whole control session driven through the real engine, for fuzz targets.
//
// The server end is a real SecureTcp that adopted one end of a loopback TCP connection on
// 127.0.0.1; its lines reach ftp::DispatchLine as the server control delivers them (one Search
// for "\n" per data notification, nothing while a refused login's reply is held), and the
// session record is made and torn down as the control does. The client end belongs to the
// harness: it writes the input, drains every reply, and connects to each passive port a
// 227 or 229 reply announces (sending a few bytes and then its FIN), so transfers run too.
//
// The process's connect is guarded (LoopbackSession.cpp): only the harness's own
// connections go through, so PORT never reaches another service on this machine; its
// connections are refused as a closed port refuses them.
//
// Threading: the fuzzing thread and its MessageLoop only. Bounded: a session that has not
// ended FinishMs after its input was sent aborts the process (a hang is a finding).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/HashLogin.h"
#include "outside/transport/SecureTcp.h"

namespace quor {
class BeneathRoot;
}
namespace quor::ftp {
struct SessionRecord;
}

namespace quor::fuzz {

// The host side: settings, hash keys and posted work; every event is left as raised (so
// every login succeeds and hosts add nothing).
class FakeEngineHost : public ftp::EngineHost {
 public:
  FakeEngineHost();
  ftp::ServerSettings settings;
  // What every new session's record is confined to (SecureFtpServer opens it at Start).
  std::shared_ptr<const BeneathRoot> root;
  ftp::HashLoginKeys keys;

  const ftp::ServerSettings& Settings() const override { return settings; }
  std::string ListenerAddress() const override { return "127.0.0.1"; }
  int32_t ListenerPort() const override { return 21; }
  void RaiseEvent(DispId, std::vector<Variant>) override {}
  const ftp::HashLoginKeys& HashKeys() const override { return keys; }
  void PostToServer(std::function<void()> message) override;
  void ResumeLines(SecureTcp& connection) override;
};

class LoopbackSession : private ISecureTcpEvents {
 public:
  static constexpr int kFinishMs = 10000;

  explicit LoopbackSession(FakeEngineHost& host);
  ~LoopbackSession() override;
  LoopbackSession(const LoopbackSession&) = delete;
  LoopbackSession& operator=(const LoopbackSession&) = delete;

  // Sends bytes from the client and runs the loop until the server has read them and
  // its replies stopped coming (or the session ended).
  void Send(std::string_view bytes);
  // One line (it should end with LF) straight into the dispatcher, as the control would
  // hand it over, and the reply bytes that came of it. For targets that probe one command.
  std::string Dispatch(std::string_view line);
  // Half-closes the client end and runs the loop until the session is gone.
  void Finish();
  // Every reply byte received so far; Take empties it.
  std::string TakeReplies();
  bool Ended() const { return ended_; }
  ftp::SessionRecord* Record() const { return record_; }

  // The dispatching step of the control, also used for lines resumed after a held reply.
  bool TakeLine();

 private:
  void OnStateChanged(SecureTcp& connection) override;
  void OnDataArrived(SecureTcp& connection) override { TakeLine(); }
  void Accept();
  void Close();
  // One loop round and one drain of every client socket; true when anything happened.
  bool Pump(int waitMs);
  void ConnectPassive(const std::string& reply);

  FakeEngineHost& host_;
  Ref<SecureTcp> server_;
  ftp::SessionRecord* record_ = nullptr;
  int client_ = -1;
  std::vector<int> dataClients_;
  std::string replies_;
  size_t scanned_ = 0;  // replies_ bytes already searched for 227 and 229
  bool ended_ = false;
};

}  // namespace quor::fuzz
