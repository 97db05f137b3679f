/*
 * Runs an FTP server on a listener: it takes the listener's callbacks, admits or refuses each
 * connection, gives an accepted one a session record and passes its lines one by one to the
 * command dispatcher. The record sits in the connection's owner slot and in recordList_ from the
 * greeting until the close. Posted messages and the idle timer test alive_ before they touch the
 * server, since they can come due after it has gone. The public class forwards to Impl, and the
 * member table near the end offers many of the same methods to automation hosts by number.
 */
#include "ftpserver/control/SecureFtpServer.h"
#include "ftpserver/engine/SessionRoot.h"

#include "ftpserver/control/SecureFtpServerLibrary.h"
#include "common/ErrorMessageBox.h"

#include <arpa/inet.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <cstdlib>

#include "common/AboutDialog.h"
#include "common/ErrorConstants.h"
#include "ftpserver/control/SecureFtpServerImpl.h"
#include "ftpserver/control/ServerPictures.h"
#include "ftpserver/engine/CommandDispatch.h"
#include "ftpserver/engine/Reply.h"
#include "ftpserver/engine/SecureDataConnection.h"
#include "outside/Outside.h"
#include "platform/BeneathRoot.h"
#include "platform/ClassTable.h"
#include "platform/Paths.h"
#include "platform/PropertyPut.h"
#include "platform/Text.h"

