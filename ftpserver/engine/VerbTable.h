// The FTP verbs the engine knows, by command number, and how a received verb maps onto one.
//
// Command numbers outlive the dispatch: a data connection keeps the number of the command
// that started its transfer (0 for a host-defined command).
#pragma once

#include <cstdint>
#include <string_view>

namespace quor::ftp {

enum Command : int32_t {
  cmdHostDefined = 0,
  cmdUser = 1,
  cmdPass = 2,
  cmdAcct = 3,
  cmdCwd = 4,
  cmdCdup = 5,
  cmdSmnt = 6,
  cmdRein = 7,
  cmdQuit = 8,
  cmdPort = 9,
  cmdPasv = 10,
  cmdMode = 11,
  cmdType = 12,
  cmdStru = 13,
  cmdAllo = 14,
  cmdRest = 15,
  cmdStor = 16,
  cmdStou = 17,
  cmdRetr = 18,
  cmdList = 19,
  cmdNlst = 20,
  cmdAppe = 21,
  cmdRnfr = 22,
  cmdRnto = 23,
  cmdDele = 24,
  cmdRmd = 25,
  cmdMkd = 26,
  cmdPwd = 27,
  cmdAbor = 28,
  cmdSyst = 29,
  cmdStat = 30,
  cmdHelp = 31,
  cmdSite = 32,
  cmdNoop = 33,
  cmdSize = 34,
  cmdAuth = 35,
};

// The command number of a verb (the bytes before the first blank of the line); 0 when the
// engine does not know it. The Telnet-prefixed ABOR matches on its first 8 bytes only.
Command RecogniseVerb(std::string_view verb);

// The verb's canonical upper-case name as the activity log writes it ("MKD" for XMKD).
std::string_view CommandName(Command command);

}  // namespace quor::ftp
