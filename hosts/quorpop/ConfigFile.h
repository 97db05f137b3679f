// quorpop's configuration file: one section per account, KEY = VALUE lines in TOML or INI
// form, read with the option library's own reader (quotes, comments). Example:
//
//   [ann]
//   server = "mail.example.org"
//   security = "starttls"          # tls (the default), starttls or plain
//   user = "ann"
//   password-command = "pass show mail/ann"
//   maildir = "~/Mail/ann"
//
// Keys: server, port, security, user, login, password, password-file, password-env,
// password-command, token-command, ca-file, insecure, fingerprint, timeout, maildir, mbox,
// mda, mda-timeout, state, keep, delete-after, max-size. A file that holds a password
// itself is refused when its group or others may read it. Every refusal names the line.
#pragma once

#include <string>
#include <vector>

#include "hosts/quorpop/AccountSettings.h"

namespace quorpop {

// The accounts of the file in its order; false with *error ("FILE line N: ...").
bool LoadAccounts(const std::string& path, std::vector<AccountSettings>* accounts, std::string* error);

}  // namespace quorpop
