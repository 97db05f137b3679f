/*
 * Books uploads and deletions of accounts with a quota in a ledger that sinks share. Upload
 * reserves room before the transfer, and the same request's completed event leads to Settle, which
 * drops the reservation and books the file's real change. A Running entry ties the two together by
 * session, and OnSessionEnd gives back what an unfinished upload still holds. Recount replaces
 * bytes and files with a fresh walk of the trees but leaves reservations alone.
 */
#include "hosts/quorftpd/QuotaLedger.h"

#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "platform/MessageLoop.h"

namespace quorftpd {

using namespace quor;

namespace {

constexpr const char* kExceeded = "Requested file action aborted. Exceeded storage allocation.";

struct FileState {
  bool exists = false;
  int64_t size = 0;
};

// lstat looks at a link itself, so a symbolic link, a directory and a missing path all come back
// as absent with size 0. CountEntry follows the same rule, which keeps bookings in step with the
// walk.
FileState StateOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {true, static_cast<int64_t>(st.st_size)};
}

// nftw has no context argument: one walk at a time on a thread.
thread_local QuotaLedger::Usage* walked = nullptr;

int CountEntry(const char*, const struct stat* st, int type, FTW*) {
  // FTW_F covers whatever is not a directory or link, so devices and pipes are sorted out by
  // S_ISREG.
  if (type == FTW_F && S_ISREG(st->st_mode)) {
    walked->bytes += static_cast<int64_t>(st->st_size);
    ++walked->files;
  }
  return 0;
}

class QuotaSink : public SecureFtpServerEventSink {
 public:
  QuotaSink(std::shared_ptr<QuotaLedger> ledger, std::shared_ptr<SiteAccess> access, std::string serverRoot)
      : ledger_(std::move(ledger)), access_(std::move(access)), serverRoot_(std::move(serverRoot)) {}

  void OnStore(FtpRequest& request, FtpResponse& response, bool) override { Upload(request, response, false); }

  void OnRequest(SecureFtpServerEvent event, FtpRequest& request, FtpResponse& response) override {
    if (event == evAppend) Upload(request, response, true);
    if (event == evDelete) Delete(request, response);
  }

  void OnSessionEnd(FtpSession& session) override { Unreserve(session); }

 private:
  struct Running {
    std::string name;
    std::string path;
    // Taken before the engine touches the file, so that Settle can book the difference.
    FileState before;
    int64_t reserved = 0;
  };

  // The account's quota settings, or none.
  std::optional<UserSettings> Quota(const FtpSession& session) const {
    Ref<FtpUser> user = session.User();
    if (!user || access_->IsAnonymousName(user->Name())) return std::nullopt;
    // Copied, not referenced: the accounts may be replaced by a reload and freed once the pointer
    // from Users() is gone.
    const UserSettings settings = access_->Users()->SettingsOf(user->Name());
    if (!settings.HasQuota()) return std::nullopt;
    return settings;
  }

  std::string PathOf(const FtpSession& session, const std::string& clientPath) const {
    return FileSystemPathOf(*session.User(), clientPath, serverRoot_);
  }

  void Upload(FtpRequest& request, FtpResponse& response, bool appending) {
    Ref<FtpSession> session = request.Session();
    if (!session) return;
    if (request.Completed()) return Settle(*session);
    const std::optional<UserSettings> quota = Quota(*session);
    // A refusal already in the response stands, and nothing is reserved for it.
    if (!quota || response.Status() >= 400) return;
    // The map has one entry per session, so a leftover one must return its reservation before it
    // is overwritten.
    Unreserve(*session);
    Ref<FtpUser> user = session->User();
    Running running{user->Name(), PathOf(*session, request.Parameters().All()), {}, 0};
    running.before = StateOf(running.path);
    // The check and the reservation in one turn of the lock: sessions on other workers
    // cannot spend the same rest in between.
    const std::optional<int64_t> allowance = ledger_->Update(running.name, [&](QuotaLedger::Usage& usage) {
      // Stays -1 when the account has a limit on files but none on bytes; an empty optional means
      // refused.
      std::optional<int64_t> allowed = -1;
      if (quota->quotaFiles >= 0 && !running.before.exists && usage.files >= quota->quotaFiles) return std::optional<int64_t>();
      if (quota->quotaBytes >= 0) {
        // A replaced file gives its bytes back; an appended one keeps them.
        const int64_t freed = appending ? 0 : running.before.size;
        allowed = quota->quotaBytes - usage.bytes - usage.reserved + freed;
        if (*allowed <= 0) return std::optional<int64_t>();
        // With a quota of 100, 60 used, 10 reserved and a 20-byte file replaced, allowed is 100 -
        // 60 - 10 + 20 = 50. Just 30 are reserved, as the other 20 are still in usage.bytes.
        running.reserved = *allowed - freed;
        // Over quota this can be negative: quota 100, 110 used, replacing 20 bytes gives allowed
        // 10 and reserved -10. It counts as 0 here and in Unreserve, so the two cancel out.
        usage.reserved += std::max<int64_t>(running.reserved, 0);
      }
      return allowed;
    });
    if (!allowance) return Refuse(response);
    user->SetUploadAllowance(*allowance);
    running_[session.get()] = std::move(running);
  }

