// The storage of accounts with a quota (quota-bytes, quota-files): what lies under each
// one's root, counted from the tree when quorftpd starts (so it survives a restart, and
// files put there by other means count too) and kept current by every session's uploads
// and deletions. An upload is checked before it starts (a new file past quota-files, or no
// bytes left: "552 Requested file action aborted. Exceeded storage allocation.") and while
// it runs: the engine lets it write what is left (FtpUser::UploadAllowance) and ends it
// with 552 there, keeping what fit. What is left is reserved for that upload until it
// ends, so two sessions of one account cannot both spend it. The servers of every worker
// thread share one ledger; each change runs under its lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ftpserver/control/SecureFtpServer.h"
#include "hosts/quorftpd/SiteAccess.h"

namespace quorftpd {

class QuotaLedger {
 public:
  struct Usage {
    int64_t bytes = 0;
    int64_t files = 0;
    int64_t reserved = 0;  // promised to uploads that are running
  };

  // Counts the trees of the accounts with quotas (their roots, else serverRoot); returns
  // the number of files counted.
  int64_t Recount(const Accounts& accounts, const std::string& serverRoot);
  // Runs change(usage of the account) under the lock, and returns what it returns.
  template <class Change>
  auto Update(const std::string& name, Change&& change) {
    std::lock_guard lock(mutex_);
    return change(usage_[name]);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Usage> usage_;
};

// The sink that checks and books uploads and deletions; it needs the server's EndEvent.
quor::Ref<quor::SecureFtpServerEventSink> MakeQuotaSink(std::shared_ptr<QuotaLedger> ledger,
                                                        std::shared_ptr<SiteAccess> access,
                                                        std::string serverRoot);

}  // namespace quorftpd
