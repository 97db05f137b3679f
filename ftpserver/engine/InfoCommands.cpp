// TYPE, STRU and MODE (transfer parameters), SYST, STAT, HELP, SITE and SMNT (answers
// the host may rewrite), and NOOP, REIN and ALLO. Only TYPE changes session state: the
// transfer type that the preliminary reply of a transfer names. No byte of a transfer is ever converted, so the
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
  FixedReply reply;
  char transferType;  // what TYPE sets; 0 for no change
};

constexpr std::array<LetterEntry, 4> kTypeLetters = {{
    {'A', kTypeSetA, 'A'},
    {'I', kTypeSetI, 'I'},
    // The byte size after L is not read: 8 is the only one this server moves.
    {'L', kTypeSetL, 'L'},
    {'E', kTypeENotImplemented, 0},
}};

constexpr std::array<LetterEntry, 3> kStruLetters = {{
    {'F', kStruFileOk, 0},
    {'P', kStruNotImplemented, 0},
    {'R', kStruNotImplemented, 0},
}};

constexpr std::array<LetterEntry, 3> kModeLetters = {{
    {'S', kModeStreamOk, 0},
    {'B', kModeNotImplemented, 0},
    {'C', kModeNotImplemented, 0},
}};

std::string HelpText() {
  return "The following commands are recognized.\r\n" + HelpGrid() + "Help command successful.";
}

template <size_t N>
void SetParameter(SecureTcp& connection, SessionRecord& record, const CommandLine& line,
                  const std::array<LetterEntry, N>& table) {
  auto letter = line.SingleLetter();
  if (!letter) return SendFixedAndLog(connection, record, line.command, kCommandNotUnderstood);
  for (const LetterEntry& entry : table) {
    if (AsciiLower(*letter) == AsciiLower(entry.letter)) {
      if (entry.transferType) record.TransferType = entry.transferType;
      return SendFixedAndLog(connection, record, line.command, entry.reply);
    }
  }
  // A well-formed letter that names nothing this server knows: the client learns that the
  // command was understood but that value is not served, and nothing changes.
  SendFixedAndLog(connection, record, line.command, kParameterNotImplemented);
}

// STAT, HELP, SITE and SMNT: a default reply that the host may replace in the event.
void HostAnswer(SecureTcp& connection, SessionRecord& record, Command command,
                SecureFtpServerEvent event, int32_t status, std::string text) {
  record.Response->SetStatus(status);
  record.Response->SetStatusText(std::move(text));
  RaiseRequestEvent(record, event);
  ReplyFromResponse(connection, record, command);
}

}  // namespace

void HandleType(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  SetParameter(connection, record, line, kTypeLetters);
}

void HandleStru(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  SetParameter(connection, record, line, kStruLetters);
}

void HandleMode(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  SetParameter(connection, record, line, kModeLetters);
}

void HandleSyst(SecureTcp& connection, SessionRecord& record, const CommandLine&) {
  ReplyAndLog(connection, record, cmdSyst, 215, record.Server->Settings().systemName);
}

void HandleStat(SecureTcp& connection, SessionRecord& record, const CommandLine&) {
  HostAnswer(connection, record, cmdStat, evStatus, 211, record.Server->Settings().status);
}

void HandleHelp(SecureTcp& connection, SessionRecord& record, const CommandLine&) {
  HostAnswer(connection, record, cmdHelp, evHelp, 214, HelpText());
}

void HandleSite(SecureTcp& connection, SessionRecord& record, const CommandLine&) {
  HostAnswer(connection, record, cmdSite, evSite, 502, "SITE command not implemented.");
}

void HandleSmnt(SecureTcp& connection, SessionRecord& record, const CommandLine&) {
  HostAnswer(connection, record, cmdSmnt, evStructureMount, 502, "SMNT command not implemented.");
}

void HandleNoop(SecureTcp& connection, SessionRecord& record, const CommandLine&) {
  SendFixedAndLog(connection, record, cmdNoop, kNoopOk);
}

void HandleUnimplemented(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  SendLineAndLog(connection, record, line.command, 502,
                 std::string(CommandName(line.command)) + " command not implemented.");
}

}  // namespace quor::ftp
