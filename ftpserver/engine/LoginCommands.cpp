// USER, PASS, ACCT and QUIT: opening and closing a session's login.
#include "ftpserver/engine/CommandHandlers.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/HashLogin.h"
#include "ftpserver/engine/Reply.h"
#include "outside/transport/SecureTcp.h"
#include "platform/ClassTable.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"

namespace quor::ftp {
namespace {

constexpr std::string_view kAlreadyLoggedIn = "530 Already logged in.\r\n";

bool HashLoginOn(const SessionRecord& record) {
  return (record.Server->Settings().authentication & atHashLogin) != 0;
}

// "331 Password required for <name>." with the challenge, when the hash login asks for
// one, between the final "." and the line end.
std::string PasswordPrompt(SessionRecord& record, std::string_view name, bool withChallenge) {
  std::string reply = "331 Password required for " + ToProtocolText(name) + ".";
  if (withChallenge) reply += MakeChallenge(record, record.Server->HashKeys());
  return reply + "\r\n";
}

// The password bytes: from the first non-blank byte to the first LF, less a CR before it.
std::optional<std::string_view> PasswordBytes(Byte* parameterStart, Byte* lineEnd) {
  Byte* start = SkipWhitespace(parameterStart, lineEnd);
  if (start >= lineEnd) return std::nullopt;
  Byte* end = FindByte(start, lineEnd, '\n');
  if (end > start && end[-1] == '\r') --end;
  return std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(end - start));
}

constexpr std::string_view kLoginIncorrect = "530 Login incorrect.\r\n";

// Sends a refused PASS's reply, then ends the connection when it was one refusal too many,
// or, after a held reply, lets in the lines that waited.
void SendRefusal(SecureTcp& connection, SessionRecord& record, const std::string& reply,
                 bool wasHeld) {
  SendFixedAndLog(connection, record, cmdPass, reply);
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
void RefuseLogin(SecureTcp& connection, SessionRecord& record, std::string reply,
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

// In the explicit modes a name and password sent before AUTH cross the network in the
// clear; a server that insists on TLS refuses them before the password is sent.
bool RefusesPlainLogin(const SecureTcp& connection, const SessionRecord& record) {
  const ServerSettings& settings = record.Server->Settings();
  return !settings.plainLoginAllowed && IsExplicitMode(settings.authentication) &&
         connection.Protocol() == secureNone;
}

}  // namespace

void HandleUser(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd,
                SessionRecord& record) {
  if (IsLoggedIn(record)) return SendFixedAndLog(connection, record, cmdUser, kAlreadyLoggedIn);
  FillParameters(record, parameterStart, lineEnd);
  if (record.Request->Parameters().Count() == 0) {
    return SendFixedAndLog(connection, record, cmdUser,
                           "530 Please login with USER and PASS.\r\n");
  }
  if (RefusesPlainLogin(connection, record)) {
    return SendFixedAndLog(connection, record, cmdUser,
                           "530 Log in over TLS: send AUTH TLS first.\r\n");
  }
  record.PendingUserName = ReadValueToLineEnd(parameterStart, lineEnd);
  const bool account = record.Server->Settings().requestAccountInfo;
  std::string reply;
  if (account) {
    reply = "332 Account required for " + ToProtocolText(*record.PendingUserName) + ".\r\n";
  } else {
    reply = PasswordPrompt(record, *record.PendingUserName, HashLoginOn(record));
  }
  SendFixedAndLog(connection, record, cmdUser, reply);
}

void HandleAcct(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd,
                SessionRecord& record) {
  if (IsLoggedIn(record)) return SendFixedAndLog(connection, record, cmdAcct, kAlreadyLoggedIn);
  FillParameters(record, parameterStart, lineEnd);
  if (record.Request->Parameters().Count() == 0) {
    // Without RequestAccountInfo nobody asked for an account; a client still gets a reply
    // it can act on instead of waiting for one that never comes.
    return SendFixedAndLog(connection, record, cmdAcct,
                           record.Server->Settings().requestAccountInfo
                               ? "530 Account required for login.\r\n"
                               : "501 Syntax error in parameters or arguments.\r\n");
  }
  record.AccountInfo = ReadValueToLineEnd(parameterStart, lineEnd);
  // Before any USER the prompt names nobody; the account is kept for the login that
  // follows, and a PASS sent now gets "503 Login with USER first.".
  SendFixedAndLog(connection, record, cmdAcct,
                  PasswordPrompt(record, record.PendingUserName.value_or(""),
                                 HashLoginOn(record)));
}

void HandlePass(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd,
                SessionRecord& record) {
  ResetResponse(*record.Response);
  ResetRequest(*record.Request);
  if (IsLoggedIn(record) || !record.PendingUserName) {
    return SendFixedAndLog(connection, record, cmdPass, "503 Login with USER first.\r\n");
  }
  const std::string name = *std::exchange(record.PendingUserName, std::nullopt);
  auto password = PasswordBytes(parameterStart, lineEnd);

  std::optional<std::string> decoded;
  if (HashLoginOn(record)) {
    // An answer that cannot be decoded (too short, or no challenge was ever sent) would
    // yield a password made of undefined bytes; refuse it before the host sees it.
    if (password) decoded = DecodeAnswer(record, record.Server->HashKeys(), *password);
    if (!decoded) return RefuseLogin(connection, record, std::string(kLoginIncorrect));
  }
  // An address that has failed too often is not asked again for a while: its guesses are
  // refused without reaching the host, so they teach it nothing.
  if (record.Server->RefusesAddress(connection.RemoteAddress())) {
    return RefuseLogin(connection, record, std::string(kLoginIncorrect), false);
  }

  Ref<FtpUser> user = CreateInstance<FtpUser>(kFtpUserProgId);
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
    RefuseLogin(connection, record,
                FormatReply(record.Response->Status(), record.Response->StatusText()));
  } else if (record.Session->User()) {
    ReplyFromResponse(connection, record, cmdPass);
  } else {
    RefuseLogin(connection, record, std::string(kLoginIncorrect));
  }
}

void HandleQuit(SecureTcp& connection, Byte*, Byte*, SessionRecord& record) {
  record.Request->Parameters().Clear();
  ResetResponse(*record.Response);
  ResetRequest(*record.Request);
  record.Response->SetStatus(221);
  record.Response->SetStatusText(record.Server->Settings().quitMessage);
  RaiseRequestEvent(record, evLogout);
  ReplyFromResponse(connection, record, cmdQuit);
  connection.Close();
}

}  // namespace quor::ftp
