// quorpop: fetches mail from a POP3 server with SecurePop, as a person would with a mail
// fetcher. Blocking calls on one thread; every failure ends the program (or, with several
// accounts, that account's run) with one line on standard error and an exit status per
// kind of failure (PopSession.h).
//
//   quorpop [--tls|--starttls|--plain] [--port N] [--insecure] [--ca-file FILE]
//           [--fingerprint SHA256:...] [--login MECHANISM] --user NAME
//           [--password-file FILE | --password-command CMD | --token-command CMD] HOST COMMAND
//   COMMAND: stat | list | uidl | top N [LINES]
//          | fetch DIR [--set SET] [--delete] [--max-size BYTES]
//          | fetch (--maildir DIR | --mbox FILE | --mda CMD) [--keep | --delete-after DAYS]
//                  [--state FILE] [--max-size BYTES]
//   quorpop --config FILE [ACCOUNT...]      fetch for the accounts of the file (ConfigFile.h)
//   quorpop --show-fingerprint [--starttls] [--port N] HOST
//
// The password comes from --password-file (its first line), the first line printed by
// --password-command, or QUOR_POP_PASSWORD, never from the command line, where every user
// of the machine could read it. Only --plain lets it cross the network unprotected;
// --starttls refuses to send it unless STLS succeeded.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hosts/quorpop/AccountRun.h"
#include "hosts/quorpop/ConfigFile.h"
#include "hosts/quorpop/Fingerprint.h"
#include "hosts/quorpop/Listing.h"
#include "hosts/quorpop/PopSession.h"
#include "hosts/quorpop/Report.h"

namespace {

using namespace quorpop;

void PrintLines(const std::string& body) {
  for (const auto& [number, rest] : NumberedLines(body)) std::printf("%d %s\n", number, rest.c_str());
}

struct Commands {
  CLI::App* stat = nullptr;
  CLI::App* list = nullptr;
  CLI::App* uidl = nullptr;
  CLI::App* top = nullptr;
  CLI::App* fetch = nullptr;
  int32_t topNumber = 0, topLines = 0;

