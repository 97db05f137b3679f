// quorftpd's servers, one per worker thread, all on one port: the system spreads new
// connections over them (SharePort), and each session with its host events stays on the
// worker that accepted it. What must hold across workers is shared: the connection
// limits, the login-failure count and the session numbers (ShareLimitsWith), the
// accounts and their open sessions (SiteAccess), the quotas (QuotaLedger), the transfer
// log, and the activity log, which the servers write in turns. Passive ports need nothing:
// a port one worker holds fails to bind for another, which takes the next.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ftpserver/control/SecureFtpServer.h"
#include "hosts/quorftpd/CommandLine.h"
#include "hosts/quorftpd/GracefulStop.h"
#include "hosts/quorftpd/QuotaLedger.h"
#include "hosts/quorftpd/SiteAccess.h"
#include "hosts/quorftpd/TlsSetup.h"
#include "hosts/quorftpd/TransferLog.h"
#include "hosts/quorftpd/WorkerThread.h"

namespace quorftpd {

// What every worker's server is built from.
struct Site {
  Options options;  // resolved: hash login, secret key
  TlsOptions tls;
  int32_t pasvFirst = 0;
  int32_t pasvLast = 0;
  std::shared_ptr<SiteAccess> access;
  std::shared_ptr<QuotaLedger> ledger;
  std::shared_ptr<TransferLog> transferLog;  // none without --xferlog
};

class Workers {
 public:
  // count 0: one per core.
  explicit Workers(int count);
  // The servers end on their own threads before the threads do.
  ~Workers();

  int Count() const { return static_cast<int>(threads_.size()); }

  // Builds each worker's server; false with *error when the settings cannot work.
  bool Build(const Site& site, std::string* error);
  // Starts the first server on the port (0: the system's choice) and the others on the
  // port it took; false with *error when one cannot listen.
  bool Start(const std::string& root, int32_t port, const std::string& address, std::string* error);
  std::string LocalAddress() const { return localAddress_; }
  int32_t LocalPort() const { return localPort_; }

  // Runs change on every server, each on its own thread, and waits for all.
  void ForEachServer(const std::function<void(quor::SecureFtpServer&)>& change);
  // Every server takes the first one's TLS context (Certificate::UseServerContextOf), so
  // that a TLS session resumes whichever worker a connection reaches; again after each
  // change of certificate.
  void ShareTlsContexts();
  // The graceful stop (GracefulStop.h) on every worker at once; returns when all are done.
  void StopGracefully(double graceSeconds);

 private:
  struct Served {
    quor::Ref<quor::SecureFtpServer> server;
    std::shared_ptr<TransferTracker> tracker;
  };
  // On every worker's thread at once, waiting for all.
  void OnEach(const std::function<void(Served&)>& work);

  std::vector<std::unique_ptr<WorkerThread>> threads_;
  std::vector<Served> served_;
  std::string localAddress_;
  int32_t localPort_ = 0;
};

}  // namespace quorftpd
