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
#include "hosts/quorftpd/Privileges.h"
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
  std::string secretKeyFile;
  uint32_t idleTickMs = 60000;
  uint32_t maxLoginFailures = 3;
  uint32_t loginFailureDelayMs = 1000;
  uint32_t maxAddressFailures = 10;
  bool allowPlainLogin = false;
  double dataTimeoutSeconds = 60;
  double stallTimeoutSeconds = 300;
  double handshakeTimeout = 30;
  int maxClients = 2000;
  int maxPerAddress = 50;
  std::string runAs;
  bool strict = false;
  std::string pasvPorts;
  std::string pasvAddress;
  std::string tlsSessionReuse = "required";
};

// Clients show these texts to people; a bare "220 " reads as a server that says nothing
// is wrong or right. --strict keeps the documented empty texts.
constexpr const char* kDefaultWelcome = "quorftpd ready.";
constexpr const char* kDefaultQuitMessage = "Goodbye.";
constexpr const char* kDefaultStatus = "quorftpd is serving.";

// A text given on the command line or in --config, even an empty one, stands.
void FillDefaultTexts(const CLI::App& app, Options& o) {
  if (!app.count("--welcome")) o.welcome = kDefaultWelcome;
  if (!app.count("--quit-message")) o.quitMessage = kDefaultQuitMessage;
  if (!app.count("--status")) o.status = kDefaultStatus;
}

// "FIRST-LAST" of --pasv-ports: both from 1 to 65535, FIRST <= LAST.
bool ParsePortRange(const std::string& text, int32_t* first, int32_t* last) {
  int a = 0, b = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d-%d%c", &a, &b, &tail) != 2) return false;
  if (a < 1 || b > 65535 || a > b) return false;
  *first = a;
  *last = b;
  return true;
}

// Seconds as the server's milliseconds, at least 1 ms.
uint32_t Milliseconds(double seconds) {
  return static_cast<uint32_t>(std::clamp(seconds * 1000.0, 1.0, 4294967295.0));
}

class Host : public SecureFtpServerEventSink {
 public:
  Host(quorftpd::Accounts accounts, bool hashLogin, const quorftpd::TlsOptions& tls,
       int32_t authentication, bool extensions)
      : accounts_(std::move(accounts)),
        hashLogin_(hashLogin),
        tls_(tls),
        authentication_(authentication),
        extensions_(extensions) {}

  void OnRequest(SecureFtpServerEvent event, FtpRequest& request, FtpResponse& response) override {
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
    quorftpd::RefuseUnprotectedTransfer(authentication_, request, response);
  }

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
    if (!accounts_.Check(user->Name(), password)) {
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

  quorftpd::Accounts accounts_;
  bool hashLogin_;
  quorftpd::TlsOptions tls_;
  int32_t authentication_;
  bool extensions_;
};

// CLI11 names a key that matches no option as one it "was not able to parse", and a
// section (which would stand for a subcommand) by its opening mark "NAME.++".
std::string ConfigErrorText(const CLI::ConfigError& e) {
  const std::string unparsed = "INI was not able to parse ", section = ".++";
  std::string text = e.what();
  if (text.rfind(unparsed, 0) != 0) return text;
  std::string key = text.substr(unparsed.size());
  if (key.size() > section.size() && key.ends_with(section)) {
    return "unknown section \"[" + key.substr(0, key.size() - section.size()) + "]\"";
  }
  return "unknown key \"" + key + "\"";
}

// Whether option was given on the command line itself, as "--x V" or "--x=V": a value
// from the configuration file does not show in the process list.
bool OnCommandLine(int argc, char** argv, const std::string& option) {
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--") break;
    if (argument == option || argument.rfind(option + "=", 0) == 0) return true;
  }
  return false;
}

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

// The first option whose value parses but cannot work, as a message naming it; empty when
// none. A timeout of infinity or NaN would never fire (or make the timer arithmetic
// undefined), a negative idle limit would end every session at the first sweep, and a
// sweep every 0 ms would spin.
std::string UnworkableSetting(const Options& o) {
  if (o.maxIdle < 0) return "--max-idle wants 0 (never) or more minutes";
  const std::pair<const char*, double> timeouts[] = {{"--data-timeout", o.dataTimeoutSeconds},
                                                     {"--stall-timeout", o.stallTimeoutSeconds},
                                                     {"--handshake-timeout", o.handshakeTimeout}};
  for (const auto& [name, seconds] : timeouts) {
    if (!std::isfinite(seconds)) return std::string(name) + " wants a finite number of seconds";
  }
  if (o.idleTickMs == 0) return "--idle-tick-ms wants 1 or more milliseconds";
  return {};
}

