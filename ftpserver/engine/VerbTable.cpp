#include "ftpserver/engine/VerbTable.h"

#include <algorithm>
#include <array>

#include "ftpserver/engine/CommandHandlers.h"
#include "platform/Text.h"

namespace quor::ftp {
namespace {

// What every verb of the login-guarded kind asks before its handler.
constexpr uint16_t kGuarded = kNeedsLogin | kFillsSplit | kLogged;
// ...and the ones that raise an event with a fresh request and response.
constexpr uint16_t kEvent = kResets | kGuarded;
constexpr uint16_t kTransfer = kEvent | kNeedsDataConnection;

// Searched in this order; the first match wins. The verbs before the Telnet-prefixed ABOR
// are tried before it, the rest after it.
constexpr std::array<VerbRow, 41> kVerbs = {{
    {"USER", cmdUser, HandleUser, kRefusedWhenLoggedIn | kFillsSplit | kLogged, 0, 0},
    {"PASS", cmdPass, HandlePass, kResets | kLogged, 0, 1},
    {"ACCT", cmdAcct, HandleAcct, kRefusedWhenLoggedIn | kFillsSplit | kLogged, -1, -1},
    {"CWD", cmdCwd, HandleCwd, kEvent, 0, 2},
    {"CDUP", cmdCdup, HandleCdup, kEvent, 0, 3},
    {"SMNT", cmdSmnt, HandleSmnt, kEvent, 0, 4},
    {"REIN", cmdRein, HandleUnimplemented, 0, 1, 0},
    {"QUIT", cmdQuit, HandleQuit, kResets | kLogged, 0, 5},
    {"PORT", cmdPort, HandlePort, kGuarded, 1, 1},
    {"PASV", cmdPasv, HandlePasv, kGuarded, 1, 2},
    {"MODE", cmdMode, HandleMode, kGuarded | kLoginRefusal503, 1, 5},
    {"TYPE", cmdType, HandleType, kGuarded, 1, 3},
    {"STRU", cmdStru, HandleStru, kGuarded, 1, 4},
    {"ALLO", cmdAllo, HandleUnimplemented, 0, 2, 4},
    {"REST", cmdRest, HandleRest, kGuarded | kForgetsRestart, 2, 5},
    {"STOR", cmdStor, HandleStor, kTransfer, 2, 1},
    {"STOU", cmdStou, HandleStou, kTransfer, 2, 2},
    {"RETR", cmdRetr, HandleRetr, kTransfer, 2, 0},
    {"LIST", cmdList, HandleList, kTransfer, 4, 1},
    {"NLST", cmdNlst, HandleNlst, kTransfer, 4, 2},
    {"APPE", cmdAppe, HandleAppe, kTransfer, 2, 3},
    {"RNFR", cmdRnfr, HandleRnfr, kNeedsLogin | kFillsWhole | kLogged, 3, 0},
    {"RNTO", cmdRnto, HandleRnto, kResets | kNeedsLogin | kFillsWhole | kLogged, 3, 1},
    {"DELE", cmdDele, HandleDele, kEvent, 3, 3},
    {"RMD", cmdRmd, HandleRmd, kEvent, 3, 4},
    {"XRMD", cmdRmd, nullptr, kAlias, -1, -1},
    {"MKD", cmdMkd, HandleMkd, kEvent, 3, 5},
    {"XMKD", cmdMkd, nullptr, kAlias, -1, -1},
    {"PWD", cmdPwd, HandlePwd, kNeedsLogin | kLogged, 4, 0},
    {"XPWD", cmdPwd, nullptr, kAlias, -1, -1},
    // Telnet IAC IP IAC DM, then ABOR: what clients send to interrupt a transfer.
    {std::string_view("\xFF\xF4\xFF\xF2"
                      "ABOR",
                      8),
     cmdAbor, nullptr, kAlias | kPrefix, -1, -1},
    // Most clients send ABOR without the Telnet bytes (the Synch, if any, as urgent data).
    {"ABOR", cmdAbor, HandleAbor, kNeedsLogin | kLogged, 3, 2},
    {"SYST", cmdSyst, HandleSyst, kGuarded, 4, 4},
    {"STAT", cmdStat, HandleStat, kEvent, 4, 5},
    {"HELP", cmdHelp, HandleHelp, kEvent, 5, 0},
    {"SITE", cmdSite, HandleSite, kEvent, 4, 3},
    {"NOOP", cmdNoop, HandleNoop, 0, 5, 1},
    {"SIZE", cmdSize, HandleSize, kGuarded, 5, 2},
    {"AUTH", cmdAuth, HandleAuth, 0, -1, -1},
    // Beyond the documented verbs: not in HELP's grid, which stays as documented.
    {"EPSV", cmdEpsv, HandleEpsv, kGuarded | kOptIn, -1, -1},
    {"EPRT", cmdEprt, HandleEprt, kGuarded | kOptIn, -1, -1},
}};

constexpr int kHighestCommand = cmdEprt;

// Every command number from 1 to the highest has exactly one row of its own; an alias
// names a number that has one. (Whether a row's handler is set cannot be asked of the
// compiler here: the handlers are defined in other files.)
constexpr bool NumbersUniqueAndDense() {
  std::array<int, kHighestCommand + 1> own{};
  for (const VerbRow& row : kVerbs) {
    if (row.command < 1 || row.command > kHighestCommand) return false;
    if (row.flags & kAlias) continue;
    ++own[static_cast<size_t>(row.command)];
  }
  for (int n = 1; n <= kHighestCommand; ++n) {
    if (own[static_cast<size_t>(n)] != 1) return false;
  }
  return own[0] == 0;
}
static_assert(NumbersUniqueAndDense(), "command numbers must be unique and dense");

constexpr bool AliasesHaveOwnRows() {
  for (const VerbRow& alias : kVerbs) {
    if (!(alias.flags & kAlias)) continue;
    bool found = false;
    for (const VerbRow& row : kVerbs) found |= !(row.flags & kAlias) && row.command == alias.command;
    if (!found || alias.flags != (alias.flags & (kAlias | kPrefix))) return false;
  }
  return true;
}
static_assert(AliasesHaveOwnRows(), "an alias carries no steps and names a verb with a row");

constexpr int kHelpLines = 6;
constexpr int kHelpColumns = 6;
// Where each column of HELP's grid starts.
constexpr std::array<size_t, kHelpColumns> kHelpColumnStart = {0, 8, 16, 23, 31, 39};

constexpr bool HelpCellsUnique() {
  for (size_t i = 0; i < kVerbs.size(); ++i) {
    const VerbRow& a = kVerbs[i];
    if (a.helpLine < 0) continue;
    if (a.helpLine >= kHelpLines || a.helpColumn < 0 || a.helpColumn >= kHelpColumns) return false;
    for (size_t j = i + 1; j < kVerbs.size(); ++j) {
      if (a.helpLine == kVerbs[j].helpLine && a.helpColumn == kVerbs[j].helpColumn) return false;
    }
  }
  return true;
}
static_assert(HelpCellsUnique(), "each HELP cell lists one verb");

bool Matches(const VerbRow& row, std::string_view verb) {
  if (row.flags & kPrefix) {
    return verb.size() >= row.name.size() && EqualsNoCase(verb.substr(0, row.name.size()), row.name);
  }
  return EqualsNoCase(verb, row.name);
}

}  // namespace

const VerbRow* FindVerb(std::string_view verb) {
  for (const VerbRow& row : kVerbs) {
    if (Matches(row, verb)) return &row;
  }
  return nullptr;
}

const VerbRow* RowFor(Command command) {
  for (const VerbRow& row : kVerbs) {
    if (row.command == command && !(row.flags & kAlias)) return &row;
  }
  return nullptr;
}

bool IsOptIn(Command command) {
  const VerbRow* row = RowFor(command);
  return row && (row->flags & kOptIn);
}

Command RecogniseVerb(std::string_view verb) {
  const VerbRow* row = FindVerb(verb);
  return row ? row->command : cmdHostDefined;
}

std::string_view CommandName(Command command) {
  const VerbRow* row = RowFor(command);
  return row ? row->name : std::string_view();
}

std::string HelpGrid() {
  std::string grid;
  for (int line = 0; line < kHelpLines; ++line) {
    std::string text;
    for (int column = 0; column < kHelpColumns; ++column) {
      for (const VerbRow& row : kVerbs) {
        if (row.helpLine != line || row.helpColumn != column) continue;
        text.resize(std::max(text.size(), kHelpColumnStart[static_cast<size_t>(column)]), ' ');
        text += row.name;
      }
    }
    grid += text + "\r\n";
  }
  return grid;
}

}  // namespace quor::ftp
