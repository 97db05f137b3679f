/*
 * Carries each account through one fetch: lock, secret, login, then delivery to a directory, a
 * Maildir, an mbox or a program. Each step returns its failure as the exit status, and later steps
 * are not tried. RunAccounts repeats this for a list of accounts and goes on past failures, while
 * ShowFingerprint logs in just far enough to learn the server's certificate.
 */
#include "hosts/quorpop/AccountRun.h"

#include <cstdio>
#include <memory>

#include "hosts/quorpop/AccountKey.h"
#include "hosts/quorpop/AccountLock.h"
#include "hosts/quorpop/CommandWords.h"
#include "hosts/quorpop/MaildirDelivery.h"
#include "hosts/quorpop/MboxDelivery.h"
#include "hosts/quorpop/ProgramDelivery.h"
#include "hosts/quorpop/Report.h"

namespace quorpop {
namespace {

// Maildir wins over mbox, and the program is what remains when neither is set. Its command must be
// one SplitCommand accepts, as the result is dereferenced here.
std::unique_ptr<Delivery> DeliveryFor(const AccountSettings& account) {
  const FetchOptions& fetch = account.fetch;
  const std::string state =
      fetch.stateFile.empty() ? DefaultStateFile(fetch, account.connect) : fetch.stateFile;
  if (!fetch.maildir.empty()) return std::make_unique<MaildirDelivery>(fetch.maildir, state);
  if (!fetch.mbox.empty()) return std::make_unique<MboxDelivery>(fetch.mbox, state);
  return std::make_unique<ProgramDelivery>(*SplitCommand(fetch.mda), account.connect.user,
                                           fetch.mdaTimeoutSeconds, state);
}

// Port 0 means the protocol's default: 995 with TLS from the start, else 110, which includes
// STARTTLS. The lock's name thus carries a real port.
int32_t PortOf(const ConnectOptions& connect) {
  if (connect.port != 0) return connect.port;
  return connect.tls ? 995 : 110;
}

}  // namespace

int RunFetch(const AccountSettings& account) {
  ConnectOptions connect = account.connect;
  // Declared before the session and the delivery, so it is destroyed after them and covers the
  // whole run.
  AccountLock lock;
  bool busy = false;
  std::string error;
  // Locked before the secret is read or the server contacted, so a second run ends without a
  // login.
  if (!lock.Acquire(Account{connect.host, PortOf(connect), connect.user}.Text(), &busy, &error)) {
    return Fail({busy ? kExitBusy : kExitLocal, error});
  }
  if (Failure f = ReadSecret(account.secret, &connect.password)) return Fail(f);
  auto session = std::make_unique<PopSession>(connect);
  if (Failure f = session->Login()) return Fail(f);
  if (!account.fetch.directory.empty()) return FetchToDirectory(*session, account.fetch);
  const std::unique_ptr<Delivery> delivery = DeliveryFor(account);
  return FetchNew(*session, account.fetch, *delivery);
}

int RunAccounts(const std::vector<AccountSettings>& accounts) {
  int first = kExitOk;
  std::string failed;
  for (const AccountSettings& account : accounts) {
    SetReportContext(AccountPrefix(account));
    const int status = RunFetch(account);
    if (status == kExitOk) continue;
    // The first failure decides the status: if the second account is busy and the third fails to
    // log in, the result is kExitBusy, and both names are listed.
    if (first == kExitOk) first = status;
    failed += (failed.empty() ? "" : ", ") + account.name;
  }
  SetReportContext({});
  if (first != kExitOk && accounts.size() > 1) Notice("accounts that failed: " + failed);
  return first;
}

int ShowFingerprint(ConnectOptions connect) {
  if (!connect.tls && !connect.startTls) return Fail({kExitUsage, "--plain has no certificate to show"});
  connect.showFingerprint = true;
  PopSession session(connect);
  // Refused on purpose once the certificate is in hand; any other failure is the answer.
  const Failure failure = session.Login();
  // The fingerprint decides, not Login's result, which is a failure even when the certificate was
  // obtained.
  if (session.Fingerprint().empty()) {
    return Fail(failure ? failure : Failure{kExitTls, "no certificate from " + connect.host});
  }
  std::printf("%s\n", session.Fingerprint().c_str());
  return kExitOk;
}

}  // namespace quorpop
