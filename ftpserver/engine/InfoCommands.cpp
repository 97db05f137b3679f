// TYPE, STRU and MODE (transfer parameters) and SYST, STAT, HELP, SITE and SMNT (answers
// the host may rewrite). Only TYPE changes session state: the transfer type that the
// preliminary reply of a transfer names. No byte of a transfer is ever converted, so the
// other parameters accept only the one value this server really works with.
#include <array>

#include "ftpserver/engine/CommandHandlers.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/Reply.h"
#include "platform/Text.h"

namespace quor::ftp {
namespace {

struct LetterEntry {
  char letter;  // upper case; the client's case does not matter
  std::string_view reply;
  char transferType;  // what TYPE sets; 0 for no change
};

constexpr std::array<LetterEntry, 4> kTypeLetters = {{
    {'A', "200 Type set to A.\r\n", 'A'},
    {'I', "200 Type set to I.\r\n", 'I'},
    // The byte size after L is not read: 8 is the only one this server moves.
    {'L', "200 Type set to L (byte size 8).\r\n", 'L'},
    {'E', "504 Type E not implemented.\r\n", 0},
}};

constexpr std::array<LetterEntry, 3> kStruLetters = {{
    {'F', "200 STRU F ok.\r\n", 0},
    {'P', "504 Unimplemented STRU type.\r\n", 0},
    {'R', "504 Unimplemented STRU type.\r\n", 0},
}};

constexpr std::array<LetterEntry, 3> kModeLetters = {{
    {'S', "200 MODE S ok.\r\n", 0},
    {'B', "504 Unimplemented MODE type.\r\n", 0},
    {'C', "504 Unimplemented MODE type.\r\n", 0},
}};

constexpr std::string_view kHelpText =
    "The following commands are recognized.\r\n"
    "USER    PASS    CWD    CDUP    SMNT    QUIT\r\n"
    "REIN    PORT    PASV   TYPE    STRU    MODE\r\n"
    "RETR    STOR    STOU   APPE    ALLO    REST\r\n"
    "RNFR    RNTO    ABOR   DELE    RMD     MKD\r\n"
    "PWD     LIST    NLST   SITE    SYST    STAT\r\n"
    "HELP    NOOP    SIZE\r\n"
    "Help command successful.";

// The parameter of TYPE, STRU and MODE: exactly one byte between blanks, whatever follows
// it ("TYPE A N" reads A, "TYPE AN" reads nothing).
std::optional<char> SingleLetter(Byte* parameterStart, Byte* lineEnd) {
  Byte* start = SkipWhitespace(parameterStart, lineEnd);
  if (start >= lineEnd || FindWhitespace(start, lineEnd) - start != 1) return std::nullopt;
  return static_cast<char>(*start);
}

template <size_t N>
void SetParameter(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd, SessionRecord& record,
                  Command command, const std::array<LetterEntry, N>& table) {
  if (RefuseUnlessLoggedIn(connection, record, command)) return;
  FillParameters(record, parameterStart, lineEnd);
  auto letter = SingleLetter(parameterStart, lineEnd);
  if (!letter)
    return SendFixedAndLog(connection, record, command, "500 Command not understood.\r\n");
  for (const LetterEntry& entry : table) {
    if (AsciiLower(*letter) == AsciiLower(entry.letter)) {
      if (entry.transferType) record.TransferType = entry.transferType;
      return SendFixedAndLog(connection, record, command, entry.reply);
    }
  }
  // A well-formed letter that names nothing this server knows: the client learns that the
  // command was understood but that value is not served, and nothing changes.
  SendFixedAndLog(connection, record, command,
                  "504 Command not implemented for that parameter.\r\n");
}

// STAT, HELP, SITE and SMNT: a default reply that the host may replace in the event.
void HostAnswer(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd, SessionRecord& record,
                Command command, SecureFtpServerEvent event, int32_t status, std::string text) {
  ResetResponse(*record.Response);
  ResetRequest(*record.Request);
  if (RefuseUnlessLoggedIn(connection, record, command)) return;
  FillParameters(record, parameterStart, lineEnd);
  record.Response->SetStatus(status);
  record.Response->SetStatusText(std::move(text));
  RaiseRequestEvent(record, event);
  ReplyFromResponse(connection, record, command);
}

}  // namespace

void HandleType(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd, SessionRecord& record) {
  SetParameter(connection, parameterStart, lineEnd, record, cmdType, kTypeLetters);
}

void HandleStru(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd, SessionRecord& record) {
  SetParameter(connection, parameterStart, lineEnd, record, cmdStru, kStruLetters);
}

void HandleMode(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd, SessionRecord& record) {
  SetParameter(connection, parameterStart, lineEnd, record, cmdMode, kModeLetters);
}

void HandleSyst(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd, SessionRecord& record) {
  if (RefuseUnlessLoggedIn(connection, record, cmdSyst)) return;
  FillParameters(record, parameterStart, lineEnd);
  ReplyAndLog(connection, record, cmdSyst, 215, record.Server->Settings().systemName);
}

void HandleStat(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd, SessionRecord& record) {
  HostAnswer(connection, parameterStart, lineEnd, record, cmdStat, evStatus, 211,
             record.Server->Settings().status);
}

void HandleHelp(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd, SessionRecord& record) {
  HostAnswer(connection, parameterStart, lineEnd, record, cmdHelp, evHelp, 214,
             std::string(kHelpText));
}

void HandleSite(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd, SessionRecord& record) {
  HostAnswer(connection, parameterStart, lineEnd, record, cmdSite, evSite, 502,
             "SITE command not implemented.");
}

void HandleSmnt(SecureTcp& connection, Byte* parameterStart, Byte* lineEnd, SessionRecord& record) {
  HostAnswer(connection, parameterStart, lineEnd, record, cmdSmnt, evStructureMount, 502,
             "SMNT command not implemented.");
}

}  // namespace quor::ftp
