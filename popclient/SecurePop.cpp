/*
 * Drives a POP3 session as a state machine on one thread. A command method checks its
 * preconditions, sets operation_ to the awaited reply, sends a command and calls Proceed. ReadStep
 * then picks a reader from operation_, and a reply line goes through HandlerFor to a handler that
 * sends the next command or ends the operation. A blocking call repeats ReadStep in RunToEnd; an
 * event-driven one gets a step from each OnDataArrived. Host code runs inside raised events and
 * may end the operation there, so handlers check run_ or operation_ before they go on.
 */
#include "popclient/SecurePop.h"

#include "popclient/SecurePopLibrary.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "common/AboutDialog.h"
#include "common/ErrorConstants.h"
#include "outside/Outside.h"
#include "outside/mail/MailClasses.h"
#include "platform/ClassTable.h"
#include "platform/PropertyPut.h"
#include "popclient/MessageSet.h"
#include "popclient/PopPictures.h"

namespace quor {

using namespace pop;

namespace {

constexpr int32_t kReceiveBufferSize = 32768;
// The command buffer of the interface holds 128 bytes with CR LF and its end.
constexpr size_t kMaxCommandLength = 125;
// How long Logout waits for the server to close after its QUIT reply.
constexpr uint32_t kCloseWaitMs = 3000;
// A file name the interface can carry.
constexpr size_t kMaxTargetFileBytes = 255;

// The verb brings its own trailing blank: NumberCommand("DELE ", 4) gives "DELE 4" and CR LF.
std::string NumberCommand(const char* verb, int32_t n) { return verb + std::to_string(n) + "\r\n"; }

// A text argument that may be missing (then nullopt).
HResult OptionalText(std::span<Variant> args, size_t index, std::optional<std::string>* out) {
  // A missing argument leaves *out as the caller set it, so callers pass in an empty optional. An
  // argument that is present but has no text form is a type mismatch.
  if (args.size() <= index || args[index].Deref().IsMissing()) return kOk;
  std::optional<std::string> text = args[index].Deref().ToText();
  if (!text) return kTypeMismatch;
  *out = std::move(*text);
  return kOk;
}

}  // namespace

SecurePop::SecurePop() {
  // Registration comes first because the three instances below are created by their ProgIDs.
  // Creation can yield null, which is why the methods test transport_ before they use it.
  RegisterOutsideClasses();
  mail::RegisterMailClasses();
  transport_ = CreateInstance<SecureTcp>(kSecureTcpProgId);
  capabilities_ = CreateInstance<QuorStrings>(kQuorStringsProgId);
  messages_ = CreateInstance<mail::Messages>(mail::kMessagesProgId);
  if (transport_) {
    transport_->SetTimeout(timeout_);
    transport_->SetReceiveBufferSize(kReceiveBufferSize);
    // The connection keeps only this plain pointer: it cannot keep the control alive, so
    // the subscription lasts exactly as long as the control.
    transport_->SetEvents(this);
  }
}

SecurePop::~SecurePop() {
  // The connection holds a plain pointer to this object. It is withdrawn first, or a late
  // notification would call into a destroyed control.
  if (transport_) transport_->SetEvents(nullptr);
  events_.Clear();
}

// ---- properties ---------------------------------------------------------------------

void SecurePop::SetTimeout(int32_t ms) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  // The value is kept as given, and only the connection sees the clamped one: -5 is stored as -5
  // and passed on as 0.
  timeout_ = ms;
  // A negative Timeout makes the control event-driven, and the connection never blocks:
  // nothing can then wait without limit inside a call of the host.
  if (transport_) transport_->SetTimeout(std::max(ms, 0));
}

int32_t SecurePop::State() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  // Without a connection object the state reads as closed, so the methods that need a session
  // answer ptNotConnected with no separate null test.
  return transport_ ? transport_->State() : tcpClosed;
}
int32_t SecurePop::Protocol() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return transport_ ? transport_->Protocol() : secureNone;
}
HResult SecurePop::SetProtocol(int32_t protocol) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  hostProtocol_.reset();  // the host's latest choice stands, also after an STLS session
  return transport_ ? transport_->SetProtocol(protocol) : kOk;
}
Ref<Certificate> SecurePop::GetCertificate() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return transport_ ? transport_->GetCertificate() : nullptr;
}
void SecurePop::SetCertificate(Ref<Certificate> certificate) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (transport_) transport_->SetCertificate(std::move(certificate));
}
void SecurePop::ClearCertificate() {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (transport_) transport_->ClearCertificate();
}

HResult SecurePop::SetMessages(Ref<mail::Messages> messages) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (!messages) return kInvalidArgument;
  messages_ = std::move(messages);
  return kOk;
}

HResult SecurePop::SetPreview(int32_t lines) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (lines < 0) return RaiseRefusal(*this, ptInvalidParam1);
  preview_ = lines;
  return kOk;
}

// ---- methods ------------------------------------------------------------------------

HResult SecurePop::Login(const std::string& server, const std::string& username,
                         const std::string& password, int32_t remotePort) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (HResult hr = EntryCheck(); hr != kOk) return hr;
  if (!transport_) return RaiseError(*this, ptNotInitialized);
  const int32_t port = remotePort == 0 ? kDefaultPort : remotePort;
  // USER and PASS carry these on one line each: a line end inside would smuggle a command
  // of the caller's input (a web form, say) into the session.
  if (username.find_first_of("\r\n") != std::string::npos) return RaiseError(*this, ptInvalidParam2);
  if (password.find_first_of("\r\n") != std::string::npos) return RaiseError(*this, ptInvalidParam3);
  // Kept in members because they are needed after this function has moved on: OnUser sends
  // password_ only once the server has answered USER, which in event-driven mode is long after
  // Login returned.
  username_ = username;
  password_ = password;
  server_ = server;
  port_ = port;
  if (transport_->State() == tcpConnected) return RaiseError(*this, ptError);
  // Set before connecting, so that a greeting which arrives at once already finds its handler. The
  // same order, operation_ first and the wire second, is kept wherever a command is sent.
  operation_ = opGreeting;
  upgrading_ = startTls_;
  HResult status =
      upgrading_ ? ConnectInTheClear(server, port) : transport_->Connect(server, port, "", 0);
  // The low 16 bits of an HResult hold its code. A status with a nonzero code there ends the call,
  // even one whose failure bit is clear.
  if ((status & 0xFFFFu) != 0) return status;
  return Proceed(kOk);
}

