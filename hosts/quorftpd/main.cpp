// quorftpd: a standalone FTP/FTPS server on the public API of SecureFtpServer.
//
// It checks logins against the users given on the command line or in a file, answers in
// its Command handler the verbs that stock clients send and the engine leaves to the host
// (FEAT, OPTS, EPSV; PBSZ and PROT through TlsSetup), and stops cleanly on SIGINT or
// SIGTERM.
#include <openssl/crypto.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "ftpserver/control/SecureFtpServer.h"
#include "hosts/quorftpd/TlsSetup.h"
#include "platform/ErrorInfo.h"
#include "platform/MessageLoop.h"

namespace {

using namespace quor;

struct Options {
  std::string root = ".";
  int port = 2121;
  std::string address = "127.0.0.1";
  std::vector<std::string> users;
  std::string usersFile;
  std::string logDir;
  std::string welcome;
  std::string quitMessage;
  std::string status;
  std::string systemName = "UNIX Type: L8";
  int maxIdle = 20;
  bool requestAccountInfo = false;
  bool hashLogin = false;
  bool noRestart = false;
  std::string secretKey;
  uint32_t idleTickMs = 60000;
  double handshakeTimeout = 30;
  int maxClients = 2000;
  int maxPerAddress = 50;
};

// Compares without leaking through timing how much of the password was right.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    CRYPTO_memcmp(a.data(), a.data(), a.size());  // spend comparable time anyway
    return false;
  }
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

class Host : public SecureFtpServerEventSink {
 public:
  Host(std::map<std::string, std::string> users, bool hashLogin, const quorftpd::TlsOptions& tls,
       int32_t authentication)
      : users_(std::move(users)),
        hashLogin_(hashLogin),
        tls_(tls),
        authentication_(authentication) {}

  void OnRequest(SecureFtpServerEvent event, FtpRequest& request, FtpResponse& response) override {
    if (event == evLogin) CheckLogin(request, response);
  }

