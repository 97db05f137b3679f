/*
 * Checks the settings an account was filled with, turns names into connection values, fetches the
 * password or token, and picks a state file. The checks and parsers touch nothing outside their
 * arguments, while ReadSecret may open a file, read the environment or run a program through
 * RunChild. Errors come back as text or as a Failure with an exit status, and an empty text or a
 * default Failure means success.
 */
#include "hosts/quorpop/AccountSettings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "hosts/quorpop/AccountKey.h"
#include "hosts/quorpop/ChildProcess.h"
#include "hosts/quorpop/CommandWords.h"
#include "hosts/quorpop/LocalPaths.h"
#include "hosts/quorpop/Maildir.h"

namespace quorpop {
namespace {

constexpr int kSecretCommandTimeoutMs = 60000;

// Without a '\n', find gives npos and substr keeps the whole text. One '\r' at the end goes too,
// so "abc\r\nxyz" gives "abc".
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The messages name the program alone, neither its arguments nor its output, since either could
// hold the secret.
Failure SecretFromCommand(const std::string& command, std::string* secret) {
  const auto words = SplitCommand(command);
  if (!words) return {kExitUsage, "the password or token command has an unclosed quote or is empty"};
  ChildRun run;
  run.words = *words;
  run.captureOutput = true;
  run.timeoutMs = kSecretCommandTimeoutMs;
  const ChildResult result = RunChild(run);
  if (!result.Succeeded()) {
    return {kExitLocal, "the password or token command " + run.words[0] + " " +
                            result.Outcome(kSecretCommandTimeoutMs)};
  }
  *secret = FirstLine(result.output);
  // Judged after FirstLine, so output that starts with an empty line fails even when text follows.
  if (secret->empty()) return {kExitLocal, "the password or token command " + run.words[0] + " printed nothing"};
  return {};
}

}  // namespace

std::string AccountPrefix(const AccountSettings& account) {
  return account.name.empty() ? std::string() : "account " + account.name + ": ";
}

std::string CheckFetchDestination(const FetchOptions& fetch) {
  // Each int{...} is 0 or 1, so the sum counts the destinations given: DIR together with --mbox
  // makes 2 and is refused, as is 0.
  const int destinations = int{!fetch.directory.empty()} + int{!fetch.maildir.empty()} +
                           int{!fetch.mbox.empty()} + int{!fetch.mda.empty()};
  if (destinations != 1) return "fetch needs one destination: DIR, --maildir DIR, --mbox FILE or --mda COMMAND";
  // With exactly one destination set, an empty directory means that it is one of the other three.
  const bool byState = fetch.directory.empty();
  if (byState && (fetch.deleteAfter || !fetch.set.empty())) {
    return "--set and --delete are for fetch DIR; the other destinations take new messages";
  }
  // A negative deleteAfterDays stands for "not given"; 0 is a real setting and is refused here
  // like 30.
  if (!byState && (fetch.keep || !fetch.stateFile.empty() || fetch.deleteAfterDays >= 0)) {
    return "--keep, --state and --delete-after are for --maildir, --mbox and --mda";
  }
  if (fetch.keep && fetch.deleteAfterDays >= 0) return "--keep and --delete-after exclude each other";
  if (!fetch.mda.empty() && !SplitCommand(fetch.mda)) return "the --mda command has an unclosed quote or is empty";
  return {};
}

bool ParseSecurity(const std::string& name, ConnectOptions* connect) {
  if (name != "tls" && name != "starttls" && name != "plain") return false;
  // Both flags are written, so a later call fully replaces an earlier choice; "plain" clears both.
  // An unknown name has returned before this and changes nothing.
  connect->tls = name == "tls";
  connect->startTls = name == "starttls";
  return true;
}

bool ParseLogin(const std::string& name, int32_t* login) {
  using namespace quor::pop;
  // kLoginNames in the header lists the same names for error messages; a name added here belongs
  // there too.
  static const std::pair<const char*, int32_t> kNames[] = {
      {"user", loginUserPass}, {"apop", loginApop}, {"plain", loginSaslPlain},
      {"xoauth2", loginXOAuth2}, {"oauthbearer", loginOAuthBearer}};
  for (const auto& [text, value] : kNames) {
    if (name == text) {
      *login = value;
      return true;
    }
  }
  return false;
}

// The first source set wins, in the order inline value, command, file, environment. hasInline
// decides rather than the text, so an inline value that is empty still ends the search.
Failure ReadSecret(const SecretSource& source, std::string* secret) {
  if (source.hasInline) {
    *secret = source.inlineValue;
    return {};
  }
  if (!source.command.empty()) return SecretFromCommand(source.command, secret);
  if (!source.file.empty()) {
    std::ifstream in(source.file, std::ios::binary);
    if (!in) return {kExitUsage, "cannot read the password file " + source.file + ": " + std::strerror(errno)};
    std::string line;
    std::getline(in, line);
    *secret = FirstLine(line);
    return {};
  }
  // A variable the account names is the only one tried; QUOR_POP_PASSWORD serves just when none is
  // named.
  const std::string variable = source.environment.empty() ? "QUOR_POP_PASSWORD" : source.environment;
  if (const char* value = std::getenv(variable.c_str())) {
    *secret = value;
    return {};
  }
  if (!source.environment.empty()) return {kExitUsage, "no password: the variable " + variable + " is not set"};
  return {kExitUsage, "no password: give --password-file FILE, --password-command COMMAND or set QUOR_POP_PASSWORD"};
}

// A Maildir or mbox has its state tied to its own path. A delivery command has no such path, so
// its file is told apart by host, port and user, and two accounts with the same three share it.
std::string DefaultStateFile(const FetchOptions& fetch, const ConnectOptions& connect) {
  if (!fetch.maildir.empty()) return Maildir::DefaultStateFile(fetch.maildir);
  if (!fetch.mbox.empty()) return fetch.mbox + ".quorpop-uids";
  return StateDirectory() + "/" + SafeFileName(Account{connect.host, connect.port, connect.user}.Text()) + ".uids";
}

}  // namespace quorpop