HResult SecurePop::Delete(std::optional<std::string> msgSet) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (HResult hr = EntryCheck(); hr != kOk) return hr;
  if (State() != tcpConnected) return RaiseError(*this, ptNotConnected);
  // POP3 replies carry no tag and arrive in the order of the commands. Replies still owed to
  // commands sent ahead must therefore be consumed before a new command goes out, or the first of
  // them would be taken for its answer.
  if (HResult hr = SettleAhead(); hr != kOk) return hr;
  std::vector<int32_t> set;
  if (!ParseMessageSet(msgSet, count_, deleteMarks_, &set)) return RaiseError(*this, ptInvalidParam1);
  if (set.empty()) {  // "DELE 0" would be no command at all: nothing to delete is done
    RaiseProgress(popDelete, popOk, "");
    return kOk;
  }
  // Only the first DELE is sent here. For "2,4:6" the list is 2, 4, 5, 6: this call sends "DELE
  // 2", and OnDele sends the others one by one as the replies come in.
  messageSet_ = std::move(set);
  setPosition_ = 0;
  operation_ = opDele;
  return Proceed(SendCommand(NumberCommand("DELE ", messageSet_.front())));
}

HResult SecurePop::Reset() {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (HResult hr = EntryCheck(); hr != kOk) return hr;
  if (State() != tcpConnected) return RaiseError(*this, ptNotConnected);
  if (HResult hr = SettleAhead(); hr != kOk) return hr;
  operation_ = opRset;
  return Proceed(SendCommand("RSET\r\n"));
}

HResult SecurePop::Logout() {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (HResult hr = EntryCheck(); hr != kOk) return hr;
  if (State() != tcpConnected) return RaiseError(*this, ptNotConnected);
  if (HResult hr = SettleAhead(); hr != kOk) return hr;
  operation_ = opQuit;
  return Proceed(SendCommand("QUIT\r\n"));
}

HResult SecurePop::Command(const std::string& command, std::string* reply, bool multiline) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (HResult hr = EntryCheck(); hr != kOk) return hr;
  if (State() != tcpConnected) return RaiseError(*this, ptNotConnected);
  if (command.size() > kMaxCommandLength || command.find_first_of("\r\n") != std::string::npos) {
    return RaiseError(*this, ptInvalidParam1);
  }
  if (HResult hr = SettleAhead(); hr != kOk) return hr;
  // Only a blocking call can hand the reply back; an event-driven one has returned by then.
  if (EventDriven()) {
    replyHolder_.reset();
  } else {
    replyHolder_.emplace();
  }
  operation_ = multiline ? opCommandMulti : opCommand;
  HResult result = Proceed(SendCommand(command + "\r\n"));
  // Tested again after the wait, because a host handler may have run a Get meanwhile, and Get
  // drops the holder. The reply is handed over on a refusal too, so the caller can read the
  // server's "-ERR" line.
  if (replyHolder_) {
    if (reply) *reply = std::move(*replyHolder_);
    replyHolder_.reset();
  }
  return result;
}

HResult SecurePop::Get(int32_t part, std::optional<std::string> msgSet,
                       std::shared_ptr<Variant> msg) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (HResult hr = EntryCheck(); hr != kOk) return hr;
  if (State() != tcpConnected) return RaiseError(*this, ptNotConnected);
  // count_ is -1 after the connection closes and is set by the STAT that ends a login, so this
  // also refuses a Get on a connection whose login has not finished.
  if (count_ <= 0) return RaiseError(*this, ptError);
  if (HResult hr = SettleAhead(); hr != kOk) return hr;
  std::vector<int32_t> set;
  if (!ParseMessageSet(msgSet, count_, deleteMarks_, &set)) return RaiseError(*this, ptInvalidParam2);
  // An unknown part is not an error: 9, for example, is fetched as msgContent. From here on
  // getPart_ holds one of four values.
  if (part != msgSize && part != msgUidl && part != msgPreview) part = msgContent;
  std::unique_ptr<Destination> destination;
  if (part == msgContent) {
    // Chosen before any member changes, so a refused target leaves the control's state for this
    // Get untouched.
    if (HResult hr = ChooseDestination(msg, set.size(), &destination); hr != kOk) return hr;
  } else {
    destination = std::make_unique<MessageObjectDestination>();
  }
  replyHolder_.reset();
  messageSet_ = std::move(set);
  // Runs parallel to messageSet_: the entry at setPosition_ is the size the server announced for
  // the message at the same index, and 0 means none is known yet.
  announcedSizes_.assign(messageSet_.size(), 0);
  setPosition_ = 0;
  getPart_ = part;
  destination_ = std::move(destination);
  contentSink_ = destination_.get();
  operation_ = GetAwaits();
  const int32_t first = messageSet_.front();
  if (part == msgContent || part == msgPreview) PrepareFetch(first);
  HResult result = Proceed(SendCommand(GetCommand(first)));
  // A blocking Get is over for its caller when it returns, whatever the outcome: its file's
  // partial copy goes now rather than with the next operation.
  if (!EventDriven() || result != kOk) {
    contentSink_ = nullptr;
    destination_.reset();
  }
  return result;
}

