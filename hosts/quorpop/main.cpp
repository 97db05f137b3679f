// quorpop: fetches mail from a POP3 server with SecurePop, as a person would with a mail
// fetcher. Blocking calls on one thread; every failure ends the program with one line on
// standard error and an exit status per kind of failure (PopSession.h).
//
//   quorpop [--tls|--starttls|--plain] [--port N] [--insecure] [--ca-file FILE] --user NAME
//           [--password-file FILE] HOST COMMAND
//   COMMAND: stat | list | uidl | top N [LINES]
//          | fetch DIR [--set SET] [--delete] [--max-size BYTES]
//          | fetch --maildir DIR [--keep] [--state FILE] [--max-size BYTES]
//
// The password comes from --password-file (its first line) or QUOR_POP_PASSWORD, never
// from the command line, where every user of the machine could read it. Only --plain lets
// it cross the network unprotected; --starttls refuses to send it unless STLS succeeded.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hosts/quorpop/FetchCommands.h"
#include "hosts/quorpop/Listing.h"
#include "hosts/quorpop/PopSession.h"
#include "hosts/quorpop/Report.h"

namespace {

using namespace quorpop;

bool ReadPassword(const std::string& file, std::string* password, std::string* error) {
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      *error = "cannot read the password file " + file + ": " + std::strerror(errno);
      return false;
    }
    std::getline(in, *password);
    if (!password->empty() && password->back() == '\r') password->pop_back();
    return true;
  }
  if (const char* env = std::getenv("QUOR_POP_PASSWORD")) {
    *password = env;
    return true;
  }
  *error = "no password: give --password-file FILE or set QUOR_POP_PASSWORD";
  return false;
}

void PrintLines(const std::string& body) {
  for (const auto& [number, rest] : NumberedLines(body)) std::printf("%d %s\n", number, rest.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"quorpop: fetch mail from a POP3 server"};
  ConnectOptions connect;
  bool plain = false, tls = false, startTls = false;
  std::string passwordFile;
  int timeoutSeconds = 60;
  FetchOptions fetch;
  app.add_flag("--tls", tls, "implicit TLS (the default), port 995");
  app.add_flag("--starttls", startTls,
               "upgrade the clear connection (port 110) with STLS; no password is sent without it");
  app.add_flag("--plain", plain, "no TLS, port 110: the password crosses the network in the clear");
  app.add_option("--port", connect.port, "server port");
  app.add_flag("--insecure", connect.insecure, "accept any server certificate");
  app.add_option("--ca-file", connect.caFile, "trust the certificates in this PEM file")->check(CLI::ExistingFile);
  app.add_option("--user", connect.user, "user name")->required();
  app.add_option("--password-file", passwordFile, "file whose first line is the password");
  app.add_option("--timeout", timeoutSeconds, "seconds of silence before giving up")->check(CLI::Range(1, 3600));
  app.add_flag("-q,--quiet", fetch.quiet, "no progress output");
  app.add_option("host", connect.host, "server name or address")->required();
  app.require_subcommand(1);
  app.fallthrough();

  auto* stat = app.add_subcommand("stat", "print COUNT SIZE");
  auto* list = app.add_subcommand("list", "print N SIZE lines");
  auto* uidl = app.add_subcommand("uidl", "print N UID lines");
  auto* top = app.add_subcommand("top", "print the headers and LINES body lines of message N");
  int32_t topNumber = 0, topLines = 0;
  top->add_option("n", topNumber, "message number")->required();
  top->add_option("lines", topLines, "body lines")->check(CLI::NonNegativeNumber);
  auto* fetchCommand = app.add_subcommand("fetch", "fetch messages into DIR/n.eml or a Maildir");
  fetchCommand->add_option("dir", fetch.directory, "directory for n.eml files");
  fetchCommand->add_option("--maildir", fetch.maildir, "deliver into this Maildir");
  fetchCommand->add_option("--set", fetch.set, "message set, e.g. 1,3:5 (default: all)");
  fetchCommand->add_flag("--delete", fetch.deleteAfter, "delete the fetched messages on the server");
  fetchCommand->add_flag("--keep", fetch.keep, "Maildir: leave the messages on the server");
  fetchCommand->add_option("--state", fetch.stateFile, "Maildir: file of fetched identifiers");
  fetchCommand->add_option("--max-size", fetch.maxSize, "leave messages larger than BYTES on the server")
      ->check(CLI::PositiveNumber);
  for (auto* sub : {stat, list, uidl, top, fetchCommand}) sub->fallthrough();

  // Every usage error exits 2 (PopSession.h), whatever CLI11's own number for it is.
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  if (int{tls} + int{startTls} + int{plain} > 1) {
    return Fail({kExitUsage, "--tls, --starttls and --plain exclude each other"});
  }
  connect.tls = !plain && !startTls;
  connect.startTls = startTls;
  // Said where a person reads it; a script's captured error output stays one line per failure.
  if (plain && !fetch.quiet && isatty(STDERR_FILENO)) {
    std::fprintf(stderr, "quorpop: warning: --plain sends the password in the clear\n");
  }
  connect.timeoutMs = timeoutSeconds * 1000;
  if (fetchCommand->parsed()) {
    if (fetch.directory.empty() == fetch.maildir.empty()) {
      return Fail({kExitUsage, "fetch needs either DIR or --maildir DIR"});
    }
    if (!fetch.maildir.empty() && (fetch.deleteAfter || !fetch.set.empty())) {
      return Fail({kExitUsage, "--set and --delete are for fetch DIR; a Maildir fetch takes new messages"});
    }
    if (fetch.maildir.empty() && (fetch.keep || !fetch.stateFile.empty())) {
      return Fail({kExitUsage, "--keep and --state are for fetch --maildir"});
    }
  }
  std::string error;
  if (!ReadPassword(passwordFile, &connect.password, &error)) return Fail({kExitUsage, error});

  auto session = std::make_unique<PopSession>(connect);
  if (Failure f = session->Login()) return Fail(f);

  if (stat->parsed()) {
    const auto [count, size] = StatCounts(session->StatText());
    std::printf("%llu %llu\n", static_cast<unsigned long long>(count), static_cast<unsigned long long>(size));
  } else if (list->parsed() || uidl->parsed()) {
    std::string body;
    if (Failure f = session->MultiLine(list->parsed() ? "LIST" : "UIDL", &body)) return Fail(f);
    PrintLines(body);
  } else if (top->parsed()) {
    if (topNumber < 1 || topNumber > session->Count()) {
      return Fail({kExitMessageSet, "no message " + std::to_string(topNumber) + " (the mailbox holds " +
                                        std::to_string(session->Count()) + " messages)"});
    }
    std::string body, bytes;
    if (Failure f = session->MultiLine("LIST", &body)) return Fail(f);
    const auto sizes = ListSizes(body);
    const int64_t size = sizes.count(topNumber) ? sizes.at(topNumber) : 0;
    if (Failure f = session->Preview(topNumber, topLines, size, &bytes)) return Fail(f);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  } else if (fetchCommand->parsed()) {
    return fetch.maildir.empty() ? FetchToDirectory(*session, fetch) : FetchToMaildir(*session, fetch);
  }
  std::fflush(stdout);
  if (Failure f = session->Logout()) return Fail(f);
  return kExitOk;
}
