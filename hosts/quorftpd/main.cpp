// quorftpd: a standalone FTP/FTPS server on the public API of SecureFtpServer.
//
// It checks logins against the users of a users file of password hashes (Accounts), slows
// down and cuts off password guessing, answers in its Command handler the verbs that stock
// clients send and the engine leaves to the host (FEAT, OPTS; PBSZ and PROT through
// TlsSetup), attaches the extension module (listings of directories, MLSD, MDTM, EPSV and
// EPRT, ...; FtpExtensions.h) unless --strict asks for the documented behaviour alone, and
// stops cleanly on SIGINT or SIGTERM. "quorftpd passwd FILE NAME" adds a user to a users
// file. Every option can also come from --config FILE (the long option names as keys); the
// command line wins over the file. --run-as gives up root once bound.
#include <arpa/inet.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "ftpserver/control/SecureFtpServer.h"
#include "ftpserver/extensions/FtpExtensions.h"
#include "hosts/quorftpd/Accounts.h"
#include "hosts/quorftpd/CommandLine.h"
#include "hosts/quorftpd/GracefulStop.h"
#include "hosts/quorftpd/Privileges.h"
#include "hosts/quorftpd/QuotaLedger.h"
#include "hosts/quorftpd/Reload.h"
#include "hosts/quorftpd/RuntimeSettings.h"
#include "hosts/quorftpd/ServiceNotify.h"
#include "hosts/quorftpd/SiteAccess.h"
#include "hosts/quorftpd/TransferLog.h"
#include "hosts/quorftpd/TlsSetup.h"
#include "platform/ErrorInfo.h"
#include "platform/MessageLoop.h"

namespace {

using namespace quor;

class Host : public SecureFtpServerEventSink {
 public:
  Host(std::shared_ptr<quorftpd::SiteAccess> access, bool hashLogin, const quorftpd::TlsOptions& tls,
       int32_t authentication, bool extensions)
      : access_(std::move(access)),
        hashLogin_(hashLogin),
        tls_(tls),
        authentication_(authentication),
        extensions_(extensions) {}

  void OnRequest(SecureFtpServerEvent event, FtpRequest& request, FtpResponse& response) override {
    // A transfer's second event (EndEvent, for --xferlog) comes when it is over: nothing to
    // decide then.
    if (request.Completed()) return;
    switch (event) {
      case evLogin:
        CheckLogin(request, response);
        break;
      case evRetrieve:
      case evAppend:
      case evList:
      case evNameList:
        quorftpd::RefuseUnprotectedTransfer(authentication_, request, response);
        break;
      default:
        break;
    }
  }

  void OnStore(FtpRequest& request, FtpResponse& response, bool) override {
    if (request.Completed()) return;
    quorftpd::RefuseUnprotectedTransfer(authentication_, request, response);
  }

  void OnSessionEnd(FtpSession& session) override { access_->SessionEnded(session); }

  void OnCommand(const std::string& cmd, FtpRequest& request, FtpResponse& response) override {
    std::string verb;
    for (char c : cmd) verb += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string argument = request.Parameters().Count() > 1 ? request.Parameters().Item(2) : "";
    for (char& c : argument) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // The module's refusal of PROT before AUTH (RFC 4217) stands.
    if (extensions_ && verb == "PROT" && response.Status() == 503) return;
    if (quorftpd::AnswerProtectionCommand(verb, argument, authentication_, response)) {
      quorftpd::NoteProtection(verb, argument, request, response);
      return;
    }
    if (extensions_) {
      // The module answered FEAT, OPTS and the rest before us; a transfer it started
      // (MLSD) obeys the same protection rule as every other.
      if (response.Data() && response.Status() < 400) {
        quorftpd::RefuseUnprotectedTransfer(authentication_, request, response);
        if (response.Status() >= 400) response.SetData(nullptr);
      }
      if (verb != "EPSV" && verb != "EPRT") return;
    }
    if (verb == "FEAT") {
      Reply(response, 211,
            "Features:\r\n" + quorftpd::ProtectionFeatures(authentication_) +
                " SIZE\r\n REST STREAM\r\n UTF8\r\nEnd");
    } else if (verb == "OPTS" && argument == "UTF8") {
      Reply(response, 200, "UTF8 mode always on.");
    } else if (verb == "EPSV" || verb == "EPRT") {
      // Reached only while the engine leaves them to the host (ExtendedDataVerbs off):
      // clients fall back to PASV and PORT when the extended forms are refused.
      Reply(response, 502, verb + " command not implemented.");
    }
  }