// Maps the Msg argument to a target. A missing one stores into the message objects; an empty text
// or byte array gets the message back in the variant itself; a non-empty one is a file name. The
// last two have room for a single message, so they demand a set of exactly one number.
HResult SecurePop::ChooseDestination(const std::shared_ptr<Variant>& msg, size_t setSize,
                                     std::unique_ptr<Destination>* out) {
  if (!msg || msg->IsMissing()) {
    *out = std::make_unique<MessageObjectDestination>();
    return kOk;
  }
  if (setSize != 1) return RaiseError(*this, ptInvalidParam2);
  std::string name;
  switch (msg->type()) {
    case Variant::Type::Text:
      name = msg->Text();
      break;
    case Variant::Type::Bytes:
      name.assign(msg->Bytes().begin(), msg->Bytes().end());
      break;
    default:  // a reference to another variant would be storage the control cannot share
      return RaiseError(*this, ptInvalidParam3);
  }
  if (name.empty()) {
    *out = std::make_unique<VariantDestination>(msg, mail::Message::kDefaultMaxMessageSize);
    return kOk;
  }
  // A NUL inside would end the name early wherever it is used as a C string, and so point to a
  // different file.
  if (name.size() > kMaxTargetFileBytes || name.find('\0') != std::string::npos) {
    return RaiseError(*this, ptInvalidParam3);
  }
  *out = std::make_unique<FileDestination>(std::move(name));
  return kOk;
}

// Looks a message up by its number on the server, not by its place in the collection, whose index
// starts at 1. With create set, a missing message is added, and found or new it takes the current
// attachment directory. The result can be null even then, so callers test it.
Ref<mail::Message> SecurePop::FindMessage(int32_t number, bool create) {
  if (!messages_) return {};
  for (int32_t i = 1; i <= messages_->Count(); ++i) {
    Ref<mail::Message> item = messages_->Item(i);
    if (item && item->Attribute(mail::msgNumber).ToInt32() == number) {
      if (create) item->SetAttachmentDirectory(attachmentDirectory_);
      return item;
    }
  }
  if (!create) return {};
  Ref<mail::Message> message = CreateInstance<mail::Message>(mail::kMessageProgId);
  if (!message) return {};
  message->SetNumber(number);
  message->SetAttachmentDirectory(attachmentDirectory_);
  messages_->Add(message, 0);
  return message;
}

void SecurePop::PrepareFetch(int32_t number) {
  // Looks up without creating: only a message left by an earlier fetch needs its content emptied,
  // so that old and new text do not mix.
  if (Ref<mail::Message> message = FindMessage(number, false)) {
    (void)message->SetContent(mail::msgMessage, Variant(std::string()));
  }
  content_.Reset();
}

// Must agree with GetAwaits: both switch on getPart_, and a command paired with the wrong awaited
// operation would send its reply to the wrong handler. For message 3 with preview_ at 10 the
// preview command is "TOP 3 10".
std::string SecurePop::GetCommand(int32_t number) const {
  switch (getPart_) {
    case msgSize:
      return NumberCommand("LIST ", number);
    case msgUidl:
      return NumberCommand("UIDL ", number);
    case msgPreview:
      return "TOP " + std::to_string(number) + " " + std::to_string(preview_) + "\r\n";
    default:
      return NumberCommand("RETR ", number);
  }
}

PopOperation SecurePop::GetAwaits() const {
  switch (getPart_) {
    case msgSize:
      return opList;
    case msgUidl:
      return opUidl;
    case msgPreview:
      return opTop;
    default:
      return opRetr;
  }
}

int32_t SecurePop::CurrentNumber() const {
  // 0 is no valid message number and stands for "no set", as after ReturnToIdle.
  return setPosition_ < messageSet_.size() ? messageSet_[setPosition_] : 0;
}

// Fetches one body straight into a sink, without a message set. messageSet_ stays empty, and that
// is how ReadContent tells this call from a Get and leaves out the Get's events.
HResult SecurePop::FetchBody(const std::string& command, ContentSink& sink, bool preview) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (HResult hr = EntryCheck(); hr != kOk) return hr;
  if (State() != tcpConnected) return RaiseError(*this, ptNotConnected);
  // When this very command was already sent ahead, its reply is on the way and nothing is sent
  // again. Otherwise the outstanding replies are settled first.
  const bool sentAhead = TakeAhead(command);
  if (!sentAhead) {
    if (HResult hr = SettleAhead(); hr != kOk) return hr;
  }
  content_.Reset(!ahead_.empty());
  contentSink_ = &sink;
  operation_ = preview ? opTop : opRetr;
  HResult result = Proceed(sentAhead ? kOk : SendCommand(command));
  // A blocking call's sink is the caller's local: whatever the outcome, it is not touched
  // after this call returns. An event-driven one stays until the body ends.
  if (!EventDriven() || result != kOk) contentSink_ = nullptr;
  return result;
}

HResult SecurePop::Abort() {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  // Goes idle before the connection is touched, so that notifications raised by the abort find no
  // operation to fail. The step of run_ also tells a handler further up the stack that its
  // operation is over.
  ReturnToIdle();
  ahead_.clear();
  return transport_ ? transport_->Abort() : kOk;
}

HResult SecurePop::Trace(std::span<Variant> args) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (!transport_) return kOk;
  // Forwards the arguments unread to the connection's member 17, the number Trace also has in this
  // control's own table.
  return transport_->Invoke(17, InvokeKind::Method, args, nullptr);
}

// The control's resources hold no About dialog of its own: it shows the server's layout
// with its own product lines and picture.
HResult SecurePop::About() {
  return ShowAbout(AboutText{"Quillnet SecurePop Tool version 1", "SecurePop Component",
                             PopPicture(kPopBitmapId)});
}