  // The upload has ended: its file is counted as it now is.
  void Settle(FtpSession& session) {
    const auto found = running_.find(&session);
    if (found == running_.end()) return;
    // A copy, because Unreserve erases the entry.
    const Running running = found->second;
    Unreserve(session);
    const FileState after = StateOf(running.path);
    ledger_->Update(running.name, [&](QuotaLedger::Usage& usage) {
      // A file that grew from 20 to 50 bytes adds 30; one that is new adds its whole size and one
      // to files.
      usage.bytes += after.size - running.before.size;
      usage.files += static_cast<int64_t>(after.exists) - static_cast<int64_t>(running.before.exists);
    });
  }

  void Unreserve(FtpSession& session) {
    const auto found = running_.find(&session);
    if (found == running_.end()) return;
    const int64_t reserved = std::max<int64_t>(found->second.reserved, 0);
    ledger_->Update(found->second.name, [reserved](QuotaLedger::Usage& usage) { usage.reserved -= reserved; });
    running_.erase(found);
  }

  void Delete(FtpRequest& request, FtpResponse& response) {
    Ref<FtpSession> session = request.Session();
    if (!session || response.Status() >= 400 || !Quota(*session)) return;
    const std::string name = session->User()->Name();
    const std::string path = PathOf(*session, request.Parameters().All());
    const FileState before = StateOf(path);
    if (!before.exists) return;
    // The engine deletes once every sink has spoken; what it did is seen just after.
    MessageLoop::Current().Post([ledger = ledger_, name, path, before] {
      // Still there means the engine did not delete it, so nothing is taken off. The task holds
      // its own pointer to the ledger and may outlive the sink.
      if (StateOf(path).exists) return;
      ledger->Update(name, [&](QuotaLedger::Usage& usage) {
        usage.bytes -= before.size;
        usage.files -= 1;
      });
    });
  }

  static void Refuse(FtpResponse& response) {
    response.SetStatus(552);
    response.SetStatusText(kExceeded);
  }

  std::shared_ptr<QuotaLedger> ledger_;
  std::shared_ptr<SiteAccess> access_;
  std::string serverRoot_;
  // Keyed by address: OnSessionEnd removes the entry before another session can get the same
  // address.
  std::map<const FtpSession*, Running> running_;
};

}  // namespace

int64_t QuotaLedger::Recount(const Accounts& accounts, const std::string& serverRoot) {
  int64_t files = 0;
  for (const std::string& name : accounts.Names()) {
    const UserSettings& settings = accounts.SettingsOf(name);
    if (!settings.HasQuota()) continue;
    Usage counted;
    walked = &counted;
    // FTW_PHYS keeps the walk from following links out of the tree or counting a file twice
    // through them; 32 bounds the directories held open.
    nftw((settings.root.empty() ? serverRoot : settings.root).c_str(), CountEntry, 32, FTW_PHYS);
    walked = nullptr;
    Update(name, [&](Usage& usage) {
      // The walk ran without the lock and knows nothing of running uploads, so their reservations
      // are carried over from the current entry.
      counted.reserved = usage.reserved;
      usage = counted;
    });
    files += counted.files;
  }
  return files;
}

Ref<SecureFtpServerEventSink> MakeQuotaSink(std::shared_ptr<QuotaLedger> ledger, std::shared_ptr<SiteAccess> access,
                                            std::string serverRoot) {
  return MakeRef<QuotaSink>(std::move(ledger), std::move(access), std::move(serverRoot));
}

}  // namespace quorftpd
