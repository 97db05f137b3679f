// The command handlers the verb table names (VerbTable.cpp). Each runs after the steps its
// row asks of the dispatcher, and sends the command's reply.
#pragma once

#include "ftpserver/engine/CommandDispatch.h"

namespace quor::ftp {

// Verbs the engine does not know go to the host as the Command event (HostCommand.cpp).
CommandHandler HandleHostDefined;
// Login and session (LoginCommands.cpp, AuthCommand.cpp).
CommandHandler HandleUser;
CommandHandler HandlePass;
CommandHandler HandleAcct;
CommandHandler HandleQuit;
CommandHandler HandleAuth;
// Path and file commands (FileCommands.cpp).
CommandHandler HandleCwd;
CommandHandler HandleCdup;
CommandHandler HandlePwd;
CommandHandler HandleMkd;
CommandHandler HandleRmd;
CommandHandler HandleDele;
CommandHandler HandleRnfr;
CommandHandler HandleRnto;
CommandHandler HandleSize;
// Transfer parameters and informational commands (InfoCommands.cpp).
CommandHandler HandleType;
CommandHandler HandleStru;
CommandHandler HandleMode;
CommandHandler HandleSyst;
CommandHandler HandleStat;
CommandHandler HandleHelp;
CommandHandler HandleSite;
CommandHandler HandleSmnt;
CommandHandler HandleNoop;
// REIN and ALLO: "502 <VERB> command not implemented." (InfoCommands.cpp).
CommandHandler HandleUnimplemented;
// Data connections and transfers (TransferCommands.cpp) and listings (ListingCommands.cpp).
CommandHandler HandlePort;
CommandHandler HandlePasv;
CommandHandler HandleRest;
CommandHandler HandleStor;
CommandHandler HandleStou;
CommandHandler HandleRetr;
CommandHandler HandleList;
CommandHandler HandleNlst;
CommandHandler HandleAppe;
CommandHandler HandleAbor;
// RFC 2428's extended data connections (ExtendedDataCommands.cpp), beyond the documented
// verbs.
CommandHandler HandleEpsv;
CommandHandler HandleEprt;

}  // namespace quor::ftp
