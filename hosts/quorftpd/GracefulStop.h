// quorftpd's stop on SIGTERM (or SIGINT): no new connections, idle sessions answered
// "421 Service closing control connection." and closed, running transfers given up to
// --shutdown-grace seconds to finish (each session closed with 421 once its transfer has
// ended), then the rest ended with "426 Connection closed; transfer aborted." and, for each
// upload cut short, a line on standard error naming the file, the user and the address.
// The sink records which file each session's latest transfer moves. Single thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ftpserver/control/SecureFtpServer.h"

namespace quorftpd {

class TransferTracker {
 public:
  struct Transfer {
    std::string file;  // as the client named it
    bool upload = false;
  };
  void Started(const quor::FtpSession& session, Transfer transfer) { latest_[&session] = std::move(transfer); }
  void Ended(const quor::FtpSession& session) { latest_.erase(&session); }
  const Transfer* Latest(const quor::FtpSession& session) const;

 private:
  std::map<const quor::FtpSession*, Transfer> latest_;
};

quor::Ref<quor::SecureFtpServerEventSink> MakeTransferTrackerSink(std::shared_ptr<TransferTracker> tracker);

// Runs the stop on the current message loop; returns once every session has gone or
// closing took longer than the grace and two seconds more.
void StopGracefully(quor::SecureFtpServer& server, const TransferTracker& tracker, double graceSeconds);

}  // namespace quorftpd
