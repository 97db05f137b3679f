// quorftpd's --run-as: a server started as root binds its port (21 needs root or
// CAP_NET_BIND_SERVICE), then gives up root for good and serves as an ordinary user.
//
// Both calls run on the main thread before the message loop starts; quorftpd has no
// other thread, so the change of identity covers the whole process.
#pragma once

#include <sys/types.h>

#include <string>

namespace quorftpd {

struct RunAsUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Looks the user up before anything is bound, so that a wrong name or a start without
// root ends quorftpd at once with a clear message in *error. Refuses a user of uid 0:
// serving as root again is what --run-as is meant to prevent.
bool FindRunAsUser(const std::string& name, RunAsUser* user, std::string* error);

// Takes the user's supplementary groups, group and user id, in that order (once the
// user id changes, the groups can no longer be changed), then checks that root cannot
// be taken back. False, with *error, when any step fails: the caller must then exit,
// since serving on with part of root's rights left is worse than not serving.
bool DropPrivileges(const RunAsUser& user, std::string* error);

}  // namespace quorftpd