namespace quor {
namespace {

constexpr const char* kRootInvalid = "Root directory is invalid or does not exist.";

// The deployment's key text, or, when none is configured, a random one: nothing that an
// attacker could guess is built in, and a host that wants the hash login sets SecretKey.
std::string DefaultSecretKey() {
  // A variable that is set but empty counts as not configured and falls through to the random key.
  if (const char* configured = std::getenv(kDefaultSecretKeyVariable); configured && *configured) {
    return configured;
  }
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each byte yields one character worth 6 bits, so 43 of them give 258 bits, just over 256.
  unsigned char random[43];
  RAND_bytes(random, sizeof random);
  std::string key;
  // The alphabet has 64 characters and 256 is a multiple of 64, so the low six bits pick each
  // character equally often. A byte of 200 gives 200 & 63 = 8, the letter I.
  for (unsigned char r : random) key += kAlphabet[r & 63];
  return key;
}

}  // namespace

// Registers the outside classes first, because the objects below are created by program id.
// Without a listener the object still comes into being: the getters that ask the listener answer
// 0, empty, null or false, the matching setters do nothing, and Start reports an error.
SecureFtpServer::Impl::Impl() {
  RegisterOutsideClasses();
  hashKeys_.SetKeyText(DefaultSecretKey());
  sessions_ = CreateInstance<FtpSessions>(kFtpSessionsProgId);
  listener_ = CreateInstance<SecureListener>(kSecureListenerProgId);
  if (!listener_) {
    // The person at the screen is told; a host without one learns it from the failing
    // Start (no listener), and nothing goes to its standard error.
    ShowErrorMessageBox("QuorSecure2.dll not registered on System", "Fatal Error");
    return;
  }
  // The listener keeps only this plain pointer, so no reference cycle ties the server to
  // its listener; the server detaches it again before it goes.
  listener_->SetEvents(this);
  listener_->SetHandshakeTimeout(kDefaultHandshakeTimeoutMs);
}

// Takes the server down in an order that lets nothing call back into it. Clearing alive_ comes
// first, so a posted message or timer tick that runs later does nothing.
SecureFtpServer::Impl::~Impl() {
  *alive_ = false;
  // Detached before the records go, so that connections ending from here on are not reported to a
  // server that is half gone.
  if (listener_) listener_->SetEvents(nullptr);
  // Each record is off the list, and its connection's owner slot is cleared, before it is
  // disposed, so RecordOf cannot hand out a dead one. This path does not go through CloseSession
  // and raises no session-end event itself.
  while (!recordList_.empty()) {
    Ref<ftp::SessionRecord> record = std::move(recordList_.front());
    recordList_.pop_front();
    if (record->Connection) record->Connection->SetOwner(nullptr);
    // A completion still queued holds the record, but will never run.
    record->Dispose();
  }
  if (listener_) listener_->StopListening();
  StopIdleTimer();
  events_.Clear();
}

// ---- properties ---------------------------------------------------------------------

int32_t SecureFtpServer::Impl::Count() const {
  return listener_ ? listener_->ChildCount() : 0;
}
std::string SecureFtpServer::Impl::LocalAddress() const {
  return listener_ ? listener_->LocalAddress() : std::string();
}
int32_t SecureFtpServer::Impl::LocalPort() const {
  return listener_ ? listener_->LocalPort() : 0;
}

void SecureFtpServer::Impl::SetLogDirectory(const std::string& directory) {
  std::string value = FromProtocolText(ToProtocolText(TruncateAtZero(directory)));
  if (!value.empty() && value.back() != '\\') value += '\\';
  settings_.logDirectory = std::move(value);
}

void SecureFtpServer::Impl::SetQuitMessage(const std::string& t) {
  settings_.quitMessage = TruncateAtZero(t);
}
void SecureFtpServer::Impl::SetStatus(const std::string& t) {
  settings_.status = TruncateAtZero(t);
}
void SecureFtpServer::Impl::SetSystemName(const std::string& t) {
  settings_.systemName = TruncateAtZero(t);
}
void SecureFtpServer::Impl::SetWelcomeMessage(const std::string& t) {
  settings_.welcomeMessage = TruncateAtZero(t);
}

// The certificate, like the client authentication flag, the protocol and the handshake timeout,
// lives in the listener and not in settings_. Without a listener a value set for any of them is
// dropped.
Ref<Certificate> SecureFtpServer::Impl::GetCertificate() const {
  return listener_ ? listener_->GetCertificate() : nullptr;
}
void SecureFtpServer::Impl::SetCertificate(Ref<Certificate> certificate) {
  if (listener_) listener_->SetCertificate(std::move(certificate));
}
bool SecureFtpServer::Impl::ClientAuthentication() const {
  return listener_ && listener_->ClientAuthentication();
}
void SecureFtpServer::Impl::SetClientAuthentication(bool on) {
  if (listener_) listener_->SetClientAuthentication(on);
}
int32_t SecureFtpServer::Impl::Protocol() const {
  return listener_ ? listener_->Protocol() : secureNone;
}

// A call in a mode that fixes the protocol is ignored without an error, so a host sets
// Authentication first and Protocol after it.
void SecureFtpServer::Impl::SetProtocol(int32_t protocol) {
  // Only the implicit normal mode lets the host choose the control connection's protocol;
  // every other mode decides it through Authentication.
  if (ftp::HostChoosesListenerProtocol(settings_.authentication) && listener_) {
    listener_->SetProtocol(protocol);
  }
}

// The flags are stored even without a listener. With one, its protocol is worked out again from
// the new flags and the protocol it has now, so this call can replace what SetProtocol chose
// earlier.
void SecureFtpServer::Impl::SetAuthentication(int32_t flags) {
  settings_.authentication = flags;
  if (!listener_) return;
  listener_->SetProtocol(ftp::ListenerProtocolFor(flags, listener_->Protocol()));
}

int32_t SecureFtpServer::Impl::HandshakeTimeout() const {
  return listener_ ? listener_->HandshakeTimeout() : 0;
}
// A negative time is passed on as 0: -5 becomes 0, and 5000 stays 5000.
void SecureFtpServer::Impl::SetHandshakeTimeout(int32_t ms) {
  if (listener_) listener_->SetHandshakeTimeout(ms < 0 ? 0 : ms);
}

// Both ends are kept or both are dropped. 50000 to 50100 is stored as given, and 50000 to 50000 is
// a range of one port; 50100 to 50000, 0 to 100 and 60000 to 70000 each store 0 and 0.
void SecureFtpServer::Impl::SetPassivePorts(int32_t first, int32_t last) {
  // Anything but a usable range means "the system's choice", which the engine reads as 0.
  const bool usable = first >= 1 && first <= last && last <= 65535;
  settings_.passivePortFirst = usable ? first : 0;
  settings_.passivePortLast = usable ? last : 0;
}

// With AF_INET, inet_pton accepts only a dotted IPv4 address, so a host name, an IPv6 address or
// an empty text clears the setting. The parsed form is used for the test alone; the text itself is
// what is stored.
void SecureFtpServer::Impl::SetPassiveAddress(const std::string& address) {
  in_addr parsed{};
  settings_.passiveAddress =
      inet_pton(AF_INET, address.c_str(), &parsed) == 1 ? address : std::string();
}

// Replaces the key that the constructor installed. The key goes straight to hashKeys_ and is not
// kept in settings_.
void SecureFtpServer::Impl::SetSecretKey(const std::string& keyText) {
  hashKeys_.SetKeyText(ToProtocolText(TruncateAtZero(keyText)));
}

// ---- methods ------------------------------------------------------------------------

HResult SecureFtpServer::Impl::Start(const std::string& rootDirectory, int32_t localPort,
                                     const std::string& localAddress, int32_t backlog) {
  std::string root;
  std::shared_ptr<const BeneathRoot> beneath =
      ftp::OpenRootDirectory(ToProtocolText(TruncateAtZero(rootDirectory)), &root);
  // Written before the checks below, so it changes even when this Start fails. root_, which new
  // sessions take their root from, changes only after the listener is listening.
  settings_.rootDirectory = root;
  if (!beneath) return ReportError(ptFile, kRootInvalid, kSecureFtpServerVersionedProgId);
  if (!listener_) return ReportError(ptError, ErrorText(ptError), kSecureFtpServerVersionedProgId);

  HResult result;
  // A Start after Pause goes back to the saved endpoint and ignores the port, address and backlog
  // of this call; only its root directory counts. A server started on port 2121, paused and then
  // started with port 21 listens on 2121 again.
  if (runState_ == RunState::Paused) {
    // Sessions that went on through the pause still occupy the local port, so address reuse is
    // turned on for this one call to Listen and off again right after it.
    listener_->SetReuseAddress(true);
    result = listener_->Listen(savedListen_.port, savedListen_.address, savedListen_.backlog);
    listener_->SetReuseAddress(false);
  } else {
    // Remembered before listening, so that a Start after Pause can open the same endpoint.
    savedListen_ = {localPort, localAddress, backlog};
    result = listener_->Listen(localPort, localAddress, backlog);
  }
  // Only the low 16 bits are tested: 0 goes on, while 0x80070005 leaves 5, and then the idle
  // timer, the run state and root_ stay as they were.
  if ((result & 0xFFFF) == 0) {
    // Sessions keep their true idle time across a pause: they go on working while the
    // server is paused, and their last command is what counts.
    StartIdleTimer();
    runState_ = RunState::Running;
    // Sessions that went on through a pause follow the root of this Start.
    root_ = std::move(beneath);
    for (const Ref<ftp::SessionRecord>& record : recordList_) record->Root = root_;
  }
  return result;
}

// Stops taking new connections but leaves the open sessions and root_ alone. With the timer
// stopped, no session is ended for being idle until the next Start. Only a running server becomes
// Paused; a stopped one stays Stopped, so its next Start still uses its own arguments.
HResult SecureFtpServer::Impl::Pause() {
  if (listener_) listener_->StopListening();
  StopIdleTimer();
  if (runState_ == RunState::Running) runState_ = RunState::Paused;
  return kOk;
}

// Ends listening before it closes the children, so that no new connection is accepted while the
// old ones go. As each connection reports itself closed, OnChildStateChanged leads to
// CloseSession, which tells the host and drops the record.
HResult SecureFtpServer::Impl::Stop() {
  if (listener_) {
    listener_->StopListening();
    StopIdleTimer();
    // Closing reports each connection closed, which edits Children: walk a copy.
    std::vector<Ref<SecureTcp>> children = listener_->Children();
    for (const Ref<SecureTcp>& child : children) child->Close();
  } else {
    StopIdleTimer();
  }
  // The root's descriptor closes once no record holds it; records that outlive Stop
  // (a completion still queued) resolve nothing more.
  root_.reset();
  for (const Ref<ftp::SessionRecord>& record : recordList_) record->Root.reset();
  // Stopped, unlike Paused, makes the next Start take its port, address and backlog from its own
  // arguments.
  runState_ = RunState::Stopped;
  return kOk;
}

HResult SecureFtpServer::Impl::About() {
  return ShowAbout(AboutText{"Quillnet SecureFtpServer Tool version 1", "SecureFtpServer Component",
                             ServerPicture(kServerIconId)});
}

HResult SecureFtpServer::Impl::Advise(Ref<DispatchObject> sink, uint32_t* cookie) {
  return events_.Advise(std::move(sink), cookie);
}

HResult SecureFtpServer::Impl::Unadvise(uint32_t cookie) {
  return events_.Unadvise(cookie);
}

// Each sink gets a fresh copy of the arguments, so what one sink does to its copy is not seen by
// the next. A by-reference argument is different: its copies still point at the caller's variable,
// which is how OnChildAuthenticate gets an answer back. With several sinks, the last one to write
// it decides.
void SecureFtpServer::Impl::RaiseEvent(DispId event, std::vector<Variant> args) {
  events_.Raise([&](DispatchObject& sink) {
    std::vector<Variant> copy = args;
    return sink.Invoke(event, InvokeKind::Method, copy, nullptr);
  });
}

// The message shares ownership of the alive flag, so the flag can still be read after the server
// has gone. The destructor has set it to false by then, and the message, which may use the server,
// is dropped.
void SecureFtpServer::Impl::PostToServer(std::function<void()> message) {
  MessageLoop::Current().Post([alive = alive_, message = std::move(message)] {
    if (*alive) message();
  });
}

// Keeps at most one timer running, so a Start on a running server does not add a second sweep. The
// period is read at the moment the timer is started.
void SecureFtpServer::Impl::StartIdleTimer() {
  if (idleTimer_ && MessageLoop::Current().TimerRunning(idleTimer_)) return;
  std::weak_ptr<bool> alive = alive_;
  // The timer holds the flag weakly. Once the server has gone, either the lock fails or the flag
  // reads false, and in both cases this is not touched.
  idleTimer_ = MessageLoop::Current().StartTimer(idleTimerPeriod_, [this, alive] {
    if (auto a = alive.lock(); a && *a) IdleSweep();
  });
}

// An idleTimer_ of 0 means no timer, so stopping twice in a row does nothing the second time.
void SecureFtpServer::Impl::StopIdleTimer() {
  if (idleTimer_) MessageLoop::Current().StopTimer(idleTimer_);
  idleTimer_ = 0;
}

// ---- sessions -----------------------------------------------------------------------

// The one place that knows where a connection keeps its record: the owner slot, not Ref,
// which is the host's to read or write at any time.
ftp::SessionRecord* SecureFtpServer::Impl::RecordOf(const SecureTcp& connection) {
  // The slot holds a plain pointer, which is good only because recordList_ owns the record for as
  // long as the slot points at it. Null means a connection without a session, for instance one
  // that was refused or is still negotiating.
  return static_cast<ftp::SessionRecord*>(connection.Owner());
}

// Turns the transport's states into the life of a session. Connected can come twice for one
// connection, when it opens and again after the negotiation that AUTH started, and one that
// negotiates first also passes Admit while Connecting. This works because admitting the same key
// again counts it once.
void SecureFtpServer::Impl::OnChildStateChanged(SecureTcp& child) {
  switch (child.State()) {
    case tcpConnected:
      if (Admit(child)) AcceptSession(child);
      break;
    case tcpConnecting:
      // A connection starts with an empty slot, so RecordOf finds nothing until AcceptSession
      // fills it.
      child.SetOwner(nullptr);
      // One that negotiates first is counted before its handshake, the costly part.
      if (child.Protocol() != secureNone) Admit(child);
      break;
    case tcpClosed:
      // The place is given back before CloseSession raises the session-end event, so it is already
      // free when the host hears of the end.
      admission_->Release(&child);
      CloseSession(child);
      break;
    default:
      break;
  }
}

// Asks for a place under the limits, with the connection's own address in memory as its key. A
// refused connection is already being ended when this returns false, so the caller only has to
// leave it alone.
bool SecureFtpServer::Impl::Admit(SecureTcp& connection) {
  if (admission_->Admit(&connection, connection.RemoteAddress())) return true;
  if (connection.State() == tcpConnected && connection.Protocol() == secureNone) {
    ftp::SendReply(connection, kTooManyConnections);
    connection.Close();
  } else {
    // It expects a TLS hello, not clear text: a reply would only read as a broken record.
    connection.Abort();
  }
  return false;
}

// Handles each Connected report of an admitted connection. For a new one it builds the record and
// sends the greeting; for one that returns from AUTH's negotiation the record exists already, and
// only the host's event is left to raise.
void SecureFtpServer::Impl::AcceptSession(SecureTcp& connection) {
  const bool afterHandshake =
      ftp::SessionBeginsAfterHandshake(settings_.authentication, connection.Protocol());
  if (!afterHandshake) {
    // Asked before any record is built, so a refused address costs no session objects, and its
    // close finds no record and raises no session-end event.
    if (RefusesAddress(connection.RemoteAddress())) {
      ftp::SendReply(connection, "421 Too many failed logins; try again later.\r\n");
      connection.Close();
      return;
    }
  }
  if (afterHandshake) {
    // The end of a negotiation that AUTH started: the session begins for the host now.
    // A connection of a combined implicit and explicit mode gets no session at all.
    if (ftp::SessionRecord* record = RecordOf(connection)) {
      RaiseEvent(evSessionInit, {Variant(record->Session)});
    }
    return;
  }
  auto record = MakeRef<ftp::SessionRecord>();
  record->SessionNumber = admission_->NextSessionNumber();
  record->Server = this;
  record->Connection = &connection;
  // The record shares the root of the last successful Start. A later Start puts its own root in
  // the record, and Stop takes it away.
  record->Root = root_;
  record->Session = CreateInstance<FtpSession>(kFtpSessionProgId);
  record->Request = CreateInstance<FtpRequest>(kFtpRequestProgId);
  record->Response = CreateInstance<FtpResponse>(kFtpResponseProgId);
  // If one of the three objects cannot be created, the connection ends without a reply. The owner
  // slot is still empty at this point, so the close has no record to clean up, and the local Ref
  // frees the unfinished one.
  if (!record->Session || !record->Request || !record->Response) {
    connection.Abort();
    return;
  }
  record->Request->SetSession(record->Session);
  record->Session->SetTransferBusy(false);
  // Clients send ABOR's Synch, or its last byte, as TCP urgent data; taken out of band it
  // would be missing from the line, which then never ends.
  const int on = 1;
  setsockopt(connection.Socket(), SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);

  const std::string greeting = ftp::FormatReply(220, settings_.welcomeMessage);
  record->Session->SetRemoteAddress(connection.RemoteAddress());
  if (sessions_) sessions_->Add(record->Session);
  record->Session->SetConnectionOpen(true);
  record->Session->SetControlConnection(&connection);
  // The slot and the list are filled before the greeting is sent and the event is raised, so that
  // whatever these set off, such as a close or a call from the host, finds a complete record.
  connection.SetOwner(record.get());
  recordList_.push_back(record);
  ftp::SendReply(connection, greeting);
  // The event follows the greeting, so a reply that the host sends while handling it comes after
  // the 220 line.
  if (ftp::SessionBeginsAtGreeting(settings_.authentication, connection.Protocol())) {
    RaiseEvent(evSessionInit, {Variant(record->Session)});
  }
}

// Undoes what AcceptSession set up. The owner slot is cleared before the host is told, so a second
// close report, even one set off from inside the event, finds no record and returns at once.
void SecureFtpServer::Impl::CloseSession(SecureTcp& connection) {
  // The server's own reference, taken over: it goes when this returns, unless a command
  // still running or a queued completion holds the record.
  Ref<ftp::SessionRecord> record(RecordOf(connection));
  if (!record) return;
  connection.SetOwner(nullptr);
  record->Connection = nullptr;
  Ref<FtpSession> session = record->Session;
  if (session) {
    session->DetachConnection();
    // The host hears of the end while the session is still in the collection and can be looked up
    // there; it is taken out afterwards. A session that has already left the collection raises no
    // event here.
    if (sessions_ && sessions_->Contains(session.get())) {
      RaiseEvent(evSessionEnd, {Variant(session)});
      sessions_->Take(session.get());
    }
  }
  // The Ref taken at the top keeps the record valid for the next line, even when the list held the
  // last other reference.
  recordList_.remove(record);
  if (record->DataConnection) record->DataConnection->ServerObject = nullptr;
}

// Takes at most one line from the input and dispatches it. True means that a line was used up,
// even if it was dropped for want of a session. False means that there is nothing to do for now;
// ResumeLines stops on it.
bool SecureFtpServer::Impl::TakeLine(SecureTcp& connection) {
  ftp::SessionRecord* record = RecordOf(connection);
  // While a refused login's reply is held, what the client sent next stays unread.
  if (record && record->HeldReplyTimer) return false;
  ByteArray line;
  size_t count = 0;
  // A Search that finds no line end in a full input buffer ends the connection at once,
  // with no reply the client could show. The look is given one byte more room, so the
  // session can say why it ends.
  const size_t limit = connection.InputLimit();
  connection.SetInputLimit(limit + 1);
  connection.Search(&line, "\n", &count);
  // The raised limit is for the one search only, so the normal limit is back before anything is
  // dispatched or refused.
  connection.SetInputLimit(limit);
  if (count == 0) {
    // With a limit of 4096, a buffer of 4096 bytes without a line end is refused, while 4095 bytes
    // simply wait for the rest of the line.
    if (record && connection.PendingInput() >= limit) RefuseLongLine(connection);
    return false;
  }
  if (!record) return true;  // a connection without a session: the line is dropped
  // Any complete line counts as activity, whatever the dispatcher makes of it, and puts off the
  // end that IdleSweep would bring.
  record->Session->SetIdleTime(0);
  // The command can close the connection, and CloseSession then drops the server's reference, so
  // the plain record pointer must not be used after this call.
  ftp::DispatchLine(connection, line.data(), count, *record);
  return true;
}

// Data can still arrive once the close has begun, and each arrival may lead here again from
// TakeLine. The state test keeps it to one reply.
void SecureFtpServer::Impl::RefuseLongLine(SecureTcp& connection) {
  if (connection.State() != tcpConnected) return;  // refused already, closing
  ftp::SendReply(connection, "500 Command line too long.\r\n");
  connection.Close();
}

void SecureFtpServer::Impl::ResumeLines(SecureTcp& connection) {
  // One line per posted turn, as the transport itself would deliver them, so a session
  // with many waiting lines does not hold up the others.
  Ref<SecureTcp> keep(&connection);
  // The closure's Ref keeps the connection alive until its turn comes. Each turn posts the next
  // only after it has taken a line: three waiting lines use three turns, and a fourth finds no
  // input and ends the chain. A partial line ends it too, because TakeLine then returns false.
  PostToServer([this, keep] {
    if (keep->PendingInput() > 0 && TakeLine(*keep)) ResumeLines(*keep);
  });
}

// The delay and the number of failures allowed stay in this server's settings_, while the address
// limit and the time window go to admission_, which keeps the failures by address.
void SecureFtpServer::Impl::SetLoginFailurePolicy(uint32_t delayMs, uint32_t maxFailures,
                                                  uint32_t addressLimit, uint32_t windowMs) {
  settings_.loginFailureDelayMs = delayMs;
  settings_.maxLoginFailures = maxFailures;
  admission_->ConfigureLoginFailures(addressLimit, windowMs);
}

// Failures are noted with the same clock, TickCount, that RefusesAddress asks with, so the two
// times can be compared. Changing the clock in one place means changing it in both.
void SecureFtpServer::Impl::NoteLoginFailure(const std::string& address) {
  admission_->NoteLoginFailure(address, TickCount());
}

bool SecureFtpServer::Impl::RefusesAddress(const std::string& address) {
  return admission_->RefusesAddress(address, TickCount());
}

// One report takes one line. The result is not needed here; only ResumeLines acts on it.
void SecureFtpServer::Impl::OnChildDataArrived(SecureTcp& child) {
  TakeLine(child);
}

void SecureFtpServer::Impl::OnChildError(SecureTcp& child, int32_t number,
                                         const std::string& description) {
  // An error can come from a connection that has no session, for instance during its handshake.
  // The host still gets the event then, with an empty first argument.
  ftp::SessionRecord* record = RecordOf(child);
  RaiseEvent(evError, {record ? Variant(record->Session) : Variant(), Variant(number),
                       Variant(description)});
}

void SecureFtpServer::Impl::OnChildAuthenticate(SecureTcp& child, Certificate* remote,
                                                bool trustedRoot, bool validDate,
                                                bool validSignature, int16_t& valid) {
  // The transport's own verdict is the starting value and goes out by reference as the last
  // argument. A host that leaves it alone accepts that verdict; one that writes to it overrules
  // it.
  Variant validValue = Variant::Bool16Value(valid);
  RaiseEvent(evAuthenticate,
             {Variant(Ref<SecureTcp>(&child)), Variant(Ref<Certificate>(remote)),
              Variant::Bool16Value(trustedRoot ? -1 : 0), Variant::Bool16Value(validDate ? -1 : 0),
              Variant::Bool16Value(validSignature ? -1 : 0), Variant::ByRef(&validValue)});
  // Booleans in automation are -1 for true and 0 for false. If the host leaves something that
  // cannot be read as a Boolean, value_or makes it 0, a refusal.
  valid = validValue.ToBool().value_or(false) ? -1 : 0;
}

// Ends the sessions that have been idle too long. It walks the live list while its own events may
// change it, so each session is held by a Ref and the index is tested against the present size on
// every round. The count taken at the start keeps the walk from running on into sessions that are
// added meanwhile.
void SecureFtpServer::Impl::IdleSweep() {
  if (!sessions_) return;
  std::vector<Ref<FtpSession>>& list = sessions_->SessionList();
  size_t count = list.size();
  for (size_t index = 0; index < count && index < list.size();) {
    Ref<FtpSession> session = list[index];
    // A limit of 0 turns the sweep off, and a running transfer protects its session however long
    // it takes. With a limit of 10, a session idle for 9 stays and one idle for 10 is ended.
    if (session->TransferBusy() || settings_.maxIdleTime == 0 ||
        session->IdleTime() < settings_.maxIdleTime) {
      ++index;
      continue;
    }
    RaiseEvent(evSessionEnd, {Variant(session)});
    // Read after the event, not before it, because the host may have closed the connection while
    // handling it.
    SecureTcp* control = session->ControlConnection();
    if (control && control->Blocked()) {
      ++index;  // checked again, and ended again, at the next tick
      continue;
    }
    // Removal moves the next session into this index, so the index stays and the count drops. When
    // the second of three is removed at index 1, the third moves to index 1 and is looked at next.
    sessions_->Remove(Variant(session->Id()));
    --count;
  }
}

// ---- the public face: everything is the implementation's ----------------------------

SecureFtpServer::SecureFtpServer() : impl_(std::make_unique<Impl>()) {}
// Destroying a unique_ptr needs the complete type, so the destructor is defined here, where
// SecureFtpServerImpl.h has been included.
SecureFtpServer::~SecureFtpServer() = default;

// The assertion here and in many of the forwarders below holds callers to the message loop's
// thread. Impl's methods take no locks, and its lists change during callbacks, so a call from
// another thread could meet them half changed.
int32_t SecureFtpServer::Count() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Count();
}
std::string SecureFtpServer::LocalAddress() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->LocalAddress();
}
int32_t SecureFtpServer::LocalPort() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->LocalPort();
}
Ref<FtpSessions> SecureFtpServer::Sessions() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Sessions();
}
const std::string& SecureFtpServer::LogDirectory() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->LogDirectory();
}
void SecureFtpServer::SetLogDirectory(const std::string& directory) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetLogDirectory(directory);
}
int32_t SecureFtpServer::MaxIdleTime() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->MaxIdleTime();
}
// The limit is in minutes, and 0 means that no session is ended for being idle.
void SecureFtpServer::SetMaxIdleTime(int32_t minutes) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetMaxIdleTime(minutes);
}
const std::string& SecureFtpServer::QuitMessage() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->QuitMessage();
}
void SecureFtpServer::SetQuitMessage(const std::string& text) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetQuitMessage(text);
}
bool SecureFtpServer::RestartAllowed() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->RestartAllowed();
}
void SecureFtpServer::SetRestartAllowed(bool allowed) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetRestartAllowed(allowed);
}
const std::string& SecureFtpServer::Status() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Status();
}
void SecureFtpServer::SetStatus(const std::string& text) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetStatus(text);
}
const std::string& SecureFtpServer::SystemName() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->SystemName();
}
void SecureFtpServer::SetSystemName(const std::string& text) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetSystemName(text);
}
const std::string& SecureFtpServer::WelcomeMessage() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->WelcomeMessage();
}
void SecureFtpServer::SetWelcomeMessage(const std::string& text) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetWelcomeMessage(text);
}
Ref<Certificate> SecureFtpServer::GetCertificate() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->GetCertificate();
}
void SecureFtpServer::SetCertificate(Ref<Certificate> certificate) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetCertificate(std::move(certificate));
}
bool SecureFtpServer::ClientAuthentication() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->ClientAuthentication();
}
void SecureFtpServer::SetClientAuthentication(bool on) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetClientAuthentication(on);
}
int32_t SecureFtpServer::Protocol() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Protocol();
}
void SecureFtpServer::SetProtocol(int32_t protocol) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetProtocol(protocol);
}
int32_t SecureFtpServer::Authentication() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Authentication();
}
void SecureFtpServer::SetAuthentication(int32_t flags) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetAuthentication(flags);
}
void SecureFtpServer::SetSecretKey(const std::string& keyText) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetSecretKey(keyText);
}
bool SecureFtpServer::EndEvent() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->EndEvent();
}
void SecureFtpServer::SetEndEvent(bool on) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetEndEvent(on);
}
bool SecureFtpServer::RequestAccountInfo() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->RequestAccountInfo();
}
void SecureFtpServer::SetRequestAccountInfo(bool on) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetRequestAccountInfo(on);
}
int32_t SecureFtpServer::HandshakeTimeout() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->HandshakeTimeout();
}
void SecureFtpServer::SetHandshakeTimeout(int32_t ms) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetHandshakeTimeout(ms);
}
int32_t SecureFtpServer::MaxClients() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->MaxClients();
}
void SecureFtpServer::SetMaxClients(int32_t n) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetMaxClients(n);
}
int32_t SecureFtpServer::MaxClientsPerAddress() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->MaxClientsPerAddress();
}
void SecureFtpServer::SetMaxClientsPerAddress(int32_t n) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetMaxClientsPerAddress(n);
}
HResult SecureFtpServer::Start(const std::string& rootDirectory, int32_t localPort,
                               const std::string& localAddress, int32_t backlog) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Start(rootDirectory, localPort, localAddress, backlog);
}
HResult SecureFtpServer::Pause() {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Pause();
}
HResult SecureFtpServer::Stop() {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Stop();
}
// Makes no thread assertion: the dialog is built from constants and reads nothing of the server's
// state.
HResult SecureFtpServer::About() {
  return impl_->About();
}
HResult SecureFtpServer::Advise(Ref<DispatchObject> sink, uint32_t* cookie) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Advise(std::move(sink), cookie);
}
HResult SecureFtpServer::Unadvise(uint32_t cookie) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->Unadvise(cookie);
}
SecureFtpServer::RunState SecureFtpServer::GetRunState() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->GetRunState();
}
void SecureFtpServer::SetIdleTimerPeriod(uint32_t ms) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetIdleTimerPeriod(ms);
}
void SecureFtpServer::SetLoginFailurePolicy(uint32_t delayMs, uint32_t maxFailures,
                                            uint32_t addressLimit, uint32_t windowMs) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetLoginFailurePolicy(delayMs, maxFailures, addressLimit, windowMs);
}
void SecureFtpServer::SetPlainLoginAllowed(bool allowed) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetPlainLoginAllowed(allowed);
}
uint32_t SecureFtpServer::DataTimeout() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->DataTimeout();
}
void SecureFtpServer::SetDataTimeout(uint32_t ms) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetDataTimeout(ms);
}
uint32_t SecureFtpServer::StallTimeout() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->StallTimeout();
}
void SecureFtpServer::SetStallTimeout(uint32_t ms) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetStallTimeout(ms);
}
void SecureFtpServer::SetHostVerbsBeforeLogin(std::vector<std::string> verbs) {
  impl_->SetHostVerbsBeforeLogin(std::move(verbs));
}
void SecureFtpServer::SetFreeFormHostReplies(bool on) {
  impl_->SetFreeFormHostReplies(on);
}
void SecureFtpServer::SetListingsByHost(bool on) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetListingsByHost(on);
}
// The caller gets shared ownership, so a root it still holds stays open even after Stop has let go
// of the server's own reference.
std::shared_ptr<const BeneathRoot> SecureFtpServer::RootBeneath() const {
  return impl_->RootBeneath();
}
bool SecureFtpServer::ExtendedDataVerbs() const {
  return impl_->ExtendedDataVerbs();
}
void SecureFtpServer::SetExtendedDataVerbs(bool on) {
  impl_->SetExtendedDataVerbs(on);
}
void SecureFtpServer::SetRenameReplaces(bool on) {
  impl_->SetRenameReplaces(on);
}
int32_t SecureFtpServer::PassivePortFirst() const {
  return impl_->PassivePortFirst();
}
int32_t SecureFtpServer::PassivePortLast() const {
  return impl_->PassivePortLast();
}
// An unusable pair brings no error to the caller; both ends are simply stored as 0.
void SecureFtpServer::SetPassivePorts(int32_t first, int32_t last) {
  impl_->SetPassivePorts(first, last);
}
const std::string& SecureFtpServer::PassiveAddress() const {
  return impl_->PassiveAddress();
}
// A text that is not an IPv4 address brings no error either; it leaves the setting empty.
void SecureFtpServer::SetPassiveAddress(const std::string& address) {
  impl_->SetPassiveAddress(address);
}
bool SecureFtpServer::TlsSessionReuse() const {
  return impl_->TlsSessionReuse();
}
void SecureFtpServer::SetTlsSessionReuse(bool required) {
  impl_->SetTlsSessionReuse(required);
}
bool SecureFtpServer::SharePort() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->SharePort();
}
void SecureFtpServer::SetSharePort(bool on) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->SetSharePort(on);
}