void SecurePop::Draw(const RgbaCanvas& canvas, const PixelRect& bounds) const {
  if (const RgbaImage* picture = PopPicture(kPopBitmapId)) {
    DrawImage(*picture, canvas, bounds.left, bounds.top);
  }
}

HResult SecurePop::Advise(Ref<DispatchObject> sink, uint32_t* cookie) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return events_.Advise(std::move(sink), cookie);
}

HResult SecurePop::Unadvise(uint32_t cookie) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return events_.Unadvise(cookie);
}

// ---- wire layer ---------------------------------------------------------------------

HResult SecurePop::SendCommand(std::string_view text) {
  if (!transport_) return ErrorResult(ptNotConnected);
  return transport_->Send(text);
}

// Makes one step for the current operation and returns kPending when more is needed. The reader is
// chosen anew on each call, since a handler may have moved operation_ on, for example from opRetr
// to opContentBody.
StepResult SecurePop::ReadStep() {
  switch (ReaderFor(operation_)) {
    case Reader::Content:
      return ReadContent();
    case Reader::CommandBody:
      return ReadCommandBody();
    case Reader::Negotiation:
      return AwaitNegotiation();
    case Reader::Line:
      break;
  }
  return ReadReplyLine();
}

StepResult SecurePop::ReadReplyLine() {
  ByteArray bytes;
  size_t count = 0;
  if (HResult hr = transport_->Search(&bytes, "\r\n", &count); hr != kOk) return hr;
  // count includes the CR LF, so anything below 2 means that no full line has arrived. "+OK 2 320"
  // with its line end counts 11, and the line handed on is 9 bytes long.
  if (count < 2) return kPending;
  std::string_view line(reinterpret_cast<const char*>(bytes.data()), count - 2);
  // The line ends at its first NUL, if it has one; find returns npos otherwise, and substr then
  // keeps the whole line.
  line = line.substr(0, line.find('\0'));
  const ClassifiedReply reply = ClassifyReply(line);
  return (this->*HandlerFor(operation_))(reply, line);
}

StepResult SecurePop::ReadBodyChunk(ByteArray* chunk) {
  if (transport_->State() != tcpConnected) return RaiseError(*this, ptNotConnected);
  if (HResult hr = transport_->Receive(chunk); hr != kOk) return hr;
  return chunk->empty() ? kPending : kOk;
}

StepResult SecurePop::ReadContent() {
  // The buffers of the last step are lent to this one, so that a long body reuses two
  // blocks rather than allocating two per chunk (the connection swaps its block for the
  // chunk's). A step that a host handler starts inside this one finds none and makes its own.
  ReusedBuffers reused(buffers_);
  ByteArray& chunk = reused.chunk;
  if (StepResult r = ReadBodyChunk(&chunk); r != kOk) return r;
  // Remembered because the events and the sink below can run host code. If that code ends this
  // operation or starts another, run_ no longer matches, and this step must stop without touching
  // the members, which then belong to someone else.
  const PopOperation reading = operation_;
  const uint64_t run = run_;
  const bool getting = !messageSet_.empty();
  if (getting && destination_) destination_->SetMessage(FindMessage(CurrentNumber()));
  ContentReader::Pieces& pieces = reused.pieces;
  // Splits the chunk into body text and what lies behind the body's end. If 30 of 100 bytes are
  // left over, those last 30 go back to the connection below, to be read as the next reply.
  content_.Scan(chunk, &pieces);
  // The replies of commands sent ahead: for the readers that await them.
  if (pieces.rest > 0) transport_->Unreceive(std::span<const uint8_t>(chunk).last(pieces.rest));
  if (getting && reading == opContentBody) {
    ReportContentProgress();
    if (run_ != run) return kPending;  // a host handler ended the Get
  }
  // Read only after the progress event: a handler that ended the Get has already destroyed the
  // destination this points to.
  ContentSink* sink = contentSink_;
  HResult delivered = sink ? DeliverPieces(pieces, *sink) : kOk;
  if (run_ != run || operation_ != reading) return kPending;
  // The destination decides how its failure appears: either as a raised error built from the low
  // 16 bits of the status, or as a popBad progress event with the status returned unchanged. While
  // sent-ahead replies are being settled, no such event is raised.
  if (Failed(delivered)) {
    if (getting && destination_ && destination_->FailuresAreErrors()) {
      return RaiseError(*this, static_cast<int32_t>(delivered & 0xFFFFu));
    }
    ReturnToIdle();
    if (!settling_) RaiseProgress(popGet, popBad, "");
    return delivered;
  }
  if (!pieces.complete) return kPending;
  if (!getting) {
    ReturnToIdle();
    return kOk;
  }
  if (reading == opPreviewBody) {
    RaiseProgress(popGet, popPreview, "", CurrentNumber());
    if (run_ != run) return kPending;
  }
  return AdvanceGet();
}

// Raises an event only when the whole percentage changes. With 2000 bytes announced, 500 delivered
// reports 25; at 510 the value 25.5 still truncates to 25 and stays silent. Without an announced
// size there is no percentage, so each chunk is reported with a size of 0.
void SecurePop::ReportContentProgress() {
  const int32_t announced = announcedSizes_[setPosition_];
  const int64_t delivered64 = content_.BytesDelivered();
  const int32_t delivered =
      static_cast<int32_t>(std::min<int64_t>(delivered64, std::numeric_limits<int32_t>::max()));
  if (announced == 0) {
    RaiseProgress(popGet, popContent, "", CurrentNumber(), delivered, 0);
    return;
  }
  // Computed in floating point, so the multiplication cannot overflow. The announced size is the
  // server's word and the result may pass 100; it is capped before the cast because converting a
  // double that is too large for int32_t is undefined.
  const double percent = static_cast<double>(delivered64) / announced * 100.0;
  const int32_t whole =
      static_cast<int32_t>(std::min(percent, static_cast<double>(std::numeric_limits<int32_t>::max())));
  if (whole == lastPercent_) return;
  lastPercent_ = whole;
  RaiseProgress(popGet, popContent, "", CurrentNumber(), delivered, announced);
}

