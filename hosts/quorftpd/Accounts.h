// quorftpd's user accounts: names with password hashes from a users file, and the
// "quorftpd passwd" side that writes such a file.
//
// The users file holds one "NAME:HASH" line per user, HASH from crypt(3) (yescrypt by
// default, SHA-512 "$6$" also read), optionally followed by ":SETTINGS" (UserSettings.h);
// '#' lines are comments. A stolen file then gives no
// password away. Passwords given on the command line (--user NAME:PASSWORD) are kept in
// memory as they are, for tests; quorftpd warns about them, since every local user can
// read a process's arguments.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "hosts/quorftpd/UserSettings.h"

namespace quorftpd {

class Accounts {
 public:
  // Reads a users file; false with a message naming the line when it cannot be used, and
  // then no user of the file is taken.
  bool LoadFile(const std::string& path, std::string* error);
  // "NAME:PASSWORD" in the clear; false when the entry has no name.
  bool AddPlain(const std::string& entry);
  // Whether name exists and password is its password. Spends about the same time for an
  // unknown name as for a wrong password, so the reply's timing does not tell them apart.
  bool Check(const std::string& name, const std::string& password) const;
  size_t Size() const { return users_.size(); }
  std::vector<std::string> Names() const;
  // The account's settings; the defaults for a name without any (or unknown).
  const UserSettings& SettingsOf(const std::string& name) const;

 private:
  struct Secret {
    std::string text;
    bool hashed = false;
    UserSettings settings;
  };
  std::map<std::string, Secret> users_;
};

// A crypt(3) hash of password with a fresh yescrypt salt; empty on failure.
std::string HashPassword(const std::string& password);

// Adds or replaces name's line in the users file at path (created when missing, readable by
// its owner only), writing a new file beside it and renaming it into place, so a crash
// leaves the old file or the new one, never half of either. A link is followed: the file it
// leads to is replaced and the link stays. The file keeps its mode, owner and group. Runs
// at once take turns on a lock of the file, so none loses another's line.
// The line's settings are kept.
bool StorePassword(const std::string& path, const std::string& name, const std::string& password,
                   std::string* error);
// Sets one "key=value" of an existing account's settings, the same way.
bool StoreSetting(const std::string& path, const std::string& name, const std::string& assignment,
                  std::string* error);

// The password for "quorftpd passwd": asked twice without echo on a terminal, otherwise
// the first line of standard input. Empty when none was given or the two did not match.
std::string ReadNewPassword(std::string* error);

}  // namespace quorftpd
