#include <array>

#include "ftpserver/engine/CommandHandlers.h"
#include "ftpserver/engine/Reply.h"

namespace quor::ftp {

template <Command C>
void HandleNotImplemented(SecureTcp& connection, Byte*, Byte*, SessionRecord& record) {
  if (RefuseUnlessLoggedIn(connection, record, C)) return;
  SendFixedAndLog(connection, record, C,
                  "502 " + std::string(CommandName(C)) + " command not implemented.\r\n");
}

namespace {

// Indexed by command number. REIN, ALLO and NOOP are answered by the dispatcher itself.
constexpr std::array<CommandHandler, 36> kHandlers = {
    HandleHostDefined,                  // 0
    HandleUser,                         // 1 USER
    HandlePass,                         // 2 PASS
    HandleAcct,                         // 3 ACCT
    HandleCwd,                          // 4 CWD
    HandleCdup,                         // 5 CDUP
    HandleSmnt,                         // 6 SMNT
    nullptr,                            // 7 REIN
    HandleQuit,                         // 8 QUIT
    HandlePort,                         // 9 PORT
    HandlePasv,                         // 10 PASV
    HandleMode,                         // 11 MODE
    HandleType,                         // 12 TYPE
    HandleStru,                         // 13 STRU
    nullptr,                            // 14 ALLO
    HandleRest,                         // 15 REST
    HandleStor,                         // 16 STOR
    HandleStou,                         // 17 STOU
    HandleRetr,                         // 18 RETR
    HandleList,                         // 19 LIST
    HandleNlst,                         // 20 NLST
    HandleAppe,                         // 21 APPE
    HandleRnfr,                         // 22 RNFR
    HandleRnto,                         // 23 RNTO
    HandleDele,                         // 24 DELE
    HandleRmd,                          // 25 RMD, XRMD
    HandleMkd,                          // 26 MKD, XMKD
    HandlePwd,                          // 27 PWD, XPWD
    HandleAbor,                         // 28 Telnet IP/DM + ABOR
    HandleSyst,                         // 29 SYST
    HandleStat,                         // 30 STAT
    HandleHelp,                         // 31 HELP
    HandleSite,                         // 32 SITE
    nullptr,                            // 33 NOOP
    HandleSize,                         // 34 SIZE
    HandleAuth,                         // 35 AUTH
};

}  // namespace

CommandHandler HandlerFor(Command command) { return kHandlers[static_cast<size_t>(command)]; }

}  // namespace quor::ftp
