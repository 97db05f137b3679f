/*
 * Turns an account name into ids, then switches the process over to them. FindRunAsUser fills a
 * RunAsUser from the password database, and DropPrivileges later acts on it, so the lookup must
 * have succeeded first. Both report failure as false with a message in *error.
 */
#include "hosts/quorftpd/Privileges.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quorftpd {
namespace {

// Reads errno, so it has to run straight after the call that failed.
std::string Failure(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

bool FindRunAsUser(const std::string& name, RunAsUser* user, std::string* error) {
  if (geteuid() != 0) {
    *error = "--run-as " + name + " needs quorftpd started as root (it runs as uid " +
             std::to_string(geteuid()) + ")";
    return false;
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit; 16384 bytes serve then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int status = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  // getpwnam_r returns its error number instead of setting errno. A name that is not there is
  // status 0 with found null, so both are tested.
  if (status != 0 || found == nullptr) {
    *error = "--run-as: no such user \"" + name + "\"" +
             (status != 0 ? std::string(" (") + std::strerror(status) + ")" : "");
    return false;
  }
  if (found->pw_uid == 0) {
    *error = "--run-as " + name + " would keep serving as root; name an unprivileged user";
    return false;
  }
  // The name is copied because found points into buffer, which ends with this function.
  user->name = found->pw_name;
  user->uid = found->pw_uid;
  user->gid = found->pw_gid;
  return true;
}

bool DropPrivileges(const RunAsUser& user, std::string* error) {
  if (initgroups(user.name.c_str(), user.gid) != 0) {
    *error = Failure("cannot take the groups of " + user.name);
    return false;
  }
  if (setgid(user.gid) != 0) {
    *error = Failure("cannot change to group " + std::to_string(user.gid));
    return false;
  }
  if (setuid(user.uid) != 0) {
    *error = Failure("cannot change to user " + user.name);
    return false;
  }
  // setuid from root changes real, effective and saved ids and empties the capability
  // sets; if any of that did not happen, root would be one call away.
  if (setuid(0) == 0 || seteuid(0) == 0 || getuid() != user.uid || geteuid() != user.uid ||
      getgid() != user.gid || getegid() != user.gid) {
    *error = "root could be taken back after changing to " + user.name;
    return false;
  }
  return true;
}

}  // namespace quorftpd
