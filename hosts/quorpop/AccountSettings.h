// Everything one account's run needs: where the mailbox is and how to log in, where the
// secret comes from, where its messages go. Filled from the command line (one account) or
// from a section of the configuration file (ConfigFile.h), checked by Check.
#pragma once

#include <string>

#include "hosts/quorpop/FetchCommands.h"
#include "hosts/quorpop/PopSession.h"

namespace quorpop {

// The password, or the OAuth access token, is read when the account runs: from the
// configuration file itself, a file's first line, an environment variable, or the first
// line a command prints (a password manager, the user's OAuth helper). Never from the
// command line, where every user of the machine could read it.
struct SecretSource {
  bool hasInline = false;
  std::string inlineValue;
  std::string file;
  std::string environment;
  std::string command;
};

struct AccountSettings {
  std::string name;  // the section's name; empty on the command line
  ConnectOptions connect;
  SecretSource secret;
  FetchOptions fetch;
};

// "account ann: " for a section, nothing for the command line: the start of its messages.
std::string AccountPrefix(const AccountSettings& account);

// The checks a section and the command line share: a server, a user, one destination, no
// two settings that exclude each other. Empty, or what is wrong.
std::string CheckFetchDestination(const FetchOptions& fetch);

// Names of the security and login settings ("tls", "apop", ...) and their values.
bool ParseSecurity(const std::string& name, ConnectOptions* connect);
bool ParseLogin(const std::string& name, int32_t* login);
constexpr const char* kLoginNames = "user, apop, plain, xoauth2, oauthbearer";

// The secret, read now; a failure names its source (never the secret).
Failure ReadSecret(const SecretSource& source, std::string* secret);

// The state file a destination uses unless the account names one.
std::string DefaultStateFile(const FetchOptions& fetch, const ConnectOptions& connect);

}  // namespace quorpop
