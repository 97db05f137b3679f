/*
 * Ends a server's sessions in two rounds on the current message loop and remembers which file each
 * session last moved. The event sink writes to a shared TransferTracker as requests arrive, and
 * StopGracefully reads it to report uploads it has to cut. The sink must therefore be attached
 * while transfers start, well before the stop runs.
 */
#include "hosts/quorftpd/GracefulStop.h"

#include <iostream>
#include <set>
#include <vector>

#include "hosts/quorftpd/SiteAccess.h"
#include "outside/transport/SecureTcp.h"
#include "platform/MessageLoop.h"

namespace quorftpd {

using namespace quor;

namespace {

constexpr const char* kClosing = "421 Service closing control connection.\r\n";
constexpr const char* kAborted = "426 Connection closed; transfer aborted.\r\n";
constexpr uint32_t kSweepMs = 100;
constexpr int kLastWaitMs = 2000;

class TrackerSink : public SecureFtpServerEventSink {
 public:
  explicit TrackerSink(std::shared_ptr<TransferTracker> tracker) : tracker_(std::move(tracker)) {}
  void OnRequest(SecureFtpServerEvent event, FtpRequest& request, FtpResponse& response) override {
    if (event == evRetrieve || event == evAppend) Note(request, response, event == evAppend);
  }
  void OnStore(FtpRequest& request, FtpResponse& response, bool) override { Note(request, response, true); }
  void OnSessionEnd(FtpSession& session) override { tracker_->Ended(session); }

 private:
  // Requests already completed or answered with 400 or above start no transfer, so they leave the
  // session's earlier entry in place.
  void Note(FtpRequest& request, FtpResponse& response, bool upload) {
    Ref<FtpSession> session = request.Session();
    if (!session || request.Completed() || response.Status() >= 400) return;
    tracker_->Started(*session, {request.Parameters().All(), upload});
  }
  std::shared_ptr<TransferTracker> tracker_;
};

// Items count from 1. The returned list holds its own references, so sessions can be closed while
// a caller walks it.
std::vector<Ref<FtpSession>> OpenSessions(const SecureFtpServer& server) {
  std::vector<Ref<FtpSession>> open;
  Ref<FtpSessions> sessions = server.Sessions();
  for (int32_t i = 1; sessions && i <= sessions->Count(); ++i) {
    Ref<FtpSession> session = sessions->Item(Variant(i));
    if (session && session->ConnectionOpen() && session->ControlConnection()) open.push_back(session);
  }
  return open;
}

void CloseWith(FtpSession& session, const char* reply) {
  SecureTcp* connection = session.ControlConnection();
  if (!connection) return;
  (void)connection->Send(reply);
  (void)connection->Close();
}

}  // namespace

// The pointer leads into the map: the session's next Started overwrites what it shows and Ended
// invalidates it. An entry outlives its transfer, so finding one does not mean a transfer is
// running.
const TransferTracker::Transfer* TransferTracker::Latest(const FtpSession& session) const {
  const auto found = latest_.find(&session);
  return found == latest_.end() ? nullptr : &found->second;
}

Ref<SecureFtpServerEventSink> MakeTransferTrackerSink(std::shared_ptr<TransferTracker> tracker) {
  return MakeRef<TrackerSink>(std::move(tracker));
}

void StopGracefully(SecureFtpServer& server, const TransferTracker& tracker, double graceSeconds) {
  (void)server.Pause();  // no new connections; the sessions go on
  MessageLoop& loop = MessageLoop::Current();
  std::set<std::string> closed;
  // Every session whose transfer (if any) has ended goes now with 421.
  const auto closeIdle = [&] {
    for (const Ref<FtpSession>& session : OpenSessions(server)) {
      // Busy is tested first, so a session enters the set only when it is about to be closed;
      // later rounds then skip it and 421 is sent once.
      if (session->TransferBusy() || !closed.insert(session->Id()).second) continue;
      CloseWith(*session, kClosing);
    }
    return server.Count() == 0;
  };
  // The loop checks closeIdle before each round; a timer makes sure rounds come.
  const MessageLoop::TimerId sweep = loop.StartTimer(kSweepMs, [] {});
  // Seconds become milliseconds: a grace of 30 waits at most 30000, less if the last session goes
  // earlier.
  loop.RunUntil(closeIdle, static_cast<int>(graceSeconds * 1000));
  for (const Ref<FtpSession>& session : OpenSessions(server)) {
    if (!session->TransferBusy()) continue;
    const TransferTracker::Transfer* transfer = tracker.Latest(*session);
    if (transfer && transfer->upload) {
      Ref<FtpUser> user = session->User();
      std::cerr << "quorftpd: upload cut short at shutdown: " << PrintableName(transfer->file) << " by "
                << (user ? PrintableName(user->Name()) : std::string("-")) << " from "
                << session->RemoteAddress() << std::endl;
    }
    // Comes after the message, because closing may end the session and erase the entry transfer
    // points to.
    CloseWith(*session, kAborted);
  }
  // The sweep timer still runs here, since this wait needs rounds too.
  loop.RunUntil([&] { return server.Count() == 0; }, kLastWaitMs);
  loop.StopTimer(sweep);
}

}  // namespace quorftpd
