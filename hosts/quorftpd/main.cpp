// quorftpd: a standalone FTP/FTPS server on the public API of SecureFtpServer.
//
// It checks logins against the users of a users file of password hashes (Accounts), slows
// down and cuts off password guessing, answers the verbs that stock clients send and the
// engine leaves to the host (HostSink), attaches the extension module (listings of
// directories, MLSD, MDTM, EPSV and EPRT, ...; FtpExtensions.h) unless --strict asks for the
// documented behaviour alone, serves from one server per worker thread (Workers), and stops
// cleanly on SIGINT or SIGTERM. This thread only hears the signals. "quorftpd passwd FILE
// NAME" adds a user to a users file. Every option can also come from --config FILE (the
// long option names as keys); the command line wins over the file. --run-as gives up root
// once bound.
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
#include "hosts/quorftpd/Workers.h"
#include "platform/ErrorInfo.h"
#include "platform/MessageLoop.h"

namespace {

using namespace quor;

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
  // A file-size limit (RLIMIT_FSIZE) an operator sets must fail the upload that reaches
  // it ("452"), not end the whole server by its default signal.
  signal(SIGXFSZ, SIG_IGN);
  quorftpd::Site site{o, tls, pasvFirst, pasvLast, nullptr, nullptr, nullptr};
  quorftpd::AnonymousOptions anonymous{o.anonymousRoot, quorftpd::LexicalPath("\\", o.anonymousUpload)};
  site.access = std::make_shared<quorftpd::SiteAccess>(accounts, anonymous);
  site.ledger = std::make_shared<quorftpd::QuotaLedger>();
  CountQuotas(*site.ledger, *site.access->Users(), o.root);
  if (!o.transferLog.empty()) {
    site.transferLog = std::make_shared<quorftpd::TransferLog>();
    if (std::string error; !site.transferLog->Open(o.transferLog, &error)) {
      std::cerr << "quorftpd: " << error << "\n";
      return 2;
    }
  }

  // Before the workers start, so that they inherit the blocked signals and only the
  // signal descriptor of this thread hears them.
  SignalsSeen signals;
  int signalFd = WatchSignals(&signals);
  quorftpd::Workers workers(o.workers);
  if (std::string error; !workers.Build(site, &error)) {
    std::cerr << "quorftpd: " << error << "\n";
    return 2;
  }
  workers.ShareTlsContexts();
  if (std::string error; !workers.Start(o.root, o.port, o.address, &error)) {
    std::cerr << "quorftpd: " << error << "\n";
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
  const std::string local = workers.LocalAddress();
  const bool ipv6 = local.find(':') != std::string::npos;
  std::cout << "quorftpd listening on " << (ipv6 ? "[" + local + "]" : local) << ":"
            << workers.LocalPort() << " root " << o.root << " workers " << workers.Count() << std::endl;

  quorftpd::NotifyReady("serving on port " + std::to_string(workers.LocalPort()));
  const auto changeServers = [&](const std::function<void(SecureFtpServer&)>& change) {
    workers.ForEachServer(change);
    workers.ShareTlsContexts();
  };
  quorftpd::Serving serving{changeServers,
                            *site.access, parsed, parsedTls,
                            [&] { CountQuotas(*site.ledger, *site.access->Users(), o.root); }};
  Serve(argc, argv, serving, signals);
  quorftpd::NotifyStopping("stopping; transfers have " + std::to_string(o.shutdownGrace) + " s");
  workers.StopGracefully(o.shutdownGrace);
  close(signalFd);
  std::cout << "quorftpd stopped" << std::endl;
  return 0;
}
