/*
 * Decides what a logged-in session may do, and where. Admit runs at login, picks rights and root
 * from the account or the anonymous options, and records them by session; SessionEnded takes the
 * record away. In between, RightsSink turns requests into a right and a path and asks Permits,
 * answering 550 when it says no. The accounts, records and session counts are shared between
 * threads under mutex_.
 */
#include "hosts/quorftpd/SiteAccess.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <vector>

namespace quorftpd {

using namespace quor;

namespace {

constexpr const char* kPermissionDenied = "Permission denied.";

void Refuse(FtpResponse& response, int32_t status, const std::string& text) {
  response.SetStatus(status);
  response.SetStatusText(text);
  // A transfer the module had prepared (MLSD) must not start after a refusal.
  response.SetData(nullptr);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// LIST's argument without its options ("-la dir" names dir; "-la" alone the current one).
std::string ListedPath(const std::string& argument) {
  std::string path;
  size_t start = 0;
  while (start < argument.size()) {
    size_t end = argument.find(' ', start);
    if (end == std::string::npos) end = argument.size();
    const std::string word = argument.substr(start, end - start);
    if (!word.empty() && word[0] != '-') path = word;
    start = end + 1;
  }
  return path;
}

// Maps each event or extension verb to the right it needs; Check does the asking.
class RightsSink : public SecureFtpServerEventSink {
 public:
  explicit RightsSink(std::shared_ptr<SiteAccess> access) : access_(std::move(access)) {}

  void OnRequest(SecureFtpServerEvent event, FtpRequest& request, FtpResponse& response) override {
    unsigned right = 0;
    std::string path = request.Parameters().All();
    switch (event) {
      case evRetrieve:
        right = kDownload;
        break;
      case evAppend:
        // An append may change a file that exists, so the upload right alone is not enough.
        right = kUpload | kOverwrite;
        break;
      case evList:
      case evNameList:
      case evStatus:
        right = kList;
        path = ListedPath(path);
        break;
      case evDelete:
        right = kDelete;
        break;
      case evRename:
        right = kRename;
        break;
      case evMakeDirectory:
        right = kMakeDirectory;
        break;
      case evRemoveDirectory:
        right = kRemoveDirectory;
        break;
      case evSite:
        right = kChmod;
        break;
      default:
        // Events not listed need no right and pass unchecked.
        return;
    }
    Check(request, response, right, path);
  }

  void OnStore(FtpRequest& request, FtpResponse& response, bool) override {
    // Asks for the upload right alone. Whether the upload may replace a file was settled at login,
    // by SetReplaceFiles in Admit.
    Check(request, response, kUpload, request.Parameters().All());
  }

  void OnCommand(const std::string& cmd, FtpRequest& request, FtpResponse& response) override {
    const std::string verb = Upper(cmd);
    const std::string line = request.Parameters().All();
    // The line still begins with the verb: "MDTM a.txt" is cut after 4 + 1 characters to "a.txt".
    // A bare "MLSD" gives an empty argument, which LexicalPath resolves to the current directory.
    const std::string argument = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
    if (verb == "MLSD" || verb == "MLST" || verb == "MDTM") return Check(request, response, kList, argument);
    if (verb == "MFMT") {
      // "MFMT time path": the time is not part of the path.
      const size_t blank = argument.find(' ');
      Check(request, response, kChmod, blank == std::string::npos ? "" : argument.substr(blank + 1));
    }
  }

 private:
  void Check(FtpRequest& request, FtpResponse& response, unsigned right, const std::string& path) {
    if (request.Completed()) return;  // a transfer's end (EndEvent): decided at its start
    Ref<FtpSession> session = request.Session();
    if (!session || !session->User()) return;  // the engine refuses what needs a login
    if (!access_->Permits(*session, right, path)) Refuse(response, 550, kPermissionDenied);
  }

  std::shared_ptr<SiteAccess> access_;
};

}  // namespace

// The session's own root wins over the server's. LexicalPath returns no leading slash, hence the
// one added here.
std::string FileSystemPathOf(const FtpUser& user, const std::string& clientPath, const std::string& serverRoot) {
  const std::string& root = user.SessionRoot().empty() ? serverRoot : user.SessionRoot();
  return root + "/" + LexicalPath(user.CurrentPath(), clientPath);
}

// Control bytes and DEL become '?', so a line break in a name cannot start a new log line: "a\nb"
// prints as "a?b". Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable.
std::string PrintableName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  return out;
}

// Resolves a client's path by its text alone, without looking at the disk, into a form with no
// leading slash. From "\pub\in", "../a/./b" becomes "pub/a/b"; the root itself is the empty
// string.
std::string LexicalPath(const std::string& currentPath, const std::string& clientPath) {
  std::string joined = clientPath;
  for (char& c : joined) {
    if (c == '\\') c = '/';
  }
  // Tested after the backslashes are turned, so "\x" counts as absolute too.
  if (joined.empty() || joined[0] != '/') {
    std::string current = currentPath;
    for (char& c : current) {
      if (c == '\\') c = '/';
    }
    joined = current + "/" + joined;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string part = joined.substr(start, end - start);
    if (part == "..") {
      // At the root ".." has nothing to remove and is dropped: "/../../etc" gives "etc", still
      // below the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

SiteAccess::SiteAccess(std::shared_ptr<const Accounts> accounts, AnonymousOptions anonymous)
    : accounts_(std::move(accounts)), anonymous_(std::move(anonymous)) {}

// Hands out a shared pointer, so a caller goes on with the set it got even if ReplaceAccounts
// swaps in another meanwhile.
std::shared_ptr<const Accounts> SiteAccess::Users() const {
  std::lock_guard lock(mutex_);
  return accounts_;
}

void SiteAccess::ReplaceAccounts(std::shared_ptr<const Accounts> accounts) {
  std::lock_guard lock(mutex_);
  accounts_ = std::move(accounts);
}

bool SiteAccess::IsAnonymousName(const std::string& name) const {
  // Without an anonymous root these two names are ordinary accounts. The comparison is
  // case-sensitive.
  return !anonymous_.root.empty() && (name == "anonymous" || name == "ftp");
}

bool SiteAccess::Admit(FtpSession& session, FtpUser& user, FtpResponse& response) {
  // One lock over the count and the admission: two logins of one account on two workers
  // cannot both take its last session.
  std::lock_guard lock(mutex_);
  Admitted admitted{user.Name(), kAllRights, IsAnonymousName(user.Name())};
  std::string root;
  if (admitted.anonymous) {
    admitted.rights = kReadOnly;
    root = anonymous_.root;
  } else {
    // A reference is enough here: the lock is held, so ReplaceAccounts cannot free the accounts.
    const UserSettings& settings = accounts_->SettingsOf(user.Name());
    admitted.rights = settings.rights;
    root = settings.root;
    const int open = openSessions_[user.Name()];
    // Zero or less means no limit. With a limit of 2, the login that finds 2 open is refused,
    // since it is not counted yet.
    if (settings.sessions > 0 && open >= settings.sessions) {
      Refuse(response, 530, "Too many sessions for this user.");
      return false;
    }
    // Makes the last directory of the path alone, so its parent must exist. EEXIST is the usual
    // case, from the second login on.
    if (!root.empty() && settings.makeRoot && mkdir(root.c_str(), 0750) != 0 && errno != EEXIST) {
      Refuse(response, 530, "Login incorrect.");
      return false;
    }
  }
  // The user is changed only from here on, once no refusal can follow.
  if (!root.empty()) user.SetSessionRoot(root);
  // Without the overwrite right an upload may only create: the engine keeps it so.
  user.SetReplaceFiles((admitted.rights & kOverwrite) != 0);
  if (!admitted.anonymous) {
    const UserSettings& settings = accounts_->SettingsOf(user.Name());
    user.SetDownloadRate(settings.downloadRate);
    user.SetUploadRate(settings.uploadRate);
  }
  ++openSessions_[user.Name()];
  // Keeps the name the count was raised under, so that SessionEnded lowers the same one.
  sessions_[&session] = std::move(admitted);
  return true;
}

void SiteAccess::SessionEnded(FtpSession& session) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(&session);
  // A session that was never admitted has no record and was not counted.
  if (found == sessions_.end()) return;
  if (--openSessions_[found->second.name] <= 0) openSessions_.erase(found->second.name);
  sessions_.erase(found);
}

// Returns a copy, which stays valid after the lock is released.
std::optional<SiteAccess::Admitted> SiteAccess::Find(const FtpSession& session) const {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(&session);
  if (found == sessions_.end()) return std::nullopt;
  return found->second;
}

bool SiteAccess::Permits(const FtpSession& session, unsigned right, const std::string& clientPath) const {
  const std::optional<Admitted> admitted = Find(session);
  if (!admitted) return true;  // a user of --user NAME:PASSWORD: every right, as before
  // Each bit asked for must be held: an append asks for upload and overwrite, so upload alone
  // fails.
  if (!admitted->anonymous || anonymous_.uploadDirectory.empty()) return (admitted->rights & right) == right;
  // The anonymous drop box: uploads of new files into it, and nothing else there.
  Ref<FtpUser> user = session.User();
  const std::string path = LexicalPath(user ? user->CurrentPath() : "\\", clientPath);
  const std::string& box = anonymous_.uploadDirectory;
  // The added slash keeps neighbours out: for a box "in", "in/a" is inside and "inbox/a" is not.
  // LexicalPath has already resolved "..", so "in/../a" is compared as "a".
  const bool inBox = path == box || path.rfind(box + "/", 0) == 0;
  // The box's own path is no file to upload, so it is refused.
  if (right == kUpload) return inBox && path != box;
  // Inside the box all else is refused, downloads and listings included. An append lands here too,
  // because its mask is more than kUpload.
  return !inBox && (admitted->rights & right) == right;
}

Ref<SecureFtpServerEventSink> MakeRightsSink(std::shared_ptr<SiteAccess> access) {
  return MakeRef<RightsSink>(std::move(access));
}

}  // namespace quorftpd