StepResult SecurePop::AdvanceGet() {
  ++setPosition_;
  if (setPosition_ >= messageSet_.size()) {
    // Idle comes before the final event, so a handler of popOk can start the next operation at
    // once; in event-driven mode EntryCheck would otherwise refuse it as busy.
    ReturnToIdle();
    RaiseProgress(popGet, popOk, "");
    return kOk;
  }
  const int32_t next = messageSet_[setPosition_];
  if (getPart_ == msgContent || getPart_ == msgPreview) PrepareFetch(next);
  return SendNext(GetCommand(next), GetAwaits(), popGet);
}

// Common end for a negative reply to RETR, TOP, LIST or UIDL. One refused message ends the whole
// Get, and the remaining numbers of the set are not asked for.
StepResult SecurePop::RefuseGet(const ClassifiedReply& reply) {
  ReturnToIdle();
  if (settling_) return ErrorResult(ptProtocol);  // owed to no call of the host's
  RaiseProgress(popGet, popBad, reply.text);
  return RaiseError(*this, ptProtocol);
}

StepResult SecurePop::ReadCommandBody() {
  ByteArray chunk;
  if (StepResult r = ReadBodyChunk(&chunk); r != kOk) return r;
  switch (commandBody_.Append(chunk)) {
    case CommandBodyReader::Outcome::Pending:
      return kPending;
    case CommandBodyReader::Outcome::TooLong:
      ReturnToIdle();
      RaiseProgress(popCommand, popBad, "");
      return RaiseError(*this, ptNoBufferSpace);
    case CommandBodyReader::Outcome::Complete:
      break;
  }
  // Must precede ReturnToIdle, which clears commandBody_ and with it the text to be stored.
  StoreReplyText(commandBody_.Text());
  ReturnToIdle();
  RaiseProgress(popCommand, popOk, "");
  return kOk;
}

// Maps the awaited reply to the member function that takes it. An operation that awaits a status
// line needs a case here; without one its reply falls to OnIdleLine, which discards the line and
// keeps waiting.
SecurePop::ReplyHandler SecurePop::HandlerFor(PopOperation operation) {
  switch (operation) {
    case opGreeting:
      return &SecurePop::OnGreeting;
    case opUser:
      return &SecurePop::OnUser;
    case opPass:
      return &SecurePop::OnPass;
    case opStat:
      return &SecurePop::OnStat;
    case opRetr:
    case opTop:
      return &SecurePop::OnBodyStatus;
    case opList:
      return &SecurePop::OnList;
    case opUidl:
      return &SecurePop::OnUidl;
    case opDele:
      return &SecurePop::OnDele;
    case opRset:
      return &SecurePop::OnRset;
    case opQuit:
      return &SecurePop::OnQuit;
    case opStls:
      return &SecurePop::OnStls;
    case opApop:
      return &SecurePop::OnApop;
    case opAuth:
      return &SecurePop::OnAuth;
    case opAuthResponse:
      return &SecurePop::OnAuthResponse;
    case opCommand:
      return &SecurePop::OnCommandLine;
    case opCommandMulti:
      return &SecurePop::OnCommandMultiLine;
    default:
      return &SecurePop::OnIdleLine;
  }
}

// ---- call model ---------------------------------------------------------------------

HResult SecurePop::EntryCheck() {
  // Only event-driven mode refuses a second operation. In blocking mode a call made from a host
  // handler passes, and the interrupted step notices it by the changed run_.
  if (EventDriven() && operation_ != opIdle) return RaiseRefusal(*this, ptBlocked);
  return kOk;
}

HResult SecurePop::Proceed(HResult sendStatus) {
  // In event-driven mode kOk only says that the command was sent; the outcome follows through
  // events.
  if (sendStatus != kOk || EventDriven()) return sendStatus;
  return RunToEnd();
}

StepResult SecurePop::RunToEnd() {
  Ref<SecurePop> keep(this);
  // A counter and not a flag, because a handler may start a blocking call inside this one. While
  // it is above 0, OnDataArrived leaves the reading to this loop.
  ++waiting_;
  StepResult result = kPending;
  // A host that switches to event-driven mode from a handler ends the wait: the connection
  // no longer blocks, and the operation goes on by notifications.
  while (result == kPending && !EventDriven()) result = ReadStep();
  --waiting_;
  // Still pending here means that the host switched to event-driven mode in the middle; the call
  // then returns as an event-driven one would.
  return result == kPending ? kOk : result;
}

// Moves a running operation to its next command. kPending tells RunToEnd to go on reading; a
// failed send ends the operation with a popBad event for the given method and returns the send
// status.
StepResult SecurePop::SendNext(std::string_view text, PopOperation awaited, int32_t method) {
  operation_ = awaited;
  HResult status = SendCommand(text);
  if (status == kOk) return kPending;
  ReturnToIdle();
  RaiseProgress(method, popBad, "");
  return status;
}

// ---- reply handlers -----------------------------------------------------------------

StepResult SecurePop::OnIdleLine(const ClassifiedReply&, std::string_view) { return kPending; }

StepResult SecurePop::OnGreeting(const ClassifiedReply& reply, std::string_view) {
  if (!reply.positive) {
    ReturnToIdle();
    RaiseProgress(popLogin, popBad, reply.text);
    return RaiseError(*this, ptProtocol);
  }
  greeting_ = reply.text;
  RaiseProgress(popLogin, popInfo, reply.text);
  if (operation_ != opGreeting) return kPending;  // the host ended it from the event
  // With StartTls the STLS command goes first, so no credentials are sent in answer to the
  // greeting itself.
  if (upgrading_) return SendNext("STLS\r\n", opStls, popLogin);
  return StartAuthentication();
}

