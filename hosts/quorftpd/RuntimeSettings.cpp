/*
 * Checks options that can be wrong, applies those a running server accepts and names those it
 * cannot take. LoadAccounts and ParsePassiveOptions validate without touching a server, so a
 * caller can run both first and stop on false. ApplyRuntimeSettings then takes the parsed port
 * range and cannot fail.
 */
#include "hosts/quorftpd/RuntimeSettings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace quorftpd {

using namespace quor;

namespace {

// "FIRST-LAST" of --pasv-ports: both from 1 to 65535, FIRST <= LAST.
bool ParsePortRange(const std::string& text, int32_t* first, int32_t* last) {
  int a = 0, b = 0;
  char tail = 0;
  // The %c catches anything after the second number: "50000-50100" converts 2 items,
  // "50000-50100x" 3 and "50000" 1, so just the first passes.
  if (std::sscanf(text.c_str(), "%d-%d%c", &a, &b, &tail) != 2) return false;
  // With a <= b, testing the low end of a and the high end of b bounds both.
  if (a < 1 || b > 65535 || a > b) return false;
  *first = a;
  *last = b;
  return true;
}

// Seconds as the server's milliseconds, at least 1 ms.
uint32_t Milliseconds(double seconds) {
  // 0.5 becomes 500 and 0 becomes 1. The upper bound is the largest uint32_t, since converting a
  // larger double would be undefined.
  return static_cast<uint32_t>(std::clamp(seconds * 1000.0, 1.0, 4294967295.0));
}

}  // namespace

bool LoadAccounts(const Options& o, std::shared_ptr<Accounts>* accounts, std::string* error) {
  // Filled apart and handed over at the end, so on failure the caller's pointer is unchanged.
  auto loaded = std::make_shared<Accounts>();
  for (const std::string& u : o.users) {
    if (!loaded->AddPlain(u)) {
      *error = "--user wants NAME:PASSWORD";
      return false;
    }
  }
  if (!o.usersFile.empty() && !loaded->LoadFile(o.usersFile, error)) return false;
  *accounts = std::move(loaded);
  return true;
}

// Without --pasv-ports both ports come back as 0.
bool ParsePassiveOptions(const Options& o, int32_t* first, int32_t* last, std::string* error) {
  *first = *last = 0;
  if (!o.pasvPorts.empty() && !ParsePortRange(o.pasvPorts, first, last)) {
    *error = "--pasv-ports wants FIRST-LAST, ports from 1 to 65535";
    return false;
  }
  // inet_pton takes numeric addresses alone, so a host name is refused here instead of being
  // looked up.
  if (in_addr parsed{}; !o.pasvAddress.empty() && inet_pton(AF_INET, o.pasvAddress.c_str(), &parsed) != 1) {
    *error = "--pasv-address wants a dotted IPv4 address";
    return false;
  }
  return true;
}

// Sets each value whether or not it changed, so an option taken out of the configuration returns
// to its default on reload. Reload runs this on each server's own thread.
void ApplyRuntimeSettings(SecureFtpServer& server, const Options& o, int32_t pasvFirst, int32_t pasvLast) {
  server.SetWelcomeMessage(o.welcome);
  server.SetQuitMessage(o.quitMessage);
  server.SetStatus(o.status);
  server.SetSystemName(o.systemName);
  server.SetMaxIdleTime(o.maxIdle);
  server.SetRestartAllowed(!o.noRestart);
  server.SetRequestAccountInfo(o.requestAccountInfo);
  server.SetIdleTimerPeriod(o.idleTickMs);
  server.SetLoginFailurePolicy(o.loginFailureDelayMs, o.maxLoginFailures, o.maxAddressFailures);
  server.SetPlainLoginAllowed(o.allowPlainLogin);
  server.SetDataTimeout(Milliseconds(o.dataTimeoutSeconds));
  server.SetStallTimeout(Milliseconds(o.stallTimeoutSeconds));
  server.SetHandshakeTimeout(static_cast<int32_t>(o.handshakeTimeout * 1000));
  server.SetMaxClients(o.maxClients);
  server.SetMaxClientsPerAddress(o.maxPerAddress);
  server.SetPassivePorts(pasvFirst, pasvLast);
  server.SetPassiveAddress(o.pasvAddress);
  // Anyone on the user's address (a shared NAT address, another user of the same host)
  // could otherwise take a protected transfer by reaching the passive port first.
  server.SetTlsSessionReuse(o.tlsSessionReuse == "required");
}

// Must see the newly read options before Reload copies the running values over them; afterwards
// nothing would differ.
std::vector<std::string> RestartOnlyChanges(const Options& a, const Options& b, const TlsOptions& ta,
                                            const TlsOptions& tb) {
  std::vector<std::string> changed;
  const auto note = [&](bool differs, const char* name) {
    if (differs) changed.push_back(name);
  };
  note(a.root != b.root, "--root");
  note(a.port != b.port, "--port");
  note(a.address != b.address, "--address");
  note(a.logDir != b.logDir, "--log-dir");
  // Three options share one name here, so a change to the key alone is reported as "--hash-login".
  note(a.hashLogin != b.hashLogin || a.secretKey != b.secretKey || a.secretKeyFile != b.secretKeyFile,
       "--hash-login");
  note(a.runAs != b.runAs, "--run-as");
  note(a.strict != b.strict, "--strict");
  note(a.anonymousRoot != b.anonymousRoot || a.anonymousUpload != b.anonymousUpload, "--anonymous");
  note(a.transferLog != b.transferLog, "--xferlog");
  note(a.proxyProtocol != b.proxyProtocol || a.trustedProxies != b.trustedProxies, "--proxy-protocol");
  note(a.workers != b.workers, "--workers");
  note(ta.auth != tb.auth, "--auth");
  note(ta.clientCert != tb.clientCert, "--client-cert");
  return changed;
}

}  // namespace quorftpd