// The private impl_ of the other server can be reached because both objects are of the same class.
void SecureFtpServer::ShareLimitsWith(const SecureFtpServer& other) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  impl_->ShareLimitsWith(*other.impl_);
}

bool SecureFtpServer::SetProxyProtocol(bool on, const std::vector<std::string>& trustedProxies) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return impl_->SetProxyProtocol(on, trustedProxies);
}

// ---- automation ---------------------------------------------------------------------

const MemberTable* SecureFtpServer::Members() const {
  using S = SecureFtpServer;
  // Built once, on the first call, and shared by all instances, which works because the entries
  // take the object as a parameter and capture nothing. Hosts may call members by these numbers,
  // so a number in use must keep its meaning. SecretKey has a Put but no Get, so a host cannot
  // read the key back. Settings without an entry, such as the data and stall timeouts, are open to
  // C++ hosts only.
  static const MemberTable table =
      MemberTableBuilder<S>()
          .Get(1, "Count", [](S& s) -> Variant { return s.Count(); })
          .Get(2, "LocalAddress", [](S& s) -> Variant { return s.LocalAddress(); })
          .Get(3, "LocalPort", [](S& s) -> Variant { return s.LocalPort(); })
          .Get(4, "Sessions", [](S& s) -> Variant { return Variant(s.Sessions()); })
          .GetPut(5, "LogDirectory", [](S& s) -> Variant { return s.LogDirectory(); },
                  PutAs<std::string>(&S::SetLogDirectory))
          .GetPut(6, "MaxIdleTime", [](S& s) -> Variant { return s.MaxIdleTime(); },
                  PutAs<int32_t>(&S::SetMaxIdleTime))
          .GetPut(7, "QuitMessage", [](S& s) -> Variant { return s.QuitMessage(); },
                  PutAs<std::string>(&S::SetQuitMessage))
          .GetPut(8, "RestartAllowed", [](S& s) -> Variant { return s.RestartAllowed(); },
                  PutAs<bool>(&S::SetRestartAllowed))
          .GetPut(9, "Status", [](S& s) -> Variant { return s.Status(); },
                  PutAs<std::string>(&S::SetStatus))
          .GetPut(10, "SystemName", [](S& s) -> Variant { return s.SystemName(); },
                  PutAs<std::string>(&S::SetSystemName))
          .GetPut(11, "WelcomeMessage", [](S& s) -> Variant { return s.WelcomeMessage(); },
                  PutAs<std::string>(&S::SetWelcomeMessage))
          .Method(13, "Start",
                  [](S& s, std::span<Variant> args, Variant*) {
                    std::string root, address;
                    int32_t port = 21, backlog = 0;
                    // The root is the one argument that must be there. A call with a root alone
                    // passes port 21, an empty address and a backlog of 0.
                    if (args.empty()) return kBadParamCount;
                    // All four arguments are converted before Start is called, so one of the wrong
                    // type leaves the server as it was.
                    if (Failed(ArgText(args, 0, "", &root)) || Failed(ArgInt32(args, 1, 21, &port)) ||
                        Failed(ArgText(args, 2, "", &address)) ||
                        Failed(ArgInt32(args, 3, 0, &backlog))) {
                      return kTypeMismatch;
                    }
                    return s.Start(root, port, address, backlog);
                  })
          .Method(14, "Pause", [](S& s, std::span<Variant>, Variant*) { return s.Pause(); })
          .Method(15, "Stop", [](S& s, std::span<Variant>, Variant*) { return s.Stop(); })
          .GetPut(16, "Certificate", [](S& s) -> Variant { return Variant(s.GetCertificate()); },
                  [](S& s, const Variant& v) -> HResult {
                    // Empty clears it, as on the transport; anything but a certificate is refused.
                    if (v.IsMissing()) {
                      s.SetCertificate(nullptr);
                      return kOk;
                    }
                    // The missing value had to be dealt with above, since it holds no object and
                    // would be refused here instead of clearing the certificate.
                    Ref<Certificate> certificate = v.ObjectAs<Certificate>();
                    if (!certificate) return kTypeMismatch;
                    s.SetCertificate(std::move(certificate));
                    return kOk;
                  })
          .GetPut(17, "ClientAuthentication",
                  [](S& s) -> Variant { return s.ClientAuthentication(); },
                  PutAs<bool>(&S::SetClientAuthentication))
          .GetPut(18, "Protocol", [](S& s) -> Variant { return s.Protocol(); },
                  PutAs<int32_t>(&S::SetProtocol))
          .GetPut(103, "Authentication", [](S& s) -> Variant { return s.Authentication(); },
                  PutAs<int32_t>(&S::SetAuthentication))
          .Put(104, "SecretKey",
               PutAs<std::string>(&S::SetSecretKey))
          .GetPut(105, "EndEvent", [](S& s) -> Variant { return s.EndEvent(); },
                  PutAs<bool>(&S::SetEndEvent))
          .GetPut(106, "RequestAccountInfo", [](S& s) -> Variant { return s.RequestAccountInfo(); },
                  PutAs<bool>(&S::SetRequestAccountInfo))
          .GetPut(120, "HandshakeTimeout", [](S& s) -> Variant { return s.HandshakeTimeout(); },
                  PutAs<int32_t>(&S::SetHandshakeTimeout))
          .GetPut(121, "MaxClients", [](S& s) -> Variant { return s.MaxClients(); },
                  PutAs<int32_t>(&S::SetMaxClients))
          .GetPut(122, "MaxClientsPerAddress",
                  [](S& s) -> Variant { return s.MaxClientsPerAddress(); },
                  PutAs<int32_t>(&S::SetMaxClientsPerAddress))
          .GetPut(123, "ExtendedDataVerbs", [](S& s) -> Variant { return s.ExtendedDataVerbs(); },
                  PutAs<bool>(&S::SetExtendedDataVerbs))
          .Get(124, "PassivePortFirst", [](S& s) -> Variant { return s.PassivePortFirst(); })
          .Get(125, "PassivePortLast", [](S& s) -> Variant { return s.PassivePortLast(); })
          .Method(126, "SetPassivePorts",
                  [](S& s, std::span<Variant> args, Variant*) {
                    int32_t first = 0, last = 0;
                    // Missing ends count as 0, so a call without arguments clears the range. Only
                    // a wrong type is an error here; a pair of numbers that forms no usable range
                    // still returns kOk.
                    if (Failed(ArgInt32(args, 0, 0, &first)) || Failed(ArgInt32(args, 1, 0, &last))) {
                      return kTypeMismatch;
                    }
                    s.SetPassivePorts(first, last);
                    return kOk;
                  })
          .GetPut(127, "PassiveAddress", [](S& s) -> Variant { return s.PassiveAddress(); },
                  PutAs<std::string>(&S::SetPassiveAddress))
          .GetPut(128, "TlsSessionReuse", [](S& s) -> Variant { return s.TlsSessionReuse(); },
                  PutAs<bool>(&S::SetTlsSessionReuse))
          .GetPut(129, "SharePort", [](S& s) -> Variant { return s.SharePort(); },
                  PutAs<bool>(&S::SetSharePort))
          .Method(kDispIdAboutBox, "About", [](S& s, std::span<Variant>, Variant*) { return s.About(); })
          .Build();
  // The table is static, so the pointer stays good after the object it was asked from has gone.
  return &table;
}

// Impl's constructor calls RegisterOutsideClasses too, once for each server, so that function has
// to stand being called repeatedly.
void RegisterSecureFtpServerClasses() {
  RegisterOutsideClasses();
  // Takes the same class list that ComponentExports.cpp hands to the library's registration entry
  // points, so a class added to it is registered both ways.
  for (const ClassDescriptor* c : SecureFtpServerLibrary().classes) ClassTable::Register(*c);
}

}  // namespace quor
