#include "hosts/quorftpd/Reload.h"

#include <sstream>

#include "hosts/quorftpd/RuntimeSettings.h"
#include "hosts/quorftpd/TlsSetup.h"

namespace quorftpd {

using namespace quor;

namespace {

// The options as a fresh start would read them; false with the parser's words.
bool ReadOptions(int argc, char** argv, Options* o, TlsOptions* tls, std::string* message) {
  CLI::App app{"quorftpd"};
  PasswdArguments passwd;
  DefineCommandLine(app, *o, *tls, passwd);
  std::ostringstream out, err;
  if (ParseCommandLine(app, argc, argv, out, err)) {
    *message = err.str();
    while (!message->empty() && message->back() == '\n') message->pop_back();
    return false;
  }
  if (!o->strict) FillDefaultTexts(app, *o);
  if (std::string problem = UnworkableSetting(*o); !problem.empty()) {
    *message = problem;
    return false;
  }
  return true;
}

}  // namespace

bool Reload(int argc, char** argv, Serving& serving, std::string* message) {
  Options o;
  TlsOptions tls;
  std::shared_ptr<Accounts> accounts;
  Ref<Certificate> certificate;
  int32_t pasvFirst = 0, pasvLast = 0;
  std::string why;
  if (!ReadOptions(argc, argv, &o, &tls, &why) || !LoadAccounts(o, &accounts, &why) ||
      !ParsePassiveOptions(o, &pasvFirst, &pasvLast, &why) || !LoadServerCertificate(tls, &certificate, &why)) {
    *message = "reload refused, the running settings stay: " + why;
    return false;
  }
  const std::vector<std::string> restartOnly = RestartOnlyChanges(serving.options, o, serving.tls, tls);
  // Those keep their running values, so what is in force stays one consistent set.
  o.hashLogin = serving.options.hashLogin;
  o.secretKey = serving.options.secretKey;
  o.secretKeyFile = serving.options.secretKeyFile;
  o.root = serving.options.root;
  o.port = serving.options.port;
  o.address = serving.options.address;
  o.logDir = serving.options.logDir;
  o.runAs = serving.options.runAs;
  o.strict = serving.options.strict;
  o.anonymousRoot = serving.options.anonymousRoot;
  o.anonymousUpload = serving.options.anonymousUpload;
  o.transferLog = serving.options.transferLog;
  o.proxyProtocol = serving.options.proxyProtocol;
  o.trustedProxies = serving.options.trustedProxies;
  o.workers = serving.options.workers;
  tls.auth = serving.tls.auth;
  tls.clientCert = serving.tls.clientCert;

  serving.forEachServer([&](SecureFtpServer& server) {
    ApplyRuntimeSettings(server, o, pasvFirst, pasvLast);
    // An object lives on one thread, so each worker loads a certificate of its own. The
    // files were just read whole; should one have changed since, that worker keeps the
    // certificate it has.
    Ref<Certificate> own;
    std::string ignored;
    if (certificate && LoadServerCertificate(tls, &own, &ignored) && own) server.SetCertificate(own);
  });
  serving.access.ReplaceAccounts(std::move(accounts));
  if (serving.accountsChanged) serving.accountsChanged();
  serving.options = std::move(o);
  serving.tls = std::move(tls);
  *message = "reloaded: " + std::to_string(serving.access.Users()->Size()) + " accounts" +
             (certificate ? ", the certificate" : "") + " and the settings";
  if (!restartOnly.empty()) {
    std::string names;
    for (const std::string& name : restartOnly) names += (names.empty() ? "" : ", ") + name;
    *message += "; " + names + " change only with a restart";
  }
  return true;
}

}  // namespace quorftpd