int RunPasswd(const std::string& file, const std::string& name) {
  std::string error;
  std::string password = quorftpd::ReadNewPassword(&error);
  if (password.empty() || !quorftpd::StorePassword(file, name, password, &error)) {
    std::cerr << "quorftpd passwd: " << error << "\n";
    return 1;
  }
  std::cerr << "quorftpd passwd: stored " << name << " in " << file << "\n";
  return 0;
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
  app.add_option("--address", o.address,
                 "listening address: IPv4 or IPv6 (:: every IPv6 address), or any (both families)");
  app.add_option("--user", o.users, "a user as NAME:PASSWORD (repeatable)");
  app.add_option("--users", o.usersFile, "file of NAME:PASSWORD lines")->check(CLI::ExistingFile);
  app.add_option("--log-dir", o.logDir, "directory of the daily activity log");
  app.add_option("--welcome", o.welcome,
                 std::string("text of the 220 greeting (\"") + kDefaultWelcome +
                     "\"; --strict: empty)");
  app.add_option("--quit-message", o.quitMessage,
                 std::string("text of the 221 reply to QUIT (\"") + kDefaultQuitMessage +
                     "\"; --strict: empty)");
  app.add_option("--status", o.status,
                 std::string("text of the 211 reply to STAT (\"") + kDefaultStatus +
                     "\"; --strict: empty)");
  app.add_option("--system-name", o.systemName, "text of the SYST reply");
  app.add_option("--max-idle", o.maxIdle, "minutes before an idle session ends (0: never)");
  app.add_flag("--request-account-info", o.requestAccountInfo, "ask for ACCT after USER");
  app.add_flag("--hash-login", o.hashLogin, "use the hash login for passwords");
  app.add_flag("--no-restart", o.noRestart, "refuse REST (no resumed transfers)");
  app.add_option("--secret-key", o.secretKey, "key text of the hash login (testing only)");
  app.add_option("--secret-key-file", o.secretKeyFile, "file whose first line is the hash-login key")
      ->check(CLI::ExistingFile);
  app.add_option("--idle-tick-ms", o.idleTickMs, "period of the idle sweep (testing)");
  app.add_option("--max-login-failures", o.maxLoginFailures,
                 "refused logins before the connection is closed (0: never)");
  app.add_option("--login-failure-delay", o.loginFailureDelayMs,
                 "milliseconds before a refused login is answered");
  app.add_option("--max-address-failures", o.maxAddressFailures,
                 "refused logins per minute after which an address is turned away (0: never)");
  app.add_flag("--allow-plain-login", o.allowPlainLogin,
               "explicit mode: let clients log in before AUTH TLS (password in the clear)");
  app.add_option("--data-timeout", o.dataTimeoutSeconds,
                 "seconds a transfer's data connection has to connect and negotiate")
      ->check(CLI::PositiveNumber);
  app.add_option("--stall-timeout", o.stallTimeoutSeconds,
                 "seconds a running transfer may go without moving a byte")
      ->check(CLI::PositiveNumber);
  app.add_option("--handshake-timeout", o.handshakeTimeout,
                 "seconds a TLS negotiation may take before the connection ends (0: no limit)")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_option("--max-clients", o.maxClients, "open control connections allowed (0: no limit)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--max-per-address", o.maxPerAddress,
                 "open control connections allowed from one address (0: no limit)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--run-as", o.runAs,
                 "started as root: serve as this user once the port is bound");
  app.add_flag("--strict", o.strict,
               "only the documented command set: no extension module (directory listings, "
               "MLSD, MDTM, MFMT, SITE CHMOD, RFC 2389 FEAT)");
  app.add_option("--pasv-ports", o.pasvPorts,
                 "passive data connections only on ports FIRST-LAST (for a firewall)");
  app.add_option("--pasv-address", o.pasvAddress,
                 "IPv4 address announced in 227 replies (for a server behind NAT)");
  app.add_option("--tls-session-reuse", o.tlsSessionReuse,
                 "required: a protected data connection must resume its control connection's "
                 "TLS session; optional: any TLS client on the user's address may connect "
                 "(for clients that cannot resume)")
      ->check(CLI::IsMember({"required", "optional"}));
  quorftpd::TlsOptions tls;
  quorftpd::AddTlsOptions(app, tls);
  // A misspelt key would otherwise be dropped in silence, and a setting the operator
  // believes in (a limit, a TLS mode) would not hold.
  app.set_config("--config", "", "read options from FILE: KEY = VALUE lines, the long option "
                 "names as keys; the command line overrides it")
      ->type_name("FILE");
  app.allow_config_extras(CLI::config_extras_mode::error);
  std::string passwdFile, passwdName;
  CLI::App* passwd = app.add_subcommand(
      "passwd", "add a user to a users file, or change a password (read from the terminal or "
                "standard input)");
  passwd->add_option("FILE", passwdFile, "users file")->required();
  passwd->add_option("NAME", passwdName, "user name")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ConfigError& e) {
    std::cerr << "quorftpd: " << app.get_config_ptr()->as<std::string>() << ": "
              << ConfigErrorText(e) << "\n";
    return 2;
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (passwd->parsed()) return RunPasswd(passwdFile, passwdName);
  if (!o.strict) FillDefaultTexts(app, o);

  if (const std::string problem = UnworkableSetting(o); !problem.empty()) {
    std::cerr << "quorftpd: " << problem << "\n";
    return 2;
  }
  // From here on the flag in --auth and --hash-login are one setting.
  const bool hashLoginByAuth = !o.hashLogin && quorftpd::AuthAsksHashLogin(tls);
  if (hashLoginByAuth) o.hashLogin = true;

  quorftpd::Accounts accounts;
  if (OnCommandLine(argc, argv, "--user")) WarnAboutArgument("--user", "--users FILE (quorftpd passwd FILE NAME)");
  for (const std::string& u : o.users) {
    if (!accounts.AddPlain(u)) {
      std::cerr << "quorftpd: --user wants NAME:PASSWORD\n";
      return 2;
    }
  }
  if (std::string error; !o.usersFile.empty() && !accounts.LoadFile(o.usersFile, &error)) {
    std::cerr << "quorftpd: " << error << "\n";
    return 2;
  }
  if (OnCommandLine(argc, argv, "--secret-key")) WarnAboutArgument("--secret-key", "--secret-key-file or QUOR_FTP_SECRET_KEY");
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
  if (!o.pasvPorts.empty() && !ParsePortRange(o.pasvPorts, &pasvFirst, &pasvLast)) {
    std::cerr << "quorftpd: --pasv-ports wants FIRST-LAST, ports from 1 to 65535\n";
    return 2;
  }
  if (in_addr parsed{};
      !o.pasvAddress.empty() && inet_pton(AF_INET, o.pasvAddress.c_str(), &parsed) != 1) {
    std::cerr << "quorftpd: --pasv-address wants a dotted IPv4 address\n";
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
  server->SetWelcomeMessage(o.welcome);
  server->SetQuitMessage(o.quitMessage);
  server->SetStatus(o.status);
  server->SetSystemName(o.systemName);
  server->SetMaxIdleTime(o.maxIdle);
  server->SetRestartAllowed(!o.noRestart);
  server->SetRequestAccountInfo(o.requestAccountInfo);
  server->SetIdleTimerPeriod(o.idleTickMs);
  server->SetLoginFailurePolicy(o.loginFailureDelayMs, o.maxLoginFailures, o.maxAddressFailures);
  server->SetPlainLoginAllowed(o.allowPlainLogin);
  server->SetDataTimeout(Milliseconds(o.dataTimeoutSeconds));
  server->SetStallTimeout(Milliseconds(o.stallTimeoutSeconds));
  // A file-size limit (RLIMIT_FSIZE) an operator sets must fail the upload that reaches
  // it ("452"), not end the whole server by its default signal.
  signal(SIGXFSZ, SIG_IGN);
  server->SetHandshakeTimeout(static_cast<int32_t>(o.handshakeTimeout * 1000));
  server->SetMaxClients(o.maxClients);
  server->SetMaxClientsPerAddress(o.maxPerAddress);
  if (!o.logDir.empty()) server->SetLogDirectory(o.logDir);
  // The module goes first, so that the host's own rules have the last word on its answers.
  if (!o.strict) AttachFtpExtensions(*server);
  server->SetPassivePorts(pasvFirst, pasvLast);
  server->SetPassiveAddress(o.pasvAddress);
  // Anyone on the user's address (a shared NAT address, another user of the same host)
  // could otherwise take a protected transfer by reaching the passive port first.
  server->SetTlsSessionReuse(o.tlsSessionReuse == "required");
  server->Advise(
      MakeRef<Host>(std::move(accounts), o.hashLogin, tls, server->Authentication(), !o.strict),
      nullptr);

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

  MessageLoop& loop = MessageLoop::Current();
  loop.RunUntil([&] { return stopRequested; }, -1);
  server->Stop();
  loop.RunUntil([&] { return server->Count() == 0; }, 2000);
  close(signalFd);
  std::cout << "quorftpd stopped" << std::endl;
  return 0;
}
