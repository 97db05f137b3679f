// USER, PASS, ACCT and QUIT: opening and closing a session's login.
#include "ftpserver/engine/CommandHandlers.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/HashLogin.h"
#include "ftpserver/engine/Reply.h"
#include "outside/transport/SecureTcp.h"
#include "platform/ClassTable.h"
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

}  // namespace

void HandleUser(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd,
                SessionRecord& record) {
  if (IsLoggedIn(record)) return SendFixedAndLog(connection, record, cmdUser, kAlreadyLoggedIn);
  FillParameters(record, parameterStart, lineEnd);
  if (record.Request->Parameters().Count() == 0) {
    return SendFixedAndLog(connection, record, cmdUser,
                           "530 Please login with USER and PASS.\r\n");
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
    if (!decoded) {
      return SendFixedAndLog(connection, record, cmdPass, "530 Login incorrect.\r\n");
    }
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
    ReplyFromResponse(connection, record, cmdPass);
  } else if (record.Session->User()) {
    ReplyFromResponse(connection, record, cmdPass);
  } else {
    SendFixedAndLog(connection, record, cmdPass, "530 Login incorrect.\r\n");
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
