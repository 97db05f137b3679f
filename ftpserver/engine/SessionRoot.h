// The root a session's paths are resolved beneath: the server's, or the directory the
// host gave the user as SessionRoot during Login (a setting of our own), which then is
// that session's "/". Either way the server must be running: a stopped server resolves
// no path for any session.
#pragma once

#include <memory>
#include <string>

#include "ftpserver/engine/SessionRecord.h"

namespace quor {
class BeneathRoot;
class FtpUser;
}  // namespace quor

namespace quor::ftp {

// None while the server is stopped.
std::shared_ptr<const BeneathRoot> SessionRootOf(const SessionRecord& record);
// The root as the host is shown it, in the backslash form of the paths it is given.
std::string SessionRootText(const SessionRecord& record);

// Opens the directory at path as a root; none when it is no directory. *text receives
// the path in the backslash form, one trailing separator dropped.
std::shared_ptr<const BeneathRoot> OpenRootDirectory(const std::string& path, std::string* text);

// After Login has kept the user: takes the user's SessionRoot as the session's root.
// False when it is set and cannot be opened (the login must then fail).
bool TakeSessionRoot(SessionRecord& record, const FtpUser& user);

}  // namespace quor::ftp
