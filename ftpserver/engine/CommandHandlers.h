// The command handlers, one per command number (see CommandTable.cpp for the mapping).
#pragma once

#include "ftpserver/engine/CommandDispatch.h"

namespace quor::ftp {

#define QUOR_FTP_HANDLER(name)                                                   \
  void name(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd, \
            SessionRecord& record)

QUOR_FTP_HANDLER(HandleHostDefined);
QUOR_FTP_HANDLER(HandleUser);
QUOR_FTP_HANDLER(HandlePass);
QUOR_FTP_HANDLER(HandleAcct);
QUOR_FTP_HANDLER(HandleQuit);
QUOR_FTP_HANDLER(HandleAuth);
// Path and file commands (FileCommands.cpp).
QUOR_FTP_HANDLER(HandleCwd);
QUOR_FTP_HANDLER(HandleCdup);
QUOR_FTP_HANDLER(HandlePwd);
QUOR_FTP_HANDLER(HandleMkd);
QUOR_FTP_HANDLER(HandleRmd);
QUOR_FTP_HANDLER(HandleDele);
QUOR_FTP_HANDLER(HandleRnfr);
QUOR_FTP_HANDLER(HandleRnto);
QUOR_FTP_HANDLER(HandleSize);
// Transfer parameters and informational commands (InfoCommands.cpp).
QUOR_FTP_HANDLER(HandleType);
QUOR_FTP_HANDLER(HandleStru);
QUOR_FTP_HANDLER(HandleMode);
QUOR_FTP_HANDLER(HandleSyst);
QUOR_FTP_HANDLER(HandleStat);
QUOR_FTP_HANDLER(HandleHelp);
QUOR_FTP_HANDLER(HandleSite);
QUOR_FTP_HANDLER(HandleSmnt);
// Data connections and transfers (TransferCommands.cpp) and listings (ListingCommands.cpp).
QUOR_FTP_HANDLER(HandlePort);
QUOR_FTP_HANDLER(HandlePasv);
QUOR_FTP_HANDLER(HandleRest);
QUOR_FTP_HANDLER(HandleStor);
QUOR_FTP_HANDLER(HandleStou);
QUOR_FTP_HANDLER(HandleRetr);
QUOR_FTP_HANDLER(HandleList);
QUOR_FTP_HANDLER(HandleNlst);
QUOR_FTP_HANDLER(HandleAppe);
QUOR_FTP_HANDLER(HandleAbor);

// Verbs whose handlers this build does not have: the login test, then
// "502 <VERB> command not implemented." written to the log.
template <Command C>
QUOR_FTP_HANDLER(HandleNotImplemented);

#undef QUOR_FTP_HANDLER

}  // namespace quor::ftp
