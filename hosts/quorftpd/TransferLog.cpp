#include "hosts/quorftpd/TransferLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hosts/quorftpd/SiteAccess.h"

namespace quorftpd {

using namespace quor;

namespace {

std::string OneField(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += c <= ' ' || c == 0x7f ? '_' : static_cast<char>(c);
  return out.empty() ? "-" : out;
}

// A transfer between its start and its end event.
struct Running {
  std::chrono::steady_clock::time_point start;
  std::string file;        // as the client sees it, from its root
  std::string systemPath;  // where it is
  bool incoming = false;
  // A download: the file's size; an append: the size it had before; a store: 0 (the file
  // starts again).
  int64_t size = 0;
};

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

class TransferLogSink : public SecureFtpServerEventSink {
 public:
  TransferLogSink(std::shared_ptr<TransferLog> log, std::string serverRoot)
      : log_(std::move(log)), serverRoot_(std::move(serverRoot)) {}

  void OnRequest(SecureFtpServerEvent event, FtpRequest& request, FtpResponse& response) override {
    if (event == evRetrieve) Note(request, response, false, false);
    if (event == evAppend) Note(request, response, true, true);
  }
  void OnStore(FtpRequest& request, FtpResponse& response, bool) override {
    Note(request, response, true, false);
  }
  void OnSessionEnd(FtpSession& session) override { running_.erase(&session); }

 private:
  void Note(FtpRequest& request, FtpResponse& response, bool incoming, bool appending) {
    Ref<FtpSession> session = request.Session();
    if (!session) return;
    Ref<FtpUser> user = session->User();
    if (!request.Completed()) {
      Ref<QuorStream> stream = response.Data();
      if (response.Status() >= 400 || !stream || !user) return;
      // The engine resolves the real file beneath the root; this lexical path names it for
      // the log (and for an upload's size), as the client named it.
      const std::string clientPath = request.Parameters().All();
      const std::string systemPath = FileSystemPathOf(*user, clientPath, serverRoot_);
      const int64_t size = !incoming ? stream->Size() : appending ? FileSize(systemPath) : 0;
      running_[session.get()] = {std::chrono::steady_clock::now(), "/" + LexicalPath(user->CurrentPath(), clientPath),
                                 systemPath, incoming, size};
      return;
    }
    const auto found = running_.find(session.get());
    if (found == running_.end()) return;
    const Running run = found->second;
    running_.erase(found);
    TransferRecord record;
    record.unixTime = time(nullptr);
    record.seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - run.start).count();
    record.address = session->RemoteAddress();
    record.file = run.file;
    record.incoming = run.incoming;
    record.complete = response.DataSuccess();
    // An upload's bytes are what the file grew by; a download's, the file when it went
    // whole (a cut-short download's count is not known here: 0).
    record.bytes = run.incoming ? FileSize(run.systemPath) - run.size : (record.complete ? run.size : 0);
    record.user = user ? user->Name() : std::string();
    record.anonymous = record.user == "anonymous" || record.user == "ftp";
    log_->Write(record);
  }

  std::shared_ptr<TransferLog> log_;
  std::string serverRoot_;
  std::map<const FtpSession*, Running> running_;
};

}  // namespace

std::string TransferLine(const TransferRecord& record) {
  const time_t when = static_cast<time_t>(record.unixTime);
  tm local{};
  localtime_r(&when, &local);
  char date[64];
  strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &local);
  return std::string(date) + " " + std::to_string(record.seconds < 1 ? 1 : record.seconds) + " " +
         OneField(record.address) + " " + std::to_string(record.bytes) + " " + OneField(record.file) +
         " b _ " + (record.incoming ? "i" : "o") + " " + (record.anonymous ? "a" : "r") + " " +
         OneField(record.user) + " ftp 0 * " + (record.complete ? "c" : "i");
}

bool TransferLog::Open(const std::string& path, std::string* error) {
  fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd_ < 0) {
    *error = "cannot open the transfer log " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

TransferLog::~TransferLog() {
  if (fd_ >= 0) close(fd_);
}

void TransferLog::Write(const TransferRecord& record) {
  // One write per line with O_APPEND: lines of several processes never interleave.
  const std::string line = TransferLine(record) + "\n";
  (void)!write(fd_, line.data(), line.size());
}

Ref<SecureFtpServerEventSink> MakeTransferLogSink(std::shared_ptr<TransferLog> log, std::string serverRoot) {
  return MakeRef<TransferLogSink>(std::move(log), std::move(serverRoot));
}

}  // namespace quorftpd
