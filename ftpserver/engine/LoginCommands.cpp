// USER, PASS, ACCT and QUIT: opening and closing a session's login.
#include "ftpserver/engine/CommandHandlers.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/HashLogin.h"
#include "ftpserver/engine/Reply.h"
#include "ftpserver/engine/SessionRoot.h"
#include "outside/transport/SecureTcp.h"
#include "platform/ClassTable.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"

namespace quor::ftp {
namespace {

bool HashLoginOn(const SessionRecord& record) {
  return (record.Server->Settings().authentication & atHashLogin) != 0;
}

// "Password required for <name>." with the challenge, when the hash login asks for one,
// between the final "." and the line end; sent as 331.
std::string PasswordPrompt(SessionRecord& record, std::string_view name, bool withChallenge) {
  std::string text = "Password required for " + ToProtocolText(name) + ".";
  if (withChallenge) text += MakeChallenge(record, record.Server->HashKeys());
  return text;
}

// A refused PASS's reply as it will go out, with the status the log writes.
struct Refusal {
  int32_t status;
  std::string bytes;
};

Refusal IncorrectLogin() { return {kLoginIncorrect.status, ReplyLine(kLoginIncorrect)}; }

// Sends a refused PASS's reply, then ends the connection when it was one refusal too many,
// or, after a held reply, lets in the lines that waited.
void SendRefusal(SecureTcp& connection, SessionRecord& record, const Refusal& reply,
                 bool wasHeld) {
  SendAndLog(connection, record, cmdPass, reply.status, reply.bytes);
  const uint32_t most = record.Server->Settings().maxLoginFailures;
  if (most != 0 && record.LoginFailures >= most) {
    connection.Close();
  } else if (wasHeld) {
    record.Server->ResumeLines(connection);
  }
}

// Every refused PASS ends here. Guessing passwords is made slow: the reply waits on a loop
// timer (other sessions go on; this one reads nothing meanwhile, so pipelined guesses wait
// too), a connection gets only so many tries, and the address's failures are counted.
void RefuseLogin(SecureTcp& connection, SessionRecord& record, Refusal reply,
                 bool countForAddress = true) {
  ++record.LoginFailures;
  if (countForAddress) record.Server->NoteLoginFailure(connection.RemoteAddress());
  const uint32_t delay = record.Server->Settings().loginFailureDelayMs;
  if (delay == 0) return SendRefusal(connection, record, reply, false);
  SessionRecord* held = &record;
  // The record stops this timer when it goes, so the pointer is live whenever it fires.
  record.HeldReplyTimer =
      MessageLoop::Current().StartTimer(delay, [held, reply = std::move(reply)] {
        MessageLoop::Current().StopTimer(std::exchange(held->HeldReplyTimer, 0));
        if (held->Connection) SendRefusal(*held->Connection, *held, reply, true);
      });
}

bool RefusesPlainLoginOn(const SecureTcp& connection, const SessionRecord& record) {
  const ServerSettings& settings = record.Server->Settings();
  return RefusesPlainLogin(settings.authentication, settings.plainLoginAllowed,
                           connection.Protocol());
}

}  // namespace

void HandleUser(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  if (record.Request->Parameters().Count() == 0) {
    return SendFixedAndLog(connection, record, cmdUser, kPleaseLogin);
  }
  if (RefusesPlainLoginOn(connection, record)) {
    return SendFixedAndLog(connection, record, cmdUser, kLoginOverTls);
  }
  record.PendingUserName = line.ValueToLineEnd();
  if (record.Server->Settings().requestAccountInfo) {
    return SendLineAndLog(connection, record, cmdUser, 332,
                          "Account required for " + ToProtocolText(*record.PendingUserName) +
                              ".");
  }
  SendLineAndLog(connection, record, cmdUser, 331,
                 PasswordPrompt(record, *record.PendingUserName, HashLoginOn(record)));
}

void HandleAcct(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  if (record.Request->Parameters().Count() == 0) {
    // Without RequestAccountInfo nobody asked for an account; a client still gets a reply
    // it can act on instead of waiting for one that never comes.
    return SendFixedAndLog(connection, record, cmdAcct,
                           record.Server->Settings().requestAccountInfo ? kAccountRequired
                                                                        : kSyntaxError);
  }
  record.AccountInfo = line.ValueToLineEnd();
  // Before any USER the prompt names nobody; the account is kept for the login that
  // follows, and a PASS sent now gets "503 Login with USER first.".
  SendLineAndLog(connection, record, cmdAcct, 331,
                 PasswordPrompt(record, record.PendingUserName.value_or(""),
                                HashLoginOn(record)));
}

void HandlePass(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  if (IsLoggedIn(record) || !record.PendingUserName) {
    return SendFixedAndLog(connection, record, cmdPass, kLoginWithUserFirst);
  }
  const std::string name = *std::exchange(record.PendingUserName, std::nullopt);
  auto password = line.PasswordBytes();

  std::optional<std::string> decoded;
  if (HashLoginOn(record)) {
    // An answer that cannot be decoded (too short, or no challenge was ever sent) would
    // yield a password made of undefined bytes; refuse it before the host sees it.
    if (password) decoded = DecodeAnswer(record, record.Server->HashKeys(), *password);
    if (!decoded) return RefuseLogin(connection, record, IncorrectLogin());
  }
  // An address that has failed too often is not asked again for a while: its guesses are
  // refused without reaching the host, so they teach it nothing.
  if (record.Server->RefusesAddress(connection.RemoteAddress())) {
    return RefuseLogin(connection, record, IncorrectLogin(), false);
  }

  Ref<FtpUser> user = CreateInstance<FtpUser>(kFtpUserProgId);
  // A root of an earlier login of this connection is not this user's.
  record.Session->SetOwnRoot(nullptr, {});
  record.Session->SetUser(user);
  user->SetAccountInfo(record.AccountInfo);
  user->SetName(name);
  if (decoded) {
    user->SetPassword(*decoded);
  } else if (password) {
    user->SetPassword(FromProtocolText(*password));
  }
  record.Response->SetStatus(230);
  record.Response->SetStatusText("User " + ToProtocolText(name) + " logged in.\r\n");

  RaiseRequestEvent(record, evLogin);

  if (record.Response->Status() >= 400) {
    record.Session->SetUser(nullptr);
    const int32_t status = record.Response->Status();
    RefuseLogin(connection, record,
                {WireStatus(status), FormatReply(status, record.Response->StatusText())});
  } else if (Ref<FtpUser> kept = record.Session->User()) {
    if (!TakeSessionRoot(record, *kept)) {
      // The host's own directory is missing: no login rather than one that sees nothing,
      // and no mark against the address, whose password was right.
      record.Session->SetUser(nullptr);
      return RefuseLogin(connection, record, IncorrectLogin(), false);
    }
    ReplyFromResponse(connection, record, cmdPass);
  } else {
    RefuseLogin(connection, record, IncorrectLogin());
  }
}

void HandleQuit(SecureTcp& connection, SessionRecord& record, const CommandLine&) {
  record.Response->SetStatus(221);
  record.Response->SetStatusText(record.Server->Settings().quitMessage);
  RaiseRequestEvent(record, evLogout);
  ReplyFromResponse(connection, record, cmdQuit);
  connection.Close();
}

}  // namespace quor::ftp
