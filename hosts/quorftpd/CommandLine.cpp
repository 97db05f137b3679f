#include "hosts/quorftpd/CommandLine.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

namespace quorftpd {
namespace {

// Clients show these texts to people; a bare "220 " reads as a server that says nothing
// is wrong or right. --strict keeps the documented empty texts.
constexpr const char* kDefaultWelcome = "quorftpd ready.";
constexpr const char* kDefaultQuitMessage = "Goodbye.";
constexpr const char* kDefaultStatus = "quorftpd is serving.";

// Calls visit(number, item) for each item of each line of the configuration file, as
// CLI11's own reader reads the line alone (so a key is recognised however the line writes
// it: quotes, blanks, no value).
template <typename Visit>
void ForEachConfigLine(const CLI::App& app, const std::string& path, Visit visit) {
  const auto reader = app.get_config_formatter();
  std::ifstream in(path);
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    std::istringstream one(line);
    for (const CLI::ConfigItem& item : reader->from_config(one)) visit(number, item);
  }
}

// The option a key names, looked up as CLI11 looks it up ("port", "p", "--port"); nullptr
// when it names none.
const CLI::Option* OptionOf(const CLI::App& app, const std::string& key) {
  if (const CLI::Option* option = app.get_option_no_throw("--" + key)) return option;
  if (key.size() == 1) {
    if (const CLI::Option* option = app.get_option_no_throw("-" + key)) return option;
  }
  return app.get_option_no_throw(key);
}

struct RefusedLine {
  size_t number = 0;
  std::string text;
};

// The first line that names no option: a section (which would stand for a subcommand), a
// key inside one, or an unknown key. CLI11's message names the key only up to a blank or a
// NUL byte, so the line's own key is shown.
RefusedLine FirstUnknownKey(const CLI::App& app, const std::string& path) {
  RefusedLine refused;
  ForEachConfigLine(app, path, [&](size_t number, const CLI::ConfigItem& item) {
    // CLI11 marks a section's start and end as items "++" and "--" with the section as
    // parent; a key a line names "++" itself has none.
    const bool marker = !item.parents.empty() && (item.name == "++" || item.name == "--");
    if (refused.number != 0 || (marker && item.name == "--")) return;
    if (marker) {
      refused = {number, "unknown section \"[" + item.parents.back() + "]\""};
    } else if (!item.parents.empty() || !OptionOf(app, item.name)) {
      refused = {number, "unknown key \"" + item.fullname() + "\""};
    }
  });
  return refused;
}

// The last line that sets the option a refusal names (the one CLI11 took).
size_t LineSetting(const CLI::App& app, const std::string& path, const std::string& name) {
  const CLI::Option* option = OptionOf(app, name);
  if (!option) return 0;
  size_t found = 0;
  ForEachConfigLine(app, path, [&](size_t number, const CLI::ConfigItem& item) {
    if (item.parents.empty() && OptionOf(app, item.name) == option) {
      found = number;
    }
  });
  return found;
}

// The long name of the option a refusal is about: CLI11 writes it as "--name" in the
// message, or first, as "name: ...", when the option may not be set from a file at all.
std::string OptionNamed(const std::string& message) {
  const size_t dashes = message.find("--");
  if (dashes == std::string::npos) {
    const size_t colon = message.find(": ");
    const std::string name = message.substr(0, colon);
    return colon == std::string::npos || name.find(' ') != std::string::npos ? "" : name;
  }
  const size_t end = message.find_first_not_of(
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_", dashes + 2);
  return message.substr(dashes + 2, end - dashes - 2);
}

// Which line of the configuration file a refusal is about, and what to say of it; no line
// when the refusal is about the command line.
RefusedLine RefusedConfigLine(const CLI::App& app, const CLI::ParseError& e, int argc,
                              const char* const* argv, const std::string& config) {
  const std::string message = e.what();
  if (config.empty()) return {0, message};
  if (message.rfind("INI was not able to parse ", 0) == 0) return FirstUnknownKey(app, config);
  const std::string name = OptionNamed(message);
  const bool inFile =
      dynamic_cast<const CLI::ConfigError*>(&e) || !OnCommandLine(argc, argv, "--" + name);
  return {name.empty() || !inFile ? 0 : LineSetting(app, config, name), message};
}

}  // namespace

// Whether option was given on the command line itself, as "--x V" or "--x=V".
bool OnCommandLine(int argc, const char* const* argv, const std::string& option) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") break;
    if (argument == option || argument.rfind(option + "=", 0) == 0) return true;
  }
  return false;
}