StepResult SecurePop::OnUser(const ClassifiedReply& reply, std::string_view) {
  if (!reply.positive) {
    ReturnToIdle();
    RaiseProgress(popLogin, popBad, reply.text);
    return RaiseError(*this, ptProtocol);
  }
  RaiseProgress(popLogin, popInfo, reply.text);
  // A handler of the event above may have called Abort. Without this test the password would still
  // go out for a login that the host has ended.
  if (operation_ != opUser) return kPending;
  return SendNext("PASS " + password_ + "\r\n", opPass, popLogin);
}

StepResult SecurePop::OnPass(const ClassifiedReply& reply, std::string_view) {
  if (!reply.positive) {
    ReturnToIdle();
    RaiseProgress(popLogin, popBad, reply.text);
    // The only refusal of the USER/PASS steps reported as ptAuthentication; a refused USER gives
    // ptProtocol, so a host can tell the two apart.
    return RaiseError(*this, ptAuthentication);
  }
  RaiseProgress(popLogin, popInfo, reply.text);
  if (operation_ != opPass) return kPending;
  return SendStat();
}

StepResult SecurePop::OnStat(const ClassifiedReply& reply, std::string_view) {
  ReturnToIdle();
  if (!reply.positive) {
    RaiseProgress(popLogin, popBad, reply.text);
    return RaiseError(*this, ptProtocol);
  }
  RaiseProgress(popLogin, popCount, reply.text);
  // For "2 320" the count is 2. It is set between the two events, so Count can be relied on from
  // popOk onwards. Delete marks belong to one session and start empty with it.
  count_ = LeadingNumber(reply.text);
  deleteMarks_.clear();
  RaiseProgress(popLogin, popOk, "");
  return kOk;
}

StepResult SecurePop::OnBodyStatus(const ClassifiedReply& reply, std::string_view) {
  if (!reply.positive) return RefuseGet(reply);
  // No percentage equals -1, so the first one computed is reported even when it is 0.
  lastPercent_ = -1;
  // Only the reply to RETR is read for a size: "1234 octets" announces 1234 and lets the
  // destination prepare for it. After TOP no size is taken, because just a part of the message
  // follows.
  if (operation_ == opRetr && setPosition_ < announcedSizes_.size()) {
    announcedSizes_[setPosition_] = LeadingNumber(reply.text);
    if (destination_) destination_->Expect(announcedSizes_[setPosition_]);
  }
  operation_ = operation_ == opRetr ? opContentBody : opPreviewBody;
  return kPending;
}

StepResult SecurePop::OnList(const ClassifiedReply& reply, std::string_view) {
  if (!reply.positive) return RefuseGet(reply);
  const uint64_t run = run_;
  // Copied before the event, because a handler that ends the Get also clears the set. The run_
  // test below guards the write to announcedSizes_ in the same way.
  const int32_t n = CurrentNumber();
  RaiseProgress(popGet, popSize, reply.text, n);
  if (run_ != run) return kPending;
  announcedSizes_[setPosition_] = ListSize(reply.text);
  if (Ref<mail::Message> message = FindMessage(n)) message->SetSize(announcedSizes_[setPosition_]);
  return AdvanceGet();
}

StepResult SecurePop::OnUidl(const ClassifiedReply& reply, std::string_view) {
  if (!reply.positive) return RefuseGet(reply);
  const uint64_t run = run_;
  const int32_t n = CurrentNumber();
  RaiseProgress(popGet, popUidl, reply.text, n);
  if (run_ != run) return kPending;
  if (Ref<mail::Message> message = FindMessage(n)) message->SetUid(UidlIdentifier(reply.text));
  return AdvanceGet();
}

StepResult SecurePop::OnDele(const ClassifiedReply& reply, std::string_view) {
  if (!reply.positive) {
    ReturnToIdle();
    RaiseProgress(popDelete, popBad, reply.text);
    return RaiseError(*this, ptProtocol);
  }
  const uint64_t run = run_;
  const int32_t n = CurrentNumber();
  RaiseProgress(popDelete, popDeleting, reply.text, n);
  // Marked even when the handler has just ended the operation: the server has accepted the
  // deletion, and later sets must not name this message again until a reset.
  deleteMarks_.insert(n);
  if (run_ != run) return kPending;
  if (++setPosition_ >= messageSet_.size()) {
    ReturnToIdle();
    RaiseProgress(popDelete, popOk, "");
    return kOk;
  }
  return SendNext(NumberCommand("DELE ", messageSet_[setPosition_]), opDele, popDelete);
}

StepResult SecurePop::OnRset(const ClassifiedReply& reply, std::string_view) {
  ReturnToIdle();
  if (!reply.positive) {
    RaiseProgress(popReset, popBad, reply.text);
    return RaiseError(*this, ptProtocol);
  }
  // Cleared only on a positive reply; after a refused RSET the server still counts those messages
  // as deleted.
  deleteMarks_.clear();
  RaiseProgress(popReset, popOk, reply.text);
  return kOk;
}

StepResult SecurePop::OnQuit(const ClassifiedReply& reply, std::string_view) {
  ReturnToIdle();
  // A refused QUIT shows only in this event. The method returns kOk either way and still waits for
  // the connection to close.
  RaiseProgress(popLogout, reply.positive ? popOk : popBad, reply.text);
  CloseWait();
  return kOk;
}

// Runs the message loop until the server closes, for at most kCloseWaitMs, and then aborts the
// connection. Host code can run from the loop meanwhile, hence the reference held on the control.
void SecurePop::CloseWait() {
  Ref<SecurePop> keep(this);
  MessageLoop& loop = MessageLoop::Current();
  if (quitTimer_ != 0) return;  // a wait is running further up this thread's stack
  bool fired = false;
  quitTimer_ = loop.StartTimer(kCloseWaitMs, [&fired] { fired = true; });
  while (State() != tcpClosed) {
    if (fired) {
      Abort();
      break;
    }
    // Blocks until something happens. The timer is what guarantees a wake-up when the server stays
    // silent.
    loop.RunOnce(-1);
  }
  // The callback writes to the local fired, so the timer must be stopped before this function
  // returns.
  loop.StopTimer(quitTimer_);
  quitTimer_ = 0;
}

