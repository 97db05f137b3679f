#include "ftpserver/engine/VerbTable.h"

#include <array>

#include "platform/Text.h"

namespace quor::ftp {
namespace {

struct VerbEntry {
  std::string_view verb;
  Command command;
};

// Searched in this order; the first match wins.
constexpr std::array<VerbEntry, 30> kVerbsBeforeAbor = {{
    {"USER", cmdUser}, {"PASS", cmdPass}, {"ACCT", cmdAcct}, {"CWD", cmdCwd},
    {"CDUP", cmdCdup}, {"SMNT", cmdSmnt}, {"REIN", cmdRein}, {"QUIT", cmdQuit},
    {"PORT", cmdPort}, {"PASV", cmdPasv}, {"MODE", cmdMode}, {"TYPE", cmdType},
    {"STRU", cmdStru}, {"ALLO", cmdAllo}, {"REST", cmdRest}, {"STOR", cmdStor},
    {"STOU", cmdStou}, {"RETR", cmdRetr}, {"LIST", cmdList}, {"NLST", cmdNlst},
    {"APPE", cmdAppe}, {"RNFR", cmdRnfr}, {"RNTO", cmdRnto}, {"DELE", cmdDele},
    {"RMD", cmdRmd},   {"XRMD", cmdRmd},  {"MKD", cmdMkd},   {"XMKD", cmdMkd},
    {"PWD", cmdPwd},   {"XPWD", cmdPwd},
}};

constexpr std::array<VerbEntry, 8> kVerbsAfterAbor = {{
    // Most clients send ABOR without the Telnet bytes (the Synch, if any, as urgent data).
    {"ABOR", cmdAbor},
    {"SYST", cmdSyst},
    {"STAT", cmdStat},
    {"HELP", cmdHelp},
    {"SITE", cmdSite},
    {"NOOP", cmdNoop},
    {"SIZE", cmdSize},
    {"AUTH", cmdAuth},
}};

// Telnet IAC IP IAC DM, then ABOR: what clients send to interrupt a transfer.
constexpr std::string_view kTelnetAbor("\xFF\xF4\xFF\xF2"
                                       "ABOR",
                                       8);

}  // namespace

Command RecogniseVerb(std::string_view verb) {
  for (const VerbEntry& e : kVerbsBeforeAbor) {
    if (EqualsNoCase(verb, e.verb)) return e.command;
  }
  if (verb.size() >= kTelnetAbor.size() && EqualsNoCase(verb.substr(0, 8), kTelnetAbor)) {
    return cmdAbor;
  }
  for (const VerbEntry& e : kVerbsAfterAbor) {
    if (EqualsNoCase(verb, e.verb)) return e.command;
  }
  return cmdHostDefined;
}

std::string_view CommandName(Command command) {
  for (const VerbEntry& e : kVerbsBeforeAbor) {
    if (e.command == command) return e.verb;
  }
  if (command == cmdAbor) return "ABOR";
  for (const VerbEntry& e : kVerbsAfterAbor) {
    if (e.command == command) return e.verb;
  }
  return "";
}

}  // namespace quor::ftp