 private:
  void CheckLogin(FtpRequest& request, FtpResponse& response) {
    Ref<FtpSession> session = request.Session();
    Ref<FtpUser> user = session ? session->User() : nullptr;
    if (!user) return;
    if (quorftpd::RefuseLoginWithoutCertificate(tls_, request, response)) return;
    std::string password = user->Password();
    // The hash login always yields 256 bytes: the password padded with zero bytes.
    if (hashLogin_) password = password.substr(0, password.find('\0'));
    // Anonymous users send an e-mail address or anything else as the password.
    if (!access_->IsAnonymousName(user->Name()) && !access_->Users().Check(user->Name(), password)) {
      response.SetStatus(530);
      response.SetStatusText("Login incorrect.");
      // The address comes before anything the client chose, so a user name written to
      // look like this line cannot frame another address (fail2ban reads the first).
      std::cerr << "quorftpd: login refused from " << session->RemoteAddress() << " for user "
                << quorftpd::PrintableName(user->Name()) << std::endl;
      return;
    }
    (void)access_->Admit(*session, *user, response);
  }

  static void Reply(FtpResponse& response, int32_t status, const std::string& text) {
    response.SetStatus(status);
    response.SetStatusText(text);
  }

  void OnAuthenticate(SecureTcp*, Certificate* remote, bool, bool, bool, int16_t& valid) override {
    quorftpd::NoteClientCertificate(remote, valid);
  }

  std::shared_ptr<quorftpd::SiteAccess> access_;
  bool hashLogin_;
  quorftpd::TlsOptions tls_;
  int32_t authentication_;
  bool extensions_;
};

void WarnAboutArgument(const char* option, const char* instead) {
  std::cerr << "quorftpd: warning: " << option
            << " puts a secret in the process list, readable by every local user; use "
            << instead << "\n";
}

// The first line of a file that holds a secret.
bool ReadSecretFile(const std::string& path, std::string* secret) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, *secret);
  while (!secret->empty() && (secret->back() == '\r' || secret->back() == ' ')) secret->pop_back();
  return true;
}

// Made at start, so an operator hears of a log directory that cannot be written now,
// not from a log that stays empty. The engine creates only the last level itself.
bool CheckLogDirectory(const std::string& directory, std::string* error) {
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0 && mkdir(directory.c_str(), 0755) != 0) {
    *error = "cannot create the log directory " + directory + ": " + std::strerror(errno);
    return false;
  }
  std::string probe = directory + "/.quorftpd-probe-XXXXXX";
  int fd = mkstemp(probe.data());
  if (fd < 0) {
    *error = "cannot write in the log directory " + directory + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

int RunPasswd(const std::string& file, const std::string& name, const std::vector<std::string>& settings) {
  std::string error;
  if (!settings.empty()) {
    for (const std::string& assignment : settings) {
      if (!quorftpd::StoreSetting(file, name, assignment, &error)) {
        std::cerr << "quorftpd passwd: " << error << "\n";
        return 1;
      }
    }
    std::cerr << "quorftpd passwd: set " << settings.size() << " setting(s) of " << name << " in " << file << "\n";
    return 0;
  }
  std::string password = quorftpd::ReadNewPassword(&error);
  if (password.empty() || !quorftpd::StorePassword(file, name, password, &error)) {
    std::cerr << "quorftpd passwd: " << error << "\n";
    return 1;
  }
  std::cerr << "quorftpd passwd: stored " << name << " in " << file << "\n";
  return 0;
}

// The storage of the accounts with quotas, counted from their trees; said with its cost.
void CountQuotas(quorftpd::QuotaLedger& ledger, const quorftpd::Accounts& accounts, const std::string& root) {
  const auto started = std::chrono::steady_clock::now();
  const int64_t files = ledger.Recount(accounts, root);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (files > 0) {
    std::cerr << "quorftpd: counted " << files << " files under the roots of accounts with quotas in "
              << ms.count() << " ms" << std::endl;
  }
}

struct SignalsSeen {
  bool stop = false;    // SIGINT, SIGTERM
  bool reload = false;  // SIGHUP
};

int WatchSignals(SignalsSeen* seen) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  MessageLoop::Current().AddWatch(fd, kInterestRead, [fd, seen](uint32_t) {
    signalfd_siginfo info;
    while (read(fd, &info, sizeof info) == sizeof info) {
      if (info.ssi_signo == SIGHUP) {
        seen->reload = true;
      } else {
        seen->stop = true;
      }
    }
  });
  return fd;
}

