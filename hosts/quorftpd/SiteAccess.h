// Who may do what where on a quorftpd site: each account's session root and rights from
// its users-file settings (UserSettings.h), the per-account session limit, and the
// anonymous account (--anonymous DIR, with --anonymous-upload SUBDIR as a drop box).
//
// Login (Admit*) runs in the host's Login handler once the password is known to be right;
// the rights are checked by a sink of their own placed before the extension module
// (RightsSink), so that a refused MFMT or MLSD is refused before the module acts. A
// refusal answers "550 Permission denied.", changes nothing, and goes into the activity
// log like any reply. Uploads of an account without the overwrite right only ever create
// files (FtpUser::ReplaceFiles off): the engine refuses an existing name itself, with no
// window between a check and the open. The servers of every worker thread share one; each
// call takes its lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ftpserver/control/SecureFtpServer.h"
#include "hosts/quorftpd/Accounts.h"

namespace quorftpd {

struct AnonymousOptions {
  std::string root;         // empty: no anonymous logins
  std::string uploadDirectory;  // below root, '/'-separated without leading '/'; empty: none
};

class SiteAccess {
 public:
  SiteAccess(std::shared_ptr<const Accounts> accounts, AnonymousOptions anonymous);

  // The accounts now in force; the caller's copy stays whole through a reload.
  std::shared_ptr<const Accounts> Users() const;
  // A reload's accounts: new logins are judged by them; sessions keep what they were given.
  void ReplaceAccounts(std::shared_ptr<const Accounts> accounts);

  // "anonymous" and "ftp" while anonymous logins are on.
  bool IsAnonymousName(const std::string& name) const;
  // Gives the logged-in user its root and upload rule, or refuses the login (530) by
  // setting the response; false then.
  bool Admit(quor::FtpSession& session, quor::FtpUser& user, quor::FtpResponse& response);
  void SessionEnded(quor::FtpSession& session);

  // Whether the session may use right on the path the client named (its argument, or ""
  // for the current directory).
  bool Permits(const quor::FtpSession& session, unsigned right, const std::string& clientPath) const;

 private:
  struct Admitted {
    std::string name;
    unsigned rights = kAllRights;
    bool anonymous = false;
  };
  std::optional<Admitted> Find(const quor::FtpSession& session) const;

  mutable std::mutex mutex_;
  std::shared_ptr<const Accounts> accounts_;
  AnonymousOptions anonymous_;
  std::map<const quor::FtpSession*, Admitted> sessions_;
  std::map<std::string, int> openSessions_;
};

// The sink that refuses what the session's rights do not allow.
quor::Ref<quor::SecureFtpServerEventSink> MakeRightsSink(std::shared_ptr<SiteAccess> access);

// Where the file the client named lies: the user's session root (else serverRoot) and
// LexicalPath. For logs and usage counts; the engine itself resolves beneath the root.
std::string FileSystemPathOf(const quor::FtpUser& user, const std::string& clientPath,
                             const std::string& serverRoot);

// A name the client chose, as one line of a log: control bytes as '?'.
std::string PrintableName(const std::string& name);

// current ("\pub\") and the client's path (absolute or relative, '/' or '\') as one
// '/'-separated path below the root, "." and ".." taken by their names ("" for the root).
std::string LexicalPath(const std::string& currentPath, const std::string& clientPath);

}  // namespace quorftpd