  void OnCommand(const std::string& cmd, FtpRequest& request, FtpResponse& response) override {
    std::string verb;
    for (char c : cmd) verb += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string argument = request.Parameters().Count() > 1 ? request.Parameters().Item(2) : "";
    for (char& c : argument) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (quorftpd::AnswerProtectionCommand(verb, argument, authentication_, response)) return;
    if (verb == "FEAT") {
      Reply(response, 211,
            "Features:\r\n" + quorftpd::ProtectionFeatures(authentication_) +
                " SIZE\r\n REST STREAM\r\n UTF8\r\nEnd");
    } else if (verb == "OPTS" && argument == "UTF8") {
      Reply(response, 200, "UTF8 mode always on.");
    } else if (verb == "EPSV" || verb == "EPRT") {
      // Clients fall back to PASV and PORT when the extended forms are refused.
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
    auto known = users_.find(user->Name());
    const bool ok = known != users_.end() && SameSecret(known->second, password);
    if (!ok) {
      response.SetStatus(530);
      response.SetStatusText("Login incorrect.");
    }
  }

  static void Reply(FtpResponse& response, int32_t status, const std::string& text) {
    response.SetStatus(status);
    response.SetStatusText(text);
  }

  void OnAuthenticate(SecureTcp*, Certificate* remote, bool, bool, bool, int16_t& valid) override {
    quorftpd::NoteClientCertificate(remote, valid);
  }

  std::map<std::string, std::string> users_;
  bool hashLogin_;
  quorftpd::TlsOptions tls_;
  int32_t authentication_;
};

bool AddUser(std::map<std::string, std::string>& users, const std::string& entry) {
  auto colon = entry.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  users[entry.substr(0, colon)] = entry.substr(colon + 1);
  return true;
}

int WatchStopSignals(bool* stopRequested) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  MessageLoop::Current().AddWatch(fd, kInterestRead, [fd, stopRequested](uint32_t) {
    signalfd_siginfo info;
    while (read(fd, &info, sizeof info) == sizeof info) *stopRequested = true;
  });
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"quorftpd: an FTP server on SecureFtpServer"};
  app.add_option("--root", o.root, "root directory served to clients")->check(CLI::ExistingDirectory);
  app.add_option("--port", o.port, "listening port (0: any free port)");
  app.add_option("--address", o.address, "listening address");
  app.add_option("--user", o.users, "a user as NAME:PASSWORD (repeatable)");
  app.add_option("--users", o.usersFile, "file of NAME:PASSWORD lines")->check(CLI::ExistingFile);
  app.add_option("--log-dir", o.logDir, "directory of the daily activity log");
  app.add_option("--welcome", o.welcome, "text of the 220 greeting");
  app.add_option("--quit-message", o.quitMessage, "text of the 221 reply to QUIT");
  app.add_option("--status", o.status, "text of the STAT reply");
  app.add_option("--system-name", o.systemName, "text of the SYST reply");
  app.add_option("--max-idle", o.maxIdle, "minutes before an idle session ends (0: never)");
  app.add_flag("--request-account-info", o.requestAccountInfo, "ask for ACCT after USER");
  app.add_flag("--hash-login", o.hashLogin, "use the hash login for passwords");
  app.add_flag("--no-restart", o.noRestart, "refuse REST (no resumed transfers)");
  app.add_option("--secret-key", o.secretKey, "key text of the hash login");
  app.add_option("--idle-tick-ms", o.idleTickMs, "period of the idle sweep (testing)");
  app.add_option("--handshake-timeout", o.handshakeTimeout,
                 "seconds a TLS negotiation may take before the connection ends (0: no limit)")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_option("--max-clients", o.maxClients, "open control connections allowed (0: no limit)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--max-per-address", o.maxPerAddress,
                 "open control connections allowed from one address (0: no limit)")
      ->check(CLI::NonNegativeNumber);
  quorftpd::TlsOptions tls;
  quorftpd::AddTlsOptions(app, tls);
  CLI11_PARSE(app, argc, argv);

  std::map<std::string, std::string> users;
  for (const std::string& u : o.users) {
    if (!AddUser(users, u)) {
      std::cerr << "quorftpd: --user wants NAME:PASSWORD, got \"" << u << "\"\n";
      return 2;
    }
  }
  if (!o.usersFile.empty()) {
    std::ifstream in(o.usersFile);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      if (!AddUser(users, line)) {
        std::cerr << "quorftpd: bad line in " << o.usersFile << ": \"" << line << "\"\n";
        return 2;
      }
    }
  }

  RegisterSecureFtpServerClasses();
  Ref<SecureFtpServer> server = MakeRef<SecureFtpServer>();
  if (std::string error; !quorftpd::ApplyTls(tls, o.hashLogin, *server, &error)) {
    std::cerr << "quorftpd: " << error << "\n";
    return 2;
  }
  if (!o.secretKey.empty()) server->SetSecretKey(o.secretKey);
  server->SetWelcomeMessage(o.welcome);
  server->SetQuitMessage(o.quitMessage);
  server->SetStatus(o.status);
  server->SetSystemName(o.systemName);
  server->SetMaxIdleTime(o.maxIdle);
  server->SetRestartAllowed(!o.noRestart);
  server->SetRequestAccountInfo(o.requestAccountInfo);
  server->SetIdleTimerPeriod(o.idleTickMs);
  server->SetHandshakeTimeout(static_cast<int32_t>(o.handshakeTimeout * 1000));
  server->SetMaxClients(o.maxClients);
  server->SetMaxClientsPerAddress(o.maxPerAddress);
  if (!o.logDir.empty()) server->SetLogDirectory(o.logDir);
  server->Advise(MakeRef<Host>(users, o.hashLogin, tls, server->Authentication()), nullptr);

  bool stopRequested = false;
  int signalFd = WatchStopSignals(&stopRequested);
  HResult started = server->Start(o.root, o.port, o.address);
  if (Failed(started)) {
    auto info = TakeErrorInfo();
    std::cerr << "quorftpd: cannot start: "
              << (info ? info->description : "listen failed (status " + std::to_string(started) + ")")
              << "\n";
    return 1;
  }
  std::cout << "quorftpd listening on " << server->LocalAddress() << ":" << server->LocalPort()
            << " root " << o.root << std::endl;

  MessageLoop& loop = MessageLoop::Current();
  loop.RunUntil([&] { return stopRequested; }, -1);
  server->Stop();
  loop.RunUntil([&] { return server->Count() == 0; }, 2000);
  close(signalFd);
  std::cout << "quorftpd stopped" << std::endl;
  return 0;
}
