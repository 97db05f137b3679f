// Running accounts: one fetch (from the command line or a configuration section), several
// in turn, and the fingerprint of a server's certificate. Each returns the exit status,
// having printed any failure.
#pragma once

#include <vector>

#include "hosts/quorpop/AccountSettings.h"

namespace quorpop {

// Under the account's lock: reads the secret, logs in, fetches into the destination.
int RunFetch(const AccountSettings& account);
// One after another; one that fails does not stop the others. The status of the first
// that failed, after a line naming every account that failed.
int RunAccounts(const std::vector<AccountSettings>& accounts);
// Prints the SHA-256 fingerprint of the certificate the server presents; logs in to nothing.
int ShowFingerprint(ConnectOptions connect);

}  // namespace quorpop
