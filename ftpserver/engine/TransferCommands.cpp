// PORT, PASV, REST, RETR, STOR, STOU, APPE and ABOR, and the start of every transfer.
#include <sys/stat.h>

#include <limits>
#include <optional>
#include <utility>

#include "common/ErrorConstants.h"
#include "ftpserver/engine/ActivityLog.h"
#include "ftpserver/engine/CommandHandlers.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/PathMapping.h"
#include "ftpserver/engine/Reply.h"
#include "ftpserver/engine/SecureDataConnection.h"
#include "ftpserver/engine/SessionRoot.h"
#include "ftpserver/engine/TlsPolicy.h"
#include "ftpserver/engine/Transfers.h"
#include "outside/transport/SecureTcp.h"
#include "platform/BeneathRoot.h"
#include "platform/ClassTable.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"

namespace quor::ftp {
namespace {

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

void NoDataConnection(SecureTcp& connection, SessionRecord& record, Command command,
                      const FixedReply& reply = kNoDataConnection) {
  record.Mode = DataMode::kNone;
  SendFixedAndLog(connection, record, command, reply);
}

// What RETR, STOR, STOU and APPE read from their line.
struct TransferTarget {
  std::string argument;   // as the client sent it, for the 150 text
  std::string belowRoot;  // what is opened, beneath the session's root
  std::string filePath;   // the file as the host is shown it (a stream's FileName)
  bool directoryOk = false;
};


std::string CurrentPathOf(const SessionRecord& record) {
  Ref<FtpUser> user = record.Session->User();
  return user ? user->CurrentPath() : std::string("\\");
}

// The line's Target (blanks inside kept: file names may hold them). Empty: the command's
// 500 reply was sent.
std::optional<TransferTarget> ReadTarget(SecureTcp& connection, SessionRecord& record,
                                         const CommandLine& line) {
  auto argument = line.Target();
  if (!argument) {
    RefuseMissingArgument(connection, record, line.command);
    return std::nullopt;
  }
  TransferTarget target;
  target.argument = std::move(*argument);
  const std::string root = SessionRootText(record);
  const auto beneath = SessionRootOf(record);
  const std::string current = CurrentPathOf(record);
  // The directory must exist inside the root as a whole; the file name itself is not
  // checked, since an upload creates it. This only chooses the refusal's text: the open
  // itself is what keeps the file inside the root.
  const size_t slash = target.argument.find_last_of("/\\");
  const std::string directory =
      slash == std::string::npos ? std::string() : target.argument.substr(0, slash);
  // A zero byte would end the name early at the open call, naming another file than the
  // one checked.
  target.directoryOk = target.argument.find('\0') == std::string::npos && beneath &&
                       ResolveForCreate(*beneath, directory, current, false).has_value();
  target.belowRoot = PathBelowRoot(target.argument, current);
  target.filePath = FileSystemPath(root) + target.belowRoot;
  return target;
}

// Status 550 with the text appended to what the host left.
void SetRefusal(FtpResponse& response, std::string_view text) {
  response.SetStatus(550);
  response.SetStatusText(response.StatusText() + std::string(text));
}

void SetOpening(FtpResponse& response, const SessionRecord& record, const std::string& name) {
  response.SetStatus(150);
  response.SetStatusText(response.StatusText() +
                         (record.TransferType == 'A' ? "Opening ASCII mode data connection for file "
                                                     : "Opening BINARY mode data connection for file ") +
                         name);
}

// Linux has no read-only attribute; a file that nobody may write is the nearest thing.
// Asked of the stream's own descriptor: the name may lead elsewhere by now.
bool IsReadOnly(const QuorStream& stream) {
  struct stat st {};
  if (!stream.IsOpen() || ::fstat(stream.fd(), &st) != 0) return true;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// The identity the session's control connection was accepted with: its data connections
// present the same one, and resume TLS sessions from its cache, even after the host has
// given the listener a renewed certificate for new connections.
Ref<Certificate> SessionCertificate(const SessionRecord& record) {
  if (record.Connection) {
    if (Ref<Certificate> own = record.Connection->GetCertificate()) return own;
  }
  return record.Server->ListenerCertificate();
}

// An account whose uploads may only create files (ReplaceFiles off, a setting of our own).
bool MayReplace(const SessionRecord& record) {
  Ref<FtpUser> user = record.Session->User();
  return !user || user->ReplaceFiles();
}

Ref<QuorStream> NewStream() { return CreateInstance<QuorStream>(kQuorStreamProgId); }

// The target's file opened by mode beneath the session's root; none when it cannot be
// opened there (missing, or reached only through a link that leads out).
bool OpenTarget(QuorStream& stream, const SessionRecord& record, const TransferTarget& target) {
  const auto root = SessionRootOf(record);
  return root && Succeeded(stream.OpenBeneath(root, target.belowRoot, target.filePath));
}

Ref<QuorStream> OpenStream(int32_t mode, const SessionRecord& record,
                           const TransferTarget& target) {
  Ref<QuorStream> stream = NewStream();
  if (!stream) return {};
  stream->SetFileMode(mode);
  if (!OpenTarget(*stream, record, target)) return {};
  return stream;
}

// RETR and APPE: the target's file opened by mode beneath the root; none, with the refusal
// set in the response, when its directory is not there or the file cannot be opened.
Ref<QuorStream> OpenOrRefuse(SessionRecord& record, const TransferTarget& target, int32_t mode,
                             std::string_view cannotOpen) {
  if (!target.directoryOk) {
    SetRefusal(*record.Response, kPermissionDeniedText);
    return {};
  }
  Ref<QuorStream> stream = OpenStream(mode, record, target);
  if (!stream) SetRefusal(*record.Response, cannotOpen);
  return stream;
}

// STOR, STOU and APPE: a name that could not be read back is refused before anything is
// created or the host is asked.
bool RefusedName(SessionRecord& record, const TransferTarget& target) {
  if (IsCreatableName(target.argument)) return false;
  record.Response->SetStatus(kNameNotAllowed.status);
  record.Response->SetStatusText(std::string(kNameNotAllowed.text));
  return true;
}

// The 150 text and the stream the transfer will move.
void Offer(SessionRecord& record, const TransferTarget& target, Ref<QuorStream> stream) {
  SetOpening(*record.Response, record, target.argument);
  record.Response->SetData(std::move(stream));
}

void RaiseStore(SessionRecord& record, bool unique) {
  record.Server->RaiseEvent(evStore, {Variant(record.Request), Variant(record.Response),
                                      Variant::Bool16Value(unique ? -1 : 0)});
}

// STOR and STOU: the event first (the host may store elsewhere or refuse), then the file.
void HandleUpload(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  const Command command = line.command;
  auto target = ReadTarget(connection, record, line);
  if (!target) return;
  const bool unique = command == cmdStou;
  FtpResponse& response = *record.Response;
  if (RefusedName(record, *target)) return StartTransfer(connection, record, false, command);
  if (!target->directoryOk) {
    SetRefusal(response, kPermissionDeniedText);
    return StartTransfer(connection, record, false, command);
  }
  response.SetData(NewStream());
  RaiseStore(record, unique);
  if (response.Status() >= 400) {
    if (unique) SetRefusal(response, kPermissionDeniedText);
    return StartTransfer(connection, record, false, command);
  }
  Ref<QuorStream> stream = response.Data();
  if (!stream) return StartTransfer(connection, record, false, command);
  if (unique) {
    stream->SetFileMode(createUnique);
  } else {
    stream->SetFileMode(!MayReplace(record)          ? createNew
                        : record.RestartOffset != 0 ? createOpen
                                                    : createAlways);
  }
  // The old content goes only once the data connection is up: a STOR whose connection
  // never comes up leaves the file as it was.
  stream->SetTruncateDeferred(true);
  // A host that set FileName chose where the bytes go, and its own path is trusted as
  // the host's; the client's name is opened only beneath the root.
  const bool opened =
      !stream->FileName().empty() || OpenTarget(*stream, record, *target);
  if (!opened) {
    SetRefusal(response, kPermissionDeniedText);
  } else if (!unique && IsReadOnly(*stream)) {
    SetRefusal(response, kReadOnlyText);
  } else if (record.RestartOffset > stream->Size()) {
    // A restart beyond the end would leave a hole the client never sent, or name a byte
    // no file can hold; nothing could be stored there as asked.
    response.SetStatus(554);
    response.SetStatusText(response.StatusText() + std::string(kInvalidRestText));
  } else {
    stream->SetPosition(record.RestartOffset);
    SetOpening(response, record, target->argument);
  }
  StartTransfer(connection, record, false, command);
}

}  // namespace

std::optional<uint64_t> ReadDecimal(std::string_view text, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

void DiscardDataConnection(SessionRecord& record) {
  if (Ref<SecureDataConnection> data = std::move(record.DataConnection)) {
    data->CloseDataConnection();
  }
}

bool RefusedAfterEpsvAll(SecureTcp& connection, SessionRecord& record, Command command) {
  if (!record.ExtendedPassiveOnly) return false;
  SendLineAndLog(connection, record, command, 503,
                 std::string(CommandName(command)) + " not allowed after EPSV ALL.");
  return true;
}

namespace {

// Where the server requires it, the data connection must prove with its TLS session that
// it comes from this control connection's client. A control connection in the clear (a
// mode that protects only data) has no session to resume, so its data connections cannot
// be bound.
void BindToControlSession(const SecureTcp& connection, const SessionRecord& record,
                          SecureDataConnection& data) {
  const ServerSettings& settings = record.Server->Settings();
  if (settings.tlsSessionReuse && ProtectsData(settings.authentication) &&
      connection.Protocol() != secureNone) {
    data.RequireSessionOf(connection);
  }
}

}  // namespace

void PrepareActive(SecureTcp& connection, SessionRecord& record, Command command, std::string host,
                   int32_t port, const FixedReply& ok) {
  auto data = MakeRef<SecureDataConnection>();
  if (!data->Usable()) return NoDataConnection(connection, record, command);
  data->TcpConnection->SetProtocol(DataProtocol(*record.Server));
  BindToControlSession(connection, record, *data);
  record.PortHost = std::move(host);
  record.PortNumber = port;
  record.DataConnection = data;
  record.Mode = DataMode::kActive;
  record.RestartOffset = 0;
  SendFixedAndLog(connection, record, command, ok);
}

namespace {

// A listener that no transfer has taken by the data timeout is closed and its port freed:
// a client that asked for it and went quiet would otherwise hold a port of a small
// --pasv-ports range until its session ends. The session goes on; its next transfer
// command finds no data connection, as after a transfer.
void ExpirePassiveLater(SessionRecord& record) {
  MessageLoop& loop = MessageLoop::Current();
  if (record.PassiveExpiryTimer) loop.StopTimer(record.PassiveExpiryTimer);
  SessionRecord* owner = &record;
  // Only the listener's identity, no counted reference: the data connection holds the
  // control connection, which holds the record, so a reference here would keep the record
  // (and this timer with it) alive after its session ended. The record stops this timer
  // when it goes, so the pointer is live whenever it fires.
  const SecureDataConnection* listening = record.DataConnection.get();
  const uint64_t opened = ++record.PassiveOpenings;
  record.PassiveExpiryTimer =
      loop.StartTimer(record.Server->Settings().dataTimeoutMs, [owner, listening, opened] {
        MessageLoop::Current().StopTimer(std::exchange(owner->PassiveExpiryTimer, 0));
        if (owner->PassiveOpenings != opened || owner->Mode != DataMode::kPassive ||
            owner->DataConnection.get() != listening || owner->TransferActive) {
          return;
        }
        DiscardDataConnection(*owner);
        owner->Mode = DataMode::kNone;
      });
}

}  // namespace

int32_t OpenPassive(SecureTcp& connection, SessionRecord& record, Command command) {
  DiscardDataConnection(record);
  auto data = MakeRef<SecureDataConnection>();
  if (!data->Usable()) {
    NoDataConnection(connection, record, command);
    return 0;
  }
  const int32_t protocol = DataProtocol(*record.Server);
  data->TcpConnection->SetProtocol(protocol);
  data->Outbound = false;
  if (ProtectsData(record.Server->Settings().authentication)) {
    data->TcpConnection->SetCertificate(SessionCertificate(record));
  }
  BindToControlSession(connection, record, *data);
  const ServerSettings& settings = record.Server->Settings();
  const HResult listening =
      data->ListenPassive(connection.LocalAddress(), connection.RemoteAddress(),
                          settings.passivePortFirst, settings.passivePortLast);
  if (Failed(listening)) {
    // Every port of the operator's range is taken: say so at once rather than leave the
    // client waiting on a port that nobody listens on.
    const bool exhausted = settings.passivePortFirst > 0 &&
                           (listening & 0xFFFF) == (ptAddressInUse & 0xFFFF);
    NoDataConnection(connection, record, command,
                     exhausted ? kCannotOpenDataConnection : kNoDataConnection);
    return 0;
  }
  record.DataConnection = data;
  record.Mode = DataMode::kPassive;
  record.RestartOffset = 0;
  ExpirePassiveLater(record);
  return data->PassiveListener->LocalPort();
}

PortArgument ParsePortArgument(std::string_view text) {
  text = TrimBlanks(text);
  uint64_t numbers[6];
  for (int i = 0; i < 6; ++i) {
    const size_t comma = i < 5 ? text.find(',') : text.size();
    if (comma == std::string_view::npos) return {};  // fewer than six numbers
    auto number = ReadDecimal(text.substr(0, comma), 3);
    if (!number || *number > 255) return {PortArgument::Verdict::kOutOfRange, {}, 0};
    numbers[i] = *number;
    text.remove_prefix(i < 5 ? comma + 1 : comma);
  }
  PortArgument result{PortArgument::Verdict::kValid, {}, 0};
  for (int i = 0; i < 4; ++i) result.host += (i ? "." : "") + std::to_string(numbers[i]);
  result.port = static_cast<int32_t>(numbers[4] * 256 + numbers[5]);
  // A privileged port belongs to a system service (SSH, SMTP); a client's data port never
  // is one, so such a PORT only serves to aim our connection at that service.
  if (result.port < 1024) return {PortArgument::Verdict::kOutOfRange, {}, 0};
  return result;
}

std::string FormatPassiveAddress(std::string_view address, int32_t port) {
  std::string text(address);
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  const uint32_t p = static_cast<uint32_t>(port);
  return text + "," + std::to_string((p / 256) % 256) + "," + std::to_string(p % 256);
}

int32_t DataProtocol(const EngineHost& server) {
  return DataProtocol(server.Settings().authentication, server.ListenerProtocol());
}

void FireEndEvent(SessionRecord& record, int32_t command) {
  if (!record.Server->Settings().endEvent) return;
  switch (command) {
    case cmdRetr:
      return RaiseRequestEvent(record, evRetrieve);
    case cmdStor:
      return RaiseStore(record, false);
    case cmdStou:
      return RaiseStore(record, true);
    case cmdAppe:
      return RaiseRequestEvent(record, evAppend);
    case cmdList:
    case cmdNlst:
      return RaiseRequestEvent(record, evList);
    case cmdHostDefined:
      record.Server->RaiseEvent(
          evCommand, {Variant(std::string()), Variant(record.Request), Variant(record.Response)});
      return;
    default:
      return;
  }
}

void StartTransfer(SecureTcp& connection, SessionRecord& record, bool outbound,
                   Command command) {
  FtpResponse& response = *record.Response;
  const bool logged = command != cmdHostDefined;
  auto log = [&](int32_t status) {
    if (logged) WriteActivityLine(connection, record, status, CommandName(command));
  };
  // A refusal, or a session whose control connection closed while its event ran.
  if (response.Status() >= 400 || !record.Connection) {
    const std::string reply = FormatReply(response.Status(), response.StatusText());
    FireEndEvent(record, command);
    SendReply(connection, reply);
    log(response.Status());
    // A refused upload's stream would otherwise keep its file locked against every other
    // session until this session's next command.
    response.SetData(nullptr);
    return;
  }
  if (!response.Data()) {
    FireEndEvent(record, command);
    SendReply(connection, ReplyLine(kNoStreamPermissionDenied));
    log(kNoStreamPermissionDenied.status);
    return;
  }
  Ref<SecureDataConnection> data = record.DataConnection;
  if (!data || !data->Usable()) {
    SendReply(connection, ReplyLine(kNoDataConnection));
    log(kNoDataConnection.status);
    return;
  }
  data->Outbound = outbound;
  data->DataStream = response.TakeData();
  data->ControlConnection = Ref<SecureTcp>(&connection);
  data->OwnerRecord = &record;
  data->StartingCommand = command;
  data->ServerObject = record.Server;
  record.Session->SetTransferBusy(true);
  record.TransferActive = true;
  // The idle sweep leaves a session with a transfer alone; this is what ends one that
  // never connects or stops moving.
  data->StartWatchdog(record.Server->Settings().dataTimeoutMs,
                      record.Server->Settings().stallTimeoutMs);
  if (Ref<FtpUser> user = record.Session->User()) {
    data->LimitRate(outbound ? user->DownloadRate() : user->UploadRate());
    if (!outbound) data->LimitUpload(user->UploadAllowance());
  }

  SendReply(connection, FormatReply(response.Status(), response.StatusText()));
  log(response.Status());

  if (record.Mode == DataMode::kActive) {
    if (ProtectsData(record.Server->Settings().authentication)) {
      data->TcpConnection->SetCertificate(SessionCertificate(record));
    }
    // A connect refused on the spot reports no closed state; without a completion of our
    // own the session would wait for ever with only ABOR accepted.
    if (Failed(data->ConnectActive(record.PortHost, record.PortNumber, command)) &&
        data->TcpConnection->State() == tcpClosed) {
      data->PostCompletion();
    }
  } else {
    data->CatchUp();
  }
}

void StartHostTransfer(SecureTcp& connection, SessionRecord& record) {
  if (record.Mode == DataMode::kNone) {
    SendReply(connection, ReplyLine(kNoDataConnection));
    return;
  }
  StartTransfer(connection, record, record.Response->TransferDown(), cmdHostDefined);
}

void HandlePort(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  if (RefusedAfterEpsvAll(connection, record, cmdPort)) return;
  DiscardDataConnection(record);
  PortArgument port = ParsePortArgument(line.ArgumentBytes());
  record.PortHost.clear();
  record.PortNumber = 0;
  if (port.verdict == PortArgument::Verdict::kOutOfRange) {
    record.Mode = DataMode::kNone;
    return SendFixedAndLog(connection, record, cmdPort, kSyntaxError);
  }
  // We connect only to the client's own address: otherwise any client could make us
  // connect to, and send chosen bytes to, a third host (the "bounce" attack).
  if (port.verdict != PortArgument::Verdict::kValid || port.host != connection.RemoteAddress()) {
    record.Mode = DataMode::kNone;
    return SendFixedAndLog(connection, record, cmdPort, kPortNotUnderstood);
  }
  PrepareActive(connection, record, cmdPort, std::move(port.host), port.port, kPortOk);
}

void HandlePasv(SecureTcp& connection, SessionRecord& record, const CommandLine&) {
  if (RefusedAfterEpsvAll(connection, record, cmdPasv)) return;
  if (IsIpv6Address(connection.LocalAddress())) {
    DiscardDataConnection(record);
    return NoDataConnection(connection, record, cmdPasv, kPasvOverIpv6);
  }
  const int32_t port = OpenPassive(connection, record, cmdPasv);
  if (port == 0) return;
  // Behind NAT the address we listen on is not the one the client can reach.
  const std::string& announced = record.Server->Settings().passiveAddress;
  const std::string address = FormatPassiveAddress(
      announced.empty() ? record.DataConnection->PassiveListener->LocalAddress() : announced, port);
  SendLineAndLog(connection, record, cmdPasv, 227, "Entering Passive Mode (" + address + ")");
}

void HandleRest(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  if (!record.Server->Settings().restartAllowed) {
    return SendFixedAndLog(connection, record, cmdRest, kRestNotAllowed);
  }
  const std::string_view argument = TrimBlanks(line.ArgumentBytes());
  if (argument.empty()) return RefuseMissingArgument(connection, record, cmdRest);
  // At most 19 digits: every such number fits in 63 bits, a longer one names no byte.
  auto offset = ReadDecimal(argument, 19);
  if (!offset || *offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return SendFixedAndLog(connection, record, cmdRest, kSyntaxError);
  }
  record.RestartOffset = static_cast<int64_t>(*offset);
  SendLineAndLog(connection, record, cmdRest, 350,
                 "Restarting at " + std::to_string(record.RestartOffset) +
                     ". Send STORE or RETRIEVE to initiate transfer.");
}

void HandleRetr(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  auto target = ReadTarget(connection, record, line);
  if (!target) return;
  if (Ref<QuorStream> stream = OpenOrRefuse(record, *target, createExisting, kNoSuchFileText)) {
    stream->SetPosition(record.RestartOffset);
    Offer(record, *target, std::move(stream));
  }
  // Raised also for a file that was not found: the host may supply one of its own.
  RaiseRequestEvent(record, evRetrieve);
  StartTransfer(connection, record, true, cmdRetr);
}

void HandleStor(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  HandleUpload(connection, record, line);
}

void HandleStou(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  HandleUpload(connection, record, line);
}

void HandleAppe(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  auto target = ReadTarget(connection, record, line);
  if (!target) return;
  if (RefusedName(record, *target)) return StartTransfer(connection, record, false, cmdAppe);
  const int32_t mode = MayReplace(record) ? createOpen : createNew;
  if (Ref<QuorStream> stream = OpenOrRefuse(record, *target, mode, kPermissionDeniedText)) {
    if (IsReadOnly(*stream)) {
      SetRefusal(*record.Response, kReadOnlyText);
    } else if (!stream->LockForWriting()) {
      // Another session reads it: refused now, as STOR is, rather than after the 150.
      SetRefusal(*record.Response, kPermissionDeniedText);
    } else {
      stream->SetPosition(stream->Size());
      Offer(record, *target, std::move(stream));
    }
  }
  RaiseRequestEvent(record, evAppend);
  StartTransfer(connection, record, false, cmdAppe);
}

void HandleAbor(SecureTcp& connection, SessionRecord& record, const CommandLine&) {
  Ref<SecureDataConnection> data = record.DataConnection;
  if (!data) return SendFixedAndLog(connection, record, cmdAbor, kAborOk);
  if (record.TransferActive) {
    SendFixedAndLog(connection, record, cmdAbor, kTransferAborted);
    data->EndTransfer(TransferOutcome::kAborted);
    return;
  }
  // Let go of the passive port before saying so: a session on another worker thread may
  // be given that port the moment the client has read the reply.
  data->CloseDataConnection();
  record.DataConnection = nullptr;
  record.Mode = DataMode::kNone;
  SendFixedAndLog(connection, record, cmdAbor, kTransferAborted);
}

}  // namespace quor::ftp