StepResult SecurePop::OnCommandLine(const ClassifiedReply& reply, std::string_view line) {
  ReturnToIdle();
  // Stores the full line with its "+OK" or "-ERR", and does so before the events, which may run
  // host code.
  StoreReplyText(line);
  if (!reply.positive) {
    RaiseProgress(popCommand, popBad, "");
    return RaiseError(*this, ptProtocol);
  }
  RaiseProgress(popCommand, popOk, "");
  return kOk;
}

StepResult SecurePop::OnCommandMultiLine(const ClassifiedReply& reply, std::string_view line) {
  // A refusal is a single line with no body behind it; waiting for a body would wait for lines
  // that never come.
  if (!reply.positive) return OnCommandLine(reply, line);
  commandBody_.Start(line);
  StoreReplyText(commandBody_.Text());
  operation_ = opCommandBody;
  return kPending;
}

void SecurePop::StoreReplyText(std::string_view text) {
  if (replyHolder_) replyHolder_->assign(text);
}

void SecurePop::RaiseProgress(int32_t method, int32_t status, std::string_view reply,
                              int32_t messageNumber, int32_t count, int32_t size) {
  Raise(evPopProgress, {Variant(method), Variant(status), Variant(reply), Variant(messageNumber),
                        Variant(count), Variant(size)});
}

void SecurePop::Raise(DispId event, std::vector<Variant> args) {
  Ref<SecurePop> keep(this);
  events_.Raise([&](DispatchObject& sink) {
    // Each sink gets its own copy of the arguments, so one sink that changes a value does not
    // alter what the next one sees.
    std::vector<Variant> copy = args;
    return sink.Invoke(event, InvokeKind::Method, copy, nullptr);
  });
}

// ---- connection notifications -------------------------------------------------------

void SecurePop::OnStateChanged(SecureTcp& connection) {
  Ref<SecurePop> keep(this);
  const int32_t state = connection.State();
  if (state == tcpClosed) {
    // The count, the commands sent ahead and the protocol of an STLS session die with the
    // connection. They are put right before the event, so a handler that logs in again starts from
    // a settled state.
    count_ = -1;
    ahead_.clear();
    RestoreHostProtocol();
  }
  Raise(evPopState, {});
  // While TLS is being negotiated, state changes are steps of the login and go to their own
  // handler.
  if (operation_ == opNegotiating) {
    OnNegotiationState(state);
    return;
  }
  // An event-driven operation learns of a lost connection only here: a body cut short
  // must end as an error, not wait for ever (a blocking wait hears it from its read).
  if (state == tcpClosed && operation_ != opIdle && waiting_ == 0) {
    (void)RaiseError(*this, ptNotConnected);
  }
}

void SecurePop::OnError(SecureTcp&, int32_t number, const std::string& description) {
  Ref<SecurePop> keep(this);
  if (operation_ == opNegotiating) {
    OnNegotiationError(number, description);
    return;
  }
  ReturnToIdle();
  Raise(evPopError, {Variant(number), Variant(description)});
}

void SecurePop::OnDataArrived(SecureTcp&) {
  // During a blocking wait the loop in RunToEnd reads for itself; a step from here would take
  // bytes away from it.
  if (!EventDriven() || waiting_ > 0) return;
  Ref<SecurePop> keep(this);
  (void)ReadStep();
}

void SecurePop::OnCertificateRequested(SecureTcp&) { Raise(evPopCertificate, {}); }

void SecurePop::OnAuthenticate(SecureTcp&, Certificate* remote, bool trustedRoot,
                               bool validDate, bool validSignature, int16_t& valid) {
  // The connection's own judgement is the starting value, so it stands when no sink changes it. An
  // answer that cannot be read as a boolean counts as a refusal. In this 16-bit form true is -1.
  Variant verdict = Variant::Bool16Value(valid);
  Raise(evPopAuthenticate,
        {Variant(Ref<Certificate>(remote)), Variant::Bool16Value(trustedRoot ? -1 : 0),
         Variant::Bool16Value(validDate ? -1 : 0), Variant::Bool16Value(validSignature ? -1 : 0),
         Variant::ByRef(&verdict)});
  valid = verdict.ToBool().value_or(false) ? -1 : 0;
}

// Common end of an operation, whether it succeeded, failed or was aborted. The higher run_ is the
// signal by which handlers further up the stack learn that their operation is gone. It leaves
// ahead_ and replyHolder_ alone: sent-ahead replies are still due, and Command has yet to collect
// its text.
void SecurePop::ReturnToIdle() {
  operation_ = opIdle;
  ++run_;
  messageSet_.clear();
  setPosition_ = 0;
  destination_.reset();
  contentSink_ = nullptr;
  commandBody_.Clear();
}

void SecurePop::RaiseErrorEvent(int32_t number, const std::string& description) {
  Raise(evPopError, {Variant(number), Variant(description)});
}

// ---- automation ---------------------------------------------------------------------

