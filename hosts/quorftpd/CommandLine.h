// quorftpd's options: the command line and the configuration file of --config, which takes
// the long option names as keys ("port = 2121"); the command line wins over the file.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hosts/quorftpd/TlsSetup.h"

namespace quorftpd {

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
  std::string anonymousRoot;    // --anonymous DIR
  std::string anonymousUpload;  // --anonymous-upload SUBDIR, below anonymousRoot
  std::string transferLog;      // --xferlog FILE
  double shutdownGrace = 30;    // seconds running transfers get at SIGTERM
  bool proxyProtocol = false;   // --proxy-protocol
  std::vector<std::string> trustedProxies;  // --trusted-proxy ADDR/PREFIX
  int workers = 0;              // --workers N; 0: one per core
};

// Where "quorftpd passwd FILE NAME" puts its arguments.
struct PasswdArguments {
  std::string file;
  std::string name;
  std::vector<std::string> settings;  // --set key=value: change these, not the password
};

// Defines every option on app, bound to o and tls; returns the passwd subcommand.
CLI::App* DefineCommandLine(CLI::App& app, Options& o, TlsOptions& tls, PasswdArguments& passwd);

// Parses the command line and the configuration file it names. Nothing when the server is
// to go on; otherwise the exit code, after the message: a refused line of the configuration
// file is named by its number, and the file's settings are then used for nothing.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv,
                                    std::ostream& out, std::ostream& err);

// Whether option was given on the command line itself, as "--x V" or "--x=V": a value
// from the configuration file does not show in the process list.
bool OnCommandLine(int argc, const char* const* argv, const std::string& option);

// Texts the operator left out get the defaults people read; --strict keeps them empty.
void FillDefaultTexts(const CLI::App& app, Options& o);

// The first option whose value parses but cannot work, as a message naming it; empty when
// none.
std::string UnworkableSetting(const Options& o);

}  // namespace quorftpd
