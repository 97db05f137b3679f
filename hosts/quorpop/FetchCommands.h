// The two fetch commands: into a directory (N.eml files), and of new messages into a
// Delivery (a Maildir, an mbox or a delivery program).
//
// What they promise: no message is deleted on the server (DELE) unless this account has
// saved it whole (written and fsync'ed, under a name that replaced nothing) in this run,
// or in an earlier run as its Maildir state records; no local file is ever overwritten.
// A message larger than its announced size by more than BodyLimit allows is not saved and
// stays on the server. A run that stops while the session is still in step (a local
// error, a refused command) ends with QUIT, so the deletions of the messages saved before
// take effect; one that stops in the middle of a body (a body past its bound, a timeout)
// aborts the connection, and the server then keeps every message of the session (RFC 1939
// commits deletions only on QUIT): the Maildir state lets the next run delete those
// without fetching them again; a directory fetch has no state and fetches them again
// under new names. With --delete-after DAYS a fetch of new messages deletes only those its
// state shows saved at least DAYS ago, and keeps the others.
#pragma once

#include <cstdint>
#include <string>

#include "hosts/quorpop/Delivery.h"
#include "hosts/quorpop/PopSession.h"

namespace quorpop {

struct FetchOptions {
  std::string directory;
  std::string maildir;
  std::string mbox;
  std::string mda;  // the delivery program's command line
  int mdaTimeoutSeconds = 300;
  int deleteAfterDays = -1;  // -1: delete at once unless keep
  std::string set;
  bool deleteAfter = false;
  bool keep = false;
  std::string stateFile;
  bool quiet = false;
  int64_t maxSize = 0;  // 0: no limit; larger messages (by LIST size) are left on the server
};

// Both return the exit status, having printed any failure.
int FetchToDirectory(PopSession& session, const FetchOptions& options);
int FetchNew(PopSession& session, const FetchOptions& options, Delivery& delivery);

}  // namespace quorpop