// Serves until SIGINT or SIGTERM, rereading the files on each SIGHUP.
void Serve(int argc, char** argv, quorftpd::Serving& serving, SignalsSeen& signals) {
  MessageLoop& loop = MessageLoop::Current();
  for (;;) {
    loop.RunUntil([&] { return signals.stop || signals.reload; }, -1);
    if (signals.stop) return;
    signals.reload = false;
    quorftpd::NotifyReloading();
    std::string message;
    quorftpd::Reload(argc, argv, serving, &message);
    std::cerr << "quorftpd: " << message << std::endl;
    quorftpd::NotifyReady(message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  quorftpd::Options o;
  CLI::App app{"quorftpd: an FTP server on SecureFtpServer"};
  quorftpd::TlsOptions tls;
  quorftpd::PasswdArguments passwdArguments;
  CLI::App* passwd = quorftpd::DefineCommandLine(app, o, tls, passwdArguments);
  if (std::optional<int> exitCode = quorftpd::ParseCommandLine(app, argc, argv, std::cout, std::cerr)) return *exitCode;
  if (passwd->parsed()) return RunPasswd(passwdArguments.file, passwdArguments.name, passwdArguments.settings);
  if (!o.strict) quorftpd::FillDefaultTexts(app, o);
  // As read, for a reload to compare with what it reads then.
  const quorftpd::Options parsed = o;
  const quorftpd::TlsOptions parsedTls = tls;

  if (const std::string problem = quorftpd::UnworkableSetting(o); !problem.empty()) {
    std::cerr << "quorftpd: " << problem << "\n";
    return 2;
  }
  // From here on the flag in --auth and --hash-login are one setting.
  const bool hashLoginByAuth = !o.hashLogin && quorftpd::AuthAsksHashLogin(tls);
  if (hashLoginByAuth) o.hashLogin = true;

  std::shared_ptr<quorftpd::Accounts> accounts;
  if (quorftpd::OnCommandLine(argc, argv, "--user")) WarnAboutArgument("--user", "--users FILE (quorftpd passwd FILE NAME)");
  if (std::string error; !quorftpd::LoadAccounts(o, &accounts, &error)) {
    std::cerr << "quorftpd: " << error << "\n";
    return 2;
  }
  if (quorftpd::OnCommandLine(argc, argv, "--secret-key")) WarnAboutArgument("--secret-key", "--secret-key-file or QUOR_FTP_SECRET_KEY");
  if (!o.secretKeyFile.empty() && !ReadSecretFile(o.secretKeyFile, &o.secretKey)) {
    std::cerr << "quorftpd: cannot read " << o.secretKeyFile << "\n";
    return 2;
  }
  const char* keyFromEnvironment = std::getenv(kDefaultSecretKeyVariable);
  if (o.hashLogin && o.secretKey.empty() && !(keyFromEnvironment && *keyFromEnvironment)) {
    // Without a key shared with the clients, no client could ever log in.
    std::cerr << "quorftpd: "
              << (hashLoginByAuth ? "--auth " + tls.auth + " asks for the hash login, which"
                                  : std::string("--hash-login"))
              << " needs the shared key: set " << kDefaultSecretKeyVariable
              << " or give --secret-key-file FILE\n";
    return 2;
  }
  int32_t pasvFirst = 0, pasvLast = 0;
  if (std::string error; !quorftpd::ParsePassiveOptions(o, &pasvFirst, &pasvLast, &error)) {
    std::cerr << "quorftpd: " << error << "\n";
    return 2;
  }
  quorftpd::RunAsUser runAs;
  if (std::string error; !o.runAs.empty() && !quorftpd::FindRunAsUser(o.runAs, &runAs, &error)) {
    std::cerr << "quorftpd: " << error << "\n";
    return 2;
  }
  // With --run-as the log is written as that user, so that is who must be able to write it.
  if (std::string error; o.runAs.empty() && !o.logDir.empty() && !CheckLogDirectory(o.logDir, &error)) {
    std::cerr << "quorftpd: " << error << "\n";
    return 2;
  }

  RegisterSecureFtpServerClasses();
  Ref<SecureFtpServer> server = MakeRef<SecureFtpServer>();
  if (std::string error; !quorftpd::ApplyTls(tls, o.hashLogin, *server, &error)) {
    std::cerr << "quorftpd: " << error << "\n";
    return 2;
  }
  if (!o.secretKey.empty()) server->SetSecretKey(o.secretKey);
  quorftpd::ApplyRuntimeSettings(*server, o, pasvFirst, pasvLast);
  if (o.proxyProtocol && !server->SetProxyProtocol(true, o.trustedProxies)) {
    std::cerr << "quorftpd: --trusted-proxy wants ADDRESS or ADDRESS/PREFIX\n";
    return 2;
  }
  // A file-size limit (RLIMIT_FSIZE) an operator sets must fail the upload that reaches
  // it ("452"), not end the whole server by its default signal.
  signal(SIGXFSZ, SIG_IGN);
  if (!o.logDir.empty()) server->SetLogDirectory(o.logDir);
  quorftpd::AnonymousOptions anonymous{o.anonymousRoot, quorftpd::LexicalPath("\\", o.anonymousUpload)};
  auto siteAccess = std::make_shared<quorftpd::SiteAccess>(accounts, anonymous);
  // The rights come first, so that what they refuse the module never does (MFMT, MLSD);
  // then the module, so that the host's own rules have the last word on its answers.
  server->Advise(quorftpd::MakeRightsSink(siteAccess), nullptr);
  if (!o.strict) AttachFtpExtensions(*server);
  auto tracker = std::make_shared<quorftpd::TransferTracker>();
  server->Advise(quorftpd::MakeTransferTrackerSink(tracker), nullptr);
  server->Advise(
      MakeRef<Host>(siteAccess, o.hashLogin, tls, server->Authentication(), !o.strict),
      nullptr);
  // The quotas and the transfer log see each transfer's end as its event once more; they
  // come last, to act on what the sinks before decided.
  server->SetEndEvent(true);
  auto ledger = std::make_shared<quorftpd::QuotaLedger>();
  CountQuotas(*ledger, siteAccess->Users(), o.root);
  server->Advise(quorftpd::MakeQuotaSink(ledger, siteAccess, o.root), nullptr);
  if (!o.transferLog.empty()) {
    auto transferLog = std::make_shared<quorftpd::TransferLog>();
    if (std::string error; !transferLog->Open(o.transferLog, &error)) {
      std::cerr << "quorftpd: " << error << "\n";
      return 2;
    }
    server->Advise(quorftpd::MakeTransferLogSink(transferLog, o.root), nullptr);
  }

  SignalsSeen signals;
  int signalFd = WatchSignals(&signals);
  HResult started = server->Start(o.root, o.port, o.address);
  if (Failed(started)) {
    auto info = TakeErrorInfo();
    std::cerr << "quorftpd: cannot start: "
              << (info ? info->description : "listen failed (status " + std::to_string(started) + ")")
              << "\n";
    return 1;
  }
  if (!o.runAs.empty()) {
    std::string error;
    if (!quorftpd::DropPrivileges(runAs, &error) ||
        (!o.logDir.empty() && !CheckLogDirectory(o.logDir, &error))) {
      std::cerr << "quorftpd: " << error << "\n";
      return 2;
    }
    if (access(o.root.c_str(), R_OK | X_OK) != 0) {
      std::cerr << "quorftpd: " << o.runAs << " cannot read the root directory " << o.root << ": "
                << std::strerror(errno) << "\n";
      return 2;
    }
  }
  const std::string local = server->LocalAddress();
  const bool ipv6 = local.find(':') != std::string::npos;
  std::cout << "quorftpd listening on " << (ipv6 ? "[" + local + "]" : local) << ":"
            << server->LocalPort() << " root " << o.root << std::endl;

  quorftpd::NotifyReady("serving on port " + std::to_string(server->LocalPort()));
  quorftpd::Serving serving{*server, *siteAccess, parsed, parsedTls,
                            [&] { CountQuotas(*ledger, siteAccess->Users(), o.root); }};
  Serve(argc, argv, serving, signals);
  quorftpd::NotifyStopping("stopping; transfers have " + std::to_string(o.shutdownGrace) + " s");
  quorftpd::StopGracefully(*server, *tracker, o.shutdownGrace);
  server->Stop();
  MessageLoop::Current().RunUntil([&] { return server->Count() == 0; }, 2000);
  close(signalFd);
  std::cout << "quorftpd stopped" << std::endl;
  return 0;
}
