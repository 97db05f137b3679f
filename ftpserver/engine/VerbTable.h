// The FTP verbs the engine knows: one row per verb (VerbTable.cpp) with its command number,
// handler, the steps the dispatcher takes before the handler, and its place in HELP.
//
// Command numbers outlive the dispatch: a data connection keeps the number of the command
// that started its transfer (0 for a host-defined command).
//
// Numbers 1 to 35 are the documented verbs. Numbers from 36 on are verbs of our own beyond
// them, each marked kOptIn: the engine answers them only when the server's property for
// them is on; otherwise they reach the host as unknown commands (number 0), as always.
//   36 EPSV, 37 EPRT (RFC 2428): on with SecureFtpServer::SetExtendedDataVerbs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quor {
class SecureTcp;
}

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
  // Beyond the documented verbs (see above).
  cmdEpsv = 36,
  cmdEprt = 37,
};

struct CommandLine;
struct SessionRecord;

// A handler runs after the row's steps (VerbFlags) have passed; it sends the command's
// reply itself.
using CommandHandler = void(SecureTcp& connection, SessionRecord& record,
                            const CommandLine& line);

// What the dispatcher does for a verb before its handler, in this order: kForgetsRestart,
// kResets, kRefusedWhenLoggedIn / kNeedsLogin, kFillsSplit / kFillsWhole,
// kNeedsDataConnection. kLogged: the verb's replies are written to the activity log.
enum VerbFlags : uint16_t {
  kNeedsLogin = 1 << 0,            // "530 Please login with USER and PASS." when not
  kLoginRefusal503 = 1 << 1,       // ...with "503 Login with USER first." instead
  kRefusedWhenLoggedIn = 1 << 2,   // "530 Already logged in." when logged in
  kResets = 1 << 3,                // ResetResponse and ResetRequest
  kFillsSplit = 1 << 4,            // the request's Parameters, split at spaces
  kFillsWhole = 1 << 5,            // the request's Parameters, one item
  kNeedsDataConnection = 1 << 6,   // 425 before PORT or PASV
  kLogged = 1 << 7,
  kForgetsRestart = 1 << 8,        // the restart offset goes before anything else
  kAlias = 1 << 9,                 // another spelling of a verb that has its own row
  kPrefix = 1 << 10,               // matches a received verb that starts with the name
  kOptIn = 1 << 11,                // known only while the server's property for it is on
};

struct VerbRow {
  std::string_view name;
  Command command;
  CommandHandler* handler;  // none on an alias: the verb's own row has it
  uint16_t flags;
  // Where HELP lists the verb: line and column of its grid; -1 for verbs it leaves out.
  int8_t helpLine;
  int8_t helpColumn;
};

// The row of a received verb (the bytes before the first blank of the line); none when the
// engine does not know it. Rows are tried in table order; the Telnet-prefixed ABOR matches
// on its first 8 bytes only.
const VerbRow* FindVerb(std::string_view verb);
// The verb's own row (never an alias); none for cmdHostDefined.
const VerbRow* RowFor(Command command);

// Whether the engine answers command only while the server has switched it on (kOptIn).
bool IsOptIn(Command command);

// The command number of a verb (the bytes before the first blank of the line); 0 when the
// engine does not know it. The Telnet-prefixed ABOR matches on its first 8 bytes only.
Command RecogniseVerb(std::string_view verb);

// The verb's canonical upper-case name as the activity log writes it ("MKD" for XMKD).
std::string_view CommandName(Command command);

// HELP's grid of verbs, built from the table: lines of "<VERB>" padded to the column
// starts, each ended by CR LF.
std::string HelpGrid();

}  // namespace quor::ftp
