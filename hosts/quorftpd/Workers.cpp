#include "hosts/quorftpd/Workers.h"

#include <future>
#include <thread>

#include "ftpserver/extensions/FtpExtensions.h"
#include "hosts/quorftpd/HostSink.h"
#include "hosts/quorftpd/RuntimeSettings.h"
#include "platform/ErrorInfo.h"
#include "platform/MessageLoop.h"

namespace quorftpd {

using namespace quor;

namespace {

constexpr int kLastWaitMs = 2000;

int CoreCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

// One worker's server with its sinks, in the order they must hear each event.
bool BuildServer(const Site& site, bool sharePort, Ref<SecureFtpServer>* out,
                 std::shared_ptr<TransferTracker>* tracker, std::string* error) {
  const Options& o = site.options;
  Ref<SecureFtpServer> server = MakeRef<SecureFtpServer>();
  if (!ApplyTls(site.tls, o.hashLogin, *server, error)) return false;
  if (!o.secretKey.empty()) server->SetSecretKey(o.secretKey);
  ApplyRuntimeSettings(*server, o, site.pasvFirst, site.pasvLast);
  if (o.proxyProtocol && !server->SetProxyProtocol(true, o.trustedProxies)) {
    *error = "--trusted-proxy wants ADDRESS or ADDRESS/PREFIX";
    return false;
  }
  server->SetSharePort(sharePort);
  if (!o.logDir.empty()) server->SetLogDirectory(o.logDir);
  // The rights come first, so that what they refuse the module never does (MFMT, MLSD);
  // then the module, so that the host's own rules have the last word on its answers.
  server->Advise(MakeRightsSink(site.access), nullptr);
  if (!o.strict) AttachFtpExtensions(*server);
  *tracker = std::make_shared<TransferTracker>();
  server->Advise(MakeTransferTrackerSink(*tracker), nullptr);
  server->Advise(MakeHostSink(site.access, o.hashLogin, site.tls, server->Authentication(), !o.strict), nullptr);
  // The quotas and the transfer log see each transfer's end as its event once more; they
  // come last, to act on what the sinks before decided.
  server->SetEndEvent(true);
  server->Advise(MakeQuotaSink(site.ledger, site.access, o.root), nullptr);
  if (site.transferLog) server->Advise(MakeTransferLogSink(site.transferLog, o.root), nullptr);
  *out = std::move(server);
  return true;
}

// Start on the server's own thread, its failure said as the error information it left.
bool StartServer(SecureFtpServer& server, const std::string& root, int32_t port, const std::string& address,
                 std::string* error) {
  const HResult started = server.Start(root, port, address);
  if (!Failed(started)) return true;
  auto info = TakeErrorInfo();
  *error = "cannot start: " +
           (info ? info->description : "listen failed (status " + std::to_string(started) + ")");
  return false;
}

}  // namespace

Workers::Workers(int count) {
  const int n = count > 0 ? count : CoreCount();
  for (int i = 0; i < n; ++i) {
    threads_.push_back(std::make_unique<WorkerThread>("quorftpd-w" + std::to_string(i)));
  }
  served_.resize(threads_.size());
}

Workers::~Workers() {
  OnEach([](Served& served) { served = {}; });
}

void Workers::OnEach(const std::function<void(Served&)>& work) {
  std::vector<std::future<void>> done;
  for (size_t i = 0; i < threads_.size(); ++i) {
    done.push_back(threads_[i]->Start([&work, &served = served_[i]] { work(served); }));
  }
  for (std::future<void>& d : done) d.get();
}

bool Workers::Build(const Site& site, std::string* error) {
  const bool sharePort = threads_.size() > 1;
  std::vector<std::string> errors(threads_.size());
  for (size_t i = 0; i < threads_.size(); ++i) {
    threads_[i]->Run([&, i] {
      Served& served = served_[i];
      if (!BuildServer(site, sharePort, &served.server, &served.tracker, &errors[i])) return;
      // The first server's counts are everybody's.
      if (i > 0) served.server->ShareLimitsWith(*served_[0].server);
    });
    if (!errors[i].empty()) {
      *error = errors[i];
      return false;
    }
  }
  return true;
}

bool Workers::Start(const std::string& root, int32_t port, const std::string& address, std::string* error) {
  for (size_t i = 0; i < threads_.size(); ++i) {
    bool started = false;
    threads_[i]->Run([&, i] {
      SecureFtpServer& server = *served_[i].server;
      started = StartServer(server, root, i == 0 ? port : localPort_, address, error);
      if (started && i == 0) {
        localAddress_ = server.LocalAddress();
        localPort_ = server.LocalPort();
      }
    });
    if (!started) return false;
  }
  return true;
}

void Workers::ForEachServer(const std::function<void(SecureFtpServer&)>& change) {
  OnEach([&change](Served& served) {
    if (served.server) change(*served.server);
  });
}

void Workers::ShareTlsContexts() {
  if (threads_.size() < 2) return;
  // Built on its own thread; the others only read it, and a plain pointer keeps the
  // object's count (which is not atomic) to its thread.
  Certificate* first = nullptr;
  threads_[0]->Run([&] {
    Ref<Certificate> certificate = served_[0].server->GetCertificate();
    if (certificate && certificate->ServerContext()) first = certificate.get();
  });
  if (!first) return;
  for (size_t i = 1; i < threads_.size(); ++i) {
    threads_[i]->Run([&, i] {
      if (Ref<Certificate> own = served_[i].server->GetCertificate()) own->UseServerContextOf(*first);
    });
  }
}

void Workers::StopGracefully(double graceSeconds) {
  OnEach([graceSeconds](Served& served) {
    if (!served.server) return;
    quorftpd::StopGracefully(*served.server, *served.tracker, graceSeconds);
    served.server->Stop();
    MessageLoop::Current().RunUntil([&] { return served.server->Count() == 0; }, kLastWaitMs);
  });
}

}  // namespace quorftpd