  bool AnyParsed() const {
    for (const CLI::App* sub : {stat, list, uidl, top, fetch}) {
      if (sub->parsed()) return true;
    }
    return false;
  }
};

struct CommandLine {
  AccountSettings account;
  bool plain = false, tls = false, startTls = false;
  std::string login;
  std::string fingerprint;
  int timeoutSeconds = 60;
  std::string configFile;
  bool showFingerprint = false;
  std::vector<std::string> positionals;  // HOST, or with --config the accounts to run
};

void DefineOptions(CLI::App& app, CommandLine& c, Commands& commands) {
  ConnectOptions& connect = c.account.connect;
  FetchOptions& fetch = c.account.fetch;
  app.add_flag("--tls", c.tls, "implicit TLS (the default), port 995");
  app.add_flag("--starttls", c.startTls,
               "upgrade the clear connection (port 110) with STLS; no password is sent without it");
  app.add_flag("--plain", c.plain, "no TLS, port 110: the password crosses the network in the clear");
  app.add_option("--port", connect.port, "server port");
  app.add_flag("--insecure", connect.insecure, "accept any server certificate");
  app.add_option("--ca-file", connect.caFile, "trust the certificates in this PEM file")->check(CLI::ExistingFile);
  app.add_option("--fingerprint", c.fingerprint,
                 "accept exactly the certificate with this SHA-256 fingerprint (SHA256:AB:CD:...)");
  app.add_option("--login", c.login, std::string("how to log in: ") + kLoginNames + " (default user)");
  app.add_option("--user", connect.user, "user name");
  app.add_option("--password-file", c.account.secret.file, "file whose first line is the password");
  app.add_option("--password-command", c.account.secret.command,
                 "command (no shell) whose first output line is the password");
  app.add_option("--token-command", c.account.secret.command,
                 "command (no shell) whose first output line is the OAuth access token");
  app.add_option("--timeout", c.timeoutSeconds, "seconds of silence before giving up")->check(CLI::Range(1, 3600));
  app.add_flag("-q,--quiet", fetch.quiet, "no progress output");
  app.add_option("--config", c.configFile, "fetch for the accounts of this file ([ACCOUNT] sections)");
  app.add_flag("--show-fingerprint", c.showFingerprint, "print the SHA-256 fingerprint of HOST's certificate");
  app.add_option("host", c.positionals, "server name or address; with --config the accounts to run");
  app.require_subcommand(0, 1);
  app.fallthrough();

  commands.stat = app.add_subcommand("stat", "print COUNT SIZE");
  commands.list = app.add_subcommand("list", "print N SIZE lines");
  commands.uidl = app.add_subcommand("uidl", "print N UID lines");
  commands.top = app.add_subcommand("top", "print the headers and LINES body lines of message N");
  commands.top->add_option("n", commands.topNumber, "message number")->required();
  commands.top->add_option("lines", commands.topLines, "body lines")->check(CLI::NonNegativeNumber);
  auto* f = commands.fetch = app.add_subcommand("fetch", "fetch messages into DIR/n.eml, a Maildir, an mbox or a program");
  f->add_option("dir", fetch.directory, "directory for n.eml files");
  f->add_option("--maildir", fetch.maildir, "deliver new messages into this Maildir");
  f->add_option("--mbox", fetch.mbox, "append new messages to this mbox file");
  f->add_option("--mda", fetch.mda, "give each new message to this command (%F sender, %T user; no shell)");
  f->add_option("--mda-timeout", fetch.mdaTimeoutSeconds, "seconds the --mda command may take per message")
      ->check(CLI::Range(1, 86400));
  f->add_option("--set", fetch.set, "message set, e.g. 1,3:5 (default: all)");
  f->add_flag("--delete", fetch.deleteAfter, "delete the fetched messages on the server");
  f->add_flag("--keep", fetch.keep, "leave the messages on the server");
  f->add_option("--delete-after", fetch.deleteAfterDays,
                "delete only messages saved at least DAYS ago; keep the others")
      ->check(CLI::Range(0, 100000));
  f->add_option("--state", fetch.stateFile, "file of the messages delivered (default: beside the destination)");
  f->add_option("--max-size", fetch.maxSize, "leave messages larger than BYTES on the server")
      ->check(CLI::PositiveNumber);
  for (auto* sub : {commands.stat, commands.list, commands.uidl, commands.top, f}) sub->fallthrough();
}

// The command line's settings made whole; a failure is a usage error.
Failure Complete(CommandLine& c) {
  ConnectOptions& connect = c.account.connect;
  if (int{c.tls} + int{c.startTls} + int{c.plain} > 1) {
    return {kExitUsage, "--tls, --starttls and --plain exclude each other"};
  }
  connect.tls = !c.plain && !c.startTls;
  connect.startTls = c.startTls;
  connect.timeoutMs = c.timeoutSeconds * 1000;
  if (!c.login.empty() && !ParseLogin(c.login, &connect.login)) {
    return {kExitUsage, "--login takes one of " + std::string(kLoginNames)};
  }
  if (!c.fingerprint.empty()) {
    const auto normal = NormalFingerprint(c.fingerprint);
    if (!normal) return {kExitUsage, "--fingerprint takes SHA256: and 32 hex pairs"};
    connect.fingerprint = *normal;
  }
  return {};
}

int RunConfigured(const CommandLine& c, const Commands& commands) {
  if (commands.AnyParsed()) return Fail({kExitUsage, "--config fetches for its accounts; it takes no command"});
  std::vector<AccountSettings> accounts, chosen;
  std::string error;
  if (!LoadAccounts(c.configFile, &accounts, &error)) return Fail({kExitUsage, error});
  for (const std::string& name : c.positionals) {
    bool known = false;
    for (const AccountSettings& a : accounts) {
      if (a.name == name) {
        chosen.push_back(a);
        known = true;
      }
    }
    if (!known) return Fail({kExitUsage, "no account [" + name + "] in " + c.configFile});
  }
  for (AccountSettings& a : c.positionals.empty() ? accounts : chosen) a.fetch.quiet = c.account.fetch.quiet;
  return RunAccounts(c.positionals.empty() ? accounts : chosen);
}

int RunCommand(CommandLine& c, const Commands& commands) {
  ConnectOptions& connect = c.account.connect;
  if (commands.fetch->parsed()) {
    if (std::string why = CheckFetchDestination(c.account.fetch); !why.empty()) return Fail({kExitUsage, why});
    return RunFetch(c.account);
  }
  if (Failure f = ReadSecret(c.account.secret, &connect.password)) return Fail(f);
  auto session = std::make_unique<PopSession>(connect);
  if (Failure f = session->Login()) return Fail(f);
  if (commands.stat->parsed()) {
    const auto [count, size] = StatCounts(session->StatText());
    std::printf("%llu %llu\n", static_cast<unsigned long long>(count), static_cast<unsigned long long>(size));
  } else if (commands.list->parsed() || commands.uidl->parsed()) {
    std::string body;
    if (Failure f = session->MultiLine(commands.list->parsed() ? "LIST" : "UIDL", &body)) return Fail(f);
    PrintLines(body);
  } else if (commands.top->parsed()) {
    if (commands.topNumber < 1 || commands.topNumber > session->Count()) {
      return Fail({kExitMessageSet, "no message " + std::to_string(commands.topNumber) + " (the mailbox holds " +
                                        std::to_string(session->Count()) + " messages)"});
    }
    std::string body, bytes;
    if (Failure f = session->MultiLine("LIST", &body)) return Fail(f);
    const auto sizes = ListSizes(body);
    const int64_t size = sizes.count(commands.topNumber) ? sizes.at(commands.topNumber) : 0;
    if (Failure f = session->Preview(commands.topNumber, commands.topLines, size, &bytes)) return Fail(f);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  }
  std::fflush(stdout);
  if (Failure f = session->Logout()) return Fail(f);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"quorpop: fetch mail from a POP3 server"};
  CommandLine c;
  Commands commands;
  DefineOptions(app, c, commands);
  // Every usage error exits 2 (PopSession.h), whatever CLI11's own number for it is.
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  if (Failure f = Complete(c)) return Fail(f);
  // Said where a person reads it; a script's captured error output stays one line per failure.
  if (c.plain && !c.account.fetch.quiet && isatty(STDERR_FILENO)) {
    std::fprintf(stderr, "quorpop: warning: --plain sends the password in the clear\n");
  }
  if (!c.configFile.empty()) return RunConfigured(c, commands);
  if (c.positionals.size() != 1) return Fail({kExitUsage, "one HOST is wanted (or --config FILE)"});
  c.account.connect.host = c.positionals.front();
  if (c.showFingerprint) return ShowFingerprint(c.account.connect);
  if (!commands.AnyParsed()) return Fail({kExitUsage, "a command is wanted: stat, list, uidl, top or fetch"});
  if (c.account.connect.user.empty()) return Fail({kExitUsage, "--user NAME is wanted"});
  return RunCommand(c, commands);
}