const MemberTable* SecurePop::Members() const {
  using S = SecurePop;
  // Built once and shared by all instances, so the accessors capture nothing and receive the
  // control as their argument. The numbers are the interface that hosts bind to and have to stay
  // as they are.
  static const MemberTable table =
      MemberTableBuilder<S>()
          .GetPut(1, "Timeout", [](S& s) -> Variant { return s.Timeout(); },
                  PutAs<int32_t>(&S::SetTimeout))
          .Get(2, "Capabilities", [](S& s) -> Variant { return Variant(s.Capabilities()); })
          .GetPut(3, "Messages", [](S& s) -> Variant { return Variant(s.GetMessages()); },
                  [](S& s, const Variant& v) -> HResult {
                    Ref<mail::Messages> messages = v.ObjectAs<mail::Messages>();
                    if (!messages) return kTypeMismatch;
                    return s.SetMessages(std::move(messages));
                  })
          .GetPut(4, "Preview", [](S& s) -> Variant { return s.Preview(); },
                  PutAs<int32_t>(&S::SetPreview))
          .Get(6, "State", [](S& s) -> Variant { return s.State(); })
          .Get(7, "Count", [](S& s) -> Variant { return s.Count(); })
          .GetPut(8, "AttachmentDirectory",
                  [](S& s) -> Variant { return s.AttachmentDirectory(); },
                  PutAs<std::string>(&S::SetAttachmentDirectory))
          .Method(10, "Abort", [](S& s, std::span<Variant>, Variant*) { return s.Abort(); })
          .Method(11, "Delete",
                  [](S& s, std::span<Variant> args, Variant*) -> HResult {
                    std::optional<std::string> set;
                    if (HResult hr = OptionalText(args, 0, &set); hr != kOk) return hr;
                    return s.Delete(std::move(set));
                  })
          .Method(12, "Get",
                  [](S& s, std::span<Variant> args, Variant*) -> HResult {
                    int32_t part = msgContent;
                    std::optional<std::string> set;
                    if (Failed(ArgInt32(args, 0, msgContent, &part))) return kTypeMismatch;
                    if (HResult hr = OptionalText(args, 1, &set); hr != kOk) return hr;
                    // The control works on its own copy of Msg: an event-driven Get returns
                    // before the message arrives, and the caller's variant may be gone by
                    // then, so only a blocking call writes the result back into it.
                    Variant* callers = args.size() > 2 ? &args[2].Deref() : nullptr;
                    auto msg = std::make_shared<Variant>(callers ? *callers : Variant());
                    // Taken before the call, since a host handler may change Timeout while Get
                    // runs, and the write-back below depends on the mode in which the call began.
                    const bool blocking = s.Timeout() > 0;
                    HResult hr = s.Get(part, std::move(set), msg);
                    // Written back whatever hr says, but only into an argument passed by
                    // reference; for one passed by value the caller would not see the change.
                    if (blocking && callers && args[2].type() == Variant::Type::ByRef) {
                      *callers = std::move(*msg);
                    }
                    return hr;
                  })
          .Method(13, "Login",
                  [](S& s, std::span<Variant> args, Variant*) -> HResult {
                    std::string server, username, password;
                    int32_t port = 0;
                    if (args.empty()) return kBadParamCount;
                    if (Failed(ArgText(args, 0, "", &server)) ||
                        Failed(ArgText(args, 1, "", &username)) ||
                        Failed(ArgText(args, 2, "", &password)) ||
                        Failed(ArgInt32(args, 3, 0, &port))) {
                      return kTypeMismatch;
                    }
                    return s.Login(server, username, password, port);
                  })
          .Method(14, "Logout", [](S& s, std::span<Variant>, Variant*) { return s.Logout(); })
          .Method(16, "Reset", [](S& s, std::span<Variant>, Variant*) { return s.Reset(); })
          .Method(17, "Trace",
                  [](S& s, std::span<Variant> args, Variant*) { return s.Trace(args); })
          .Method(19, "Command",
                  [](S& s, std::span<Variant> args, Variant*) -> HResult {
                    std::string command;
                    if (args.empty()) return kBadParamCount;
                    if (Failed(ArgText(args, 0, "", &command))) return kTypeMismatch;
                    const bool multiline =
                        args.size() > 2 && args[2].Deref().ToBool().value_or(false);
                    std::string reply;
                    const bool blocking = s.Timeout() > 0;
                    HResult hr = s.Command(command, &reply, multiline);
                    if (blocking && args.size() > 1 && args[1].type() == Variant::Type::ByRef) {
                      args[1].Deref() = Variant(std::move(reply));
                    }
                    return hr;
                  })
          .GetPut(20, "Certificate", [](S& s) -> Variant { return Variant(s.GetCertificate()); },
                  [](S& s, const Variant& v) -> HResult {
                    // Assigning a missing value clears the certificate, while a value that is
                    // present but is no Certificate object is refused.
                    if (v.IsMissing()) {
                      s.ClearCertificate();
                      return kOk;
                    }
                    Ref<Certificate> certificate = v.ObjectAs<Certificate>();
                    if (!certificate) return kTypeMismatch;
                    s.SetCertificate(std::move(certificate));
                    return kOk;
                  })
          .GetPut(21, "Protocol", [](S& s) -> Variant { return s.Protocol(); },
                  PutAs<int32_t>(&S::SetProtocol))
          .Method(22, "ClearCertificate",
                  [](S& s, std::span<Variant>, Variant*) {
                    s.ClearCertificate();
                    return kOk;
                  })
          .GetPut(120, "StartTls", [](S& s) -> Variant { return s.StartTls(); },
                  PutAs<bool>(&S::SetStartTls))
          .GetPut(121, "LoginMechanism", [](S& s) -> Variant { return s.LoginMechanism(); },
                  PutAs<int32_t>(&S::SetLoginMechanism))
          .Method(kDispIdAboutBox, "About", [](S& s, std::span<Variant>, Variant*) { return s.About(); })
          .Build();
  return &table;
}

void RegisterSecurePopClasses() {
  // The constructor makes the same two calls, so they run again with each control created and must
  // stay repeatable.
  RegisterOutsideClasses();
  mail::RegisterMailClasses();
  for (const ClassDescriptor* c : SecurePopLibrary().classes) ClassTable::Register(*c);
}

}  // namespace quor