CLI::App* DefineCommandLine(CLI::App& app, Options& o, TlsOptions& tls, PasswdArguments& passwd) {
  app.add_option("--root", o.root, "root directory served to clients")
      ->check(CLI::ExistingDirectory);
  app.add_option("--port", o.port, "listening port (0: any free port)");
  app.add_option("--address", o.address,
                 "listening address: IPv4 or IPv6 (:: every IPv6 address), or any (both families)");
  app.add_option("--user", o.users, "a user as NAME:PASSWORD (repeatable)");
  app.add_option("--users", o.usersFile, "file of NAME:PASSWORD lines")->check(CLI::ExistingFile);
  app.add_option("--log-dir", o.logDir, "directory of the daily activity log");
  app.add_option(
      "--welcome", o.welcome,
      std::string("text of the 220 greeting (\"") + kDefaultWelcome + "\"; --strict: empty)");
  app.add_option("--quit-message", o.quitMessage,
                 std::string("text of the 221 reply to QUIT (\"") + kDefaultQuitMessage +
                     "\"; --strict: empty)");
  app.add_option(
      "--status", o.status,
      std::string("text of the 211 reply to STAT (\"") + kDefaultStatus + "\"; --strict: empty)");
  app.add_option("--system-name", o.systemName, "text of the SYST reply");
  app.add_option("--max-idle", o.maxIdle, "minutes before an idle session ends (0: never)");
  app.add_flag("--request-account-info", o.requestAccountInfo, "ask for ACCT after USER");
  app.add_flag("--hash-login", o.hashLogin, "use the hash login for passwords");
  app.add_flag("--no-restart", o.noRestart, "refuse REST (no resumed transfers)");
  app.add_option("--secret-key", o.secretKey, "key text of the hash login (testing only)");
  app.add_option("--secret-key-file", o.secretKeyFile,
                 "file whose first line is the hash-login key")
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
  app.add_option("--run-as", o.runAs, "started as root: serve as this user once the port is bound");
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
  app.add_option("--anonymous", o.anonymousRoot,
                 "let USER anonymous or ftp (any password) download from DIR, and nothing else")
      ->check(CLI::ExistingDirectory);
  app.add_option("--anonymous-upload", o.anonymousUpload,
                 "with --anonymous: SUBDIR of it takes anonymous uploads of new files, which "
                 "anonymous users then cannot list or download (a drop box)");
  app.add_flag("--proxy-protocol", o.proxyProtocol,
               "behind a load balancer: each connection starts with a PROXY header (v1 or v2) "
               "naming the client; only --trusted-proxy sources may connect");
  app.add_option("--trusted-proxy", o.trustedProxies,
                 "ADDRESS[/PREFIX] of a load balancer allowed to name clients (repeatable)");
  app.add_option("--shutdown-grace", o.shutdownGrace,
                 "seconds running transfers may take to finish once SIGTERM came")
      ->check(CLI::Range(0.0, 86400.0));
  app.add_option("--workers", o.workers,
                 "threads that serve, each with a share of the connections (default: one per "
                 "core)")
      ->envname("QUOR_FTPD_WORKERS")
      ->check(CLI::Range(0, 256));
  app.add_option("--xferlog", o.transferLog,
                 "append a line per transfer to FILE in the xferlog form log analysers read");
  AddTlsOptions(app, tls);
  // A misspelt key would otherwise be dropped in silence, and a setting the operator
  // believes in (a limit, a TLS mode) would not hold.
  app.set_config("--config", "",
                 "read options from FILE: KEY = VALUE lines, the long option "
                 "names as keys; the command line overrides it")
      ->type_name("FILE");
  app.allow_config_extras(CLI::config_extras_mode::error);
  CLI::App* passwdCommand = app.add_subcommand(
      "passwd",
      "add a user to a users file, or change a password (read from the terminal or "
      "standard input)");
  passwdCommand->add_option("FILE", passwd.file, "users file")->required();
  passwdCommand->add_option("NAME", passwd.name, "user name")->required();
  passwdCommand->add_option("--set", passwd.settings,
                            "set key=value of the account (root, mkroot, rights, sessions) and "
                            "keep its password");
  return passwdCommand;
}

std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv,
                                    std::ostream& out, std::ostream& err) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    const std::string config = app.get_config_ptr()->as<std::string>();
    const RefusedLine refused = RefusedConfigLine(app, e, argc, argv, config);
    const bool aboutConfig = dynamic_cast<const CLI::ConfigError*>(&e) != nullptr;
    if (refused.number == 0 && !aboutConfig) return app.exit(e, out, err);
    err << "quorftpd: " << config;
    if (refused.number != 0) err << " line " << refused.number;
    err << ": " << (refused.text.empty() ? std::string(e.what()) : refused.text) << "\n";
    return 2;
  }
}

void FillDefaultTexts(const CLI::App& app, Options& o) {
  if (!app.count("--welcome")) o.welcome = kDefaultWelcome;
  if (!app.count("--quit-message")) o.quitMessage = kDefaultQuitMessage;
  if (!app.count("--status")) o.status = kDefaultStatus;
}

// The first option whose value parses but cannot work, as a message naming it; empty when
// none. A timeout of infinity or NaN would never fire (or make the timer arithmetic
// undefined), a negative idle limit would end every session at the first sweep, and a
// sweep every 0 ms would spin.
std::string UnworkableSetting(const Options& o) {
  if (o.maxIdle < 0) return "--max-idle wants 0 (never) or more minutes";
  if (o.proxyProtocol && o.trustedProxies.empty()) {
    return "--proxy-protocol needs --trusted-proxy ADDRESS[/PREFIX]: otherwise anyone could name any address";
  }
  if (!o.anonymousUpload.empty()) {
    if (o.anonymousRoot.empty()) return "--anonymous-upload needs --anonymous DIR";
    struct stat st {};
    const std::string box = o.anonymousRoot + "/" + o.anonymousUpload;
    if (o.anonymousUpload.find("..") != std::string::npos || stat(box.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return "--anonymous-upload wants a directory inside the --anonymous directory (" + box + ")";
    }
  }
  const std::pair<const char*, double> timeouts[] = {{"--data-timeout", o.dataTimeoutSeconds},
                                                     {"--stall-timeout", o.stallTimeoutSeconds},
                                                     {"--handshake-timeout", o.handshakeTimeout}};
  for (const auto& [name, seconds] : timeouts) {
    if (!std::isfinite(seconds)) return std::string(name) + " wants a finite number of seconds";
  }
  if (o.idleTickMs == 0) return "--idle-tick-ms wants 1 or more milliseconds";
  return {};
}

}  // namespace quorftpd
