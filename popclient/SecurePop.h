// SecurePop: the POP3 client object a host embeds.
//
// Threading and lifetime: create, call and release it on one thread, and run that thread's
// MessageLoop (debug builds assert this at every public entry). The control owns one SecureTcp connection for its whole life and receives
// that connection's notifications through a plain pointer (no reference, so no cycle keeps
// either alive); it holds itself alive while it handles one, so a host may release it from
// an event handler. Host handlers may call back into the control from any event.
//
// Call model: Timeout 0 (or below) is event-driven: a method sends its first command and
// returns; every data notification runs one ReadStep, and the host follows the operation
// through Progress, State and Error; a second method is refused with ptBlocked while one
// runs. A positive Timeout blocks: the method runs ReadStep until the operation has ended
// (RunToEnd); the waiting happens inside the connection's Search and Receive, which pump
// the message loop, so other connections and timers keep being served. The connection's
// Timeout is the longest silence a blocking call waits through (then ptTimeout).
//
// Reply engine: Operation names the awaited reply and chooses the reader (line, content,
// command body); each line goes to the one handler of that Operation (HandlerFor).
//
// StartTls (off by default; RFC 2595 section 4): Login connects in the clear whatever
// Protocol says, sends STLS after the greeting and negotiates TLS on the connection after a
// positive reply ("+OK" at the start of the line); USER and PASS follow only once the
// negotiation has succeeded and the certificate has been judged. A negative reply ends the
// Login with ptNoSecurity and leaves the clear connection open; a failed negotiation ends
// it with the connection's own error number and the connection closed; a blocking Login
// waits at most Timeout for the negotiation (then ptTimeout, and the connection is
// aborted). Either way Progress(popLogin, popBad) and Error come first, and the password is
// never sent. Protocol reads the connection's value while the session lasts and the host's
// own value again once it has closed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/ControlExtent.h"
#include "common/RaiseError.h"
#include "outside/mail/Messages.h"
#include "outside/transport/SecureTcp.h"
#include "outside/utility/QuorStrings.h"
#include "platform/ConnectionPoint.h"
#include "platform/LoopThread.h"
#include "platform/RgbaImage.h"
#include "popclient/CommandBodyReader.h"
#include "popclient/ContentDestinations.h"
#include "popclient/ContentReader.h"
#include "popclient/MailExport.h"
#include "popclient/PopConstants.h"
#include "popclient/PopModule.h"
#include "popclient/ReplyFields.h"
#include "popclient/SecurePopEvents.h"

namespace quor {

inline constexpr const char* kSecurePopProgId = "Quor.SecurePop";
inline constexpr const char* kSecurePopVersionedProgId = "Quor.SecurePop.1";
inline constexpr const char* kSecurePopClassId = "{9E69603A-CF41-11D3-B364-00C04F79563A}";
inline constexpr const char* kSecurePopIid = "{9E696039-CF41-11D3-B364-00C04F79563A}";

class QUOR_MAIL_API SecurePop : public DispatchObject,
                  private ISecureTcpEvents,
                  private ErrorRaisingControl {
 public:
  SecurePop();
  ~SecurePop() override;

  // ---- properties
  int32_t Timeout() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return timeout_;
  }
  void SetTimeout(int32_t ms);
  bool StartTls() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return startTls_;
  }
  // Takes effect at the next Login.
  void SetStartTls(bool on) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    startTls_ = on;
  }
  // pop::PopLoginMechanism; takes effect at the next Login, whose password argument is the
  // access token for XOAUTH2 and OAUTHBEARER. Another value is refused (ptInvalidParam1).
  int32_t LoginMechanism() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return loginMechanism_;
  }
  HResult SetLoginMechanism(int32_t mechanism);
  int32_t State() const;
  int32_t Protocol() const;
  HResult SetProtocol(int32_t protocol);
  Ref<Certificate> GetCertificate() const;
  void SetCertificate(Ref<Certificate> certificate);
  void ClearCertificate();
  int32_t Count() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return count_;
  }
  Ref<QuorStrings> Capabilities() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return capabilities_;
  }
  Ref<mail::Messages> GetMessages() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return messages_;
  }
  // A null collection is refused (kInvalidArg): Get always has somewhere to put messages.
  HResult SetMessages(Ref<mail::Messages> messages);
  int32_t Preview() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return preview_;
  }
  HResult SetPreview(int32_t lines);
  const std::string& AttachmentDirectory() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return attachmentDirectory_;
  }
  void SetAttachmentDirectory(std::string directory) {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    attachmentDirectory_ = std::move(directory);
  }

  // ---- methods
  // Connects (port 995 when port is 0, whatever Protocol says) and logs in.
  HResult Login(const std::string& server, const std::string& username = "",
                const std::string& password = "", int32_t remotePort = 0);
  // Marks the messages of msgSet deleted on the server (DELE for each, in order); a missing
  // or empty set means every message not yet marked. An empty resulting set sends nothing
  // and ends at once with Progress(popDelete, popOk).
  HResult Delete(std::optional<std::string> msgSet = std::nullopt);
  // RSET: the server forgets the marks, and so does the control.
  HResult Reset();
  // QUIT, then waits up to 3 s (pumping the message loop) for the server to close, and
  // aborts the connection when it does not. Succeeds whatever the QUIT reply says.
  HResult Logout();
  // Sends a host command (at most 125 bytes, no CR or LF: it would smuggle in a second
  // command); in blocking mode *reply receives the server's reply text (the status line,
  // and for a multi-line reply the lines after it, joined by CR LF). In event-driven mode
  // no reply text is kept: Progress tells positive from negative, nothing more.
  HResult Command(const std::string& command, std::string* reply, bool multiline);
  // Fetches part (pop::PartConstants; any other value is msgContent) of every message of
  // msgSet. For msgContent, msg chooses the destination of a single message: null or
  // holding nothing -> the message object; a non-empty text or byte array -> the file it
  // names (at most 255 bytes, else ptInvalidParam3); an empty text or byte array -> msg
  // itself, filled when the whole message has arrived. The control shares msg until the
  // Get ends, so an event-driven caller may drop its own reference at any time; a msg that
  // refers to another variant, or holds anything else, fails with ptInvalidParam3.
  HResult Get(int32_t part = pop::msgContent, std::optional<std::string> msgSet = std::nullopt,
              std::shared_ptr<Variant> msg = nullptr);
  HResult Abort();
  // The transport's Trace with the arguments unchanged.
  HResult Trace(std::span<Variant> args);
  // Shows an About box like the server's, with this control's lines and picture, and
  // returns when it closes; success also when there is no display to show it on.
  HResult About();

  // The container's side: the extent, the only state the control saves and loads
  // (common/ControlExtent.h), and drawing its 28 x 28 bitmap 201 unscaled with its top-left
  // at bounds' top-left, onto the host's canvas and nowhere outside it.
  ControlExtent& Extent() { return extent_; }
  void Draw(const RgbaCanvas& canvas, const PixelRect& bounds) const;

  // The retrieval seam: sends command (a RETR or TOP), awaits its status line (opRetr, or
  // opTop when preview) and delivers the body to sink, which must outlive the operation
  // (it is forgotten when the operation ends, fails or is aborted). Same call model and
  // checks as every method.
  HResult FetchBody(const std::string& command, pop::ContentSink& sink, bool preview = false);

  // Pipelining (RFC 2449 section 6), for a blocking host that retrieves many messages from
  // a server whose CAPA lists PIPELINING: SendAhead sends a RETR or TOP now ("RETR 7\r\n"),
  // and the FetchBody of that same command, when it is the oldest one owed, collects its
  // reply instead of sending it again; the server works while the host stores the message
  // before. Any other method (or a FetchBody of another command) first reads and discards
  // every reply still owed, so the session stays in step whatever the host does next. At
  // most kMaxCommandsAhead are owed; event-driven mode and a running operation refuse it
  // (ptBlocked), another command is refused (ptInvalidParam1).
  static constexpr size_t kMaxCommandsAhead = 32;
  HResult SendAhead(const std::string& command);
  size_t CommandsAhead() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return ahead_.size();
  }

  pop::PopOperation Operation() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return operation_;
  }
  // The content reader of the body being read (TerminatorMatch, UnstuffState, BytesDelivered).
  const pop::ContentReader& Content() const {
    QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
    return content_;
  }

  // The connection point of _ISecurePopEvents.
  HResult Advise(Ref<DispatchObject> sink, uint32_t* cookie) override;
  HResult Unadvise(uint32_t cookie) override;

 protected:
  const MemberTable* Members() const override;

 private:
  ModuleObject liveObject_{pop::PopModule()};  // DllCanUnloadNow

  using ReplyHandler = pop::StepResult (SecurePop::*)(const pop::ClassifiedReply&,
                                                      std::string_view line);

  // ---- wire layer
  HResult SendCommand(std::string_view text);
  pop::StepResult ReadStep();
  pop::StepResult ReadReplyLine();
  pop::StepResult ReadBodyChunk(ByteArray* chunk);
  pop::StepResult ReadContent();
  pop::StepResult ReadCommandBody();
  static ReplyHandler HandlerFor(pop::PopOperation operation);

  // ---- call model
  HResult EntryCheck();
  bool EventDriven() const { return timeout_ <= 0; }
  // After a method's first command: waits in blocking mode, else returns the send status.
  HResult Proceed(HResult sendStatus);
  pop::StepResult RunToEnd();
  // A command sent by a reply handler; a refusal ends the operation with Progress popBad.
  pop::StepResult SendNext(std::string_view text, pop::PopOperation awaited, int32_t method);

  // ---- reply handlers, one per awaited reply
  pop::StepResult OnIdleLine(const pop::ClassifiedReply&, std::string_view);
  pop::StepResult OnGreeting(const pop::ClassifiedReply& reply, std::string_view);
  pop::StepResult OnUser(const pop::ClassifiedReply& reply, std::string_view);
  pop::StepResult OnPass(const pop::ClassifiedReply& reply, std::string_view);
  pop::StepResult OnStat(const pop::ClassifiedReply& reply, std::string_view);
  pop::StepResult OnBodyStatus(const pop::ClassifiedReply& reply, std::string_view);
  pop::StepResult OnList(const pop::ClassifiedReply& reply, std::string_view);
  pop::StepResult OnUidl(const pop::ClassifiedReply& reply, std::string_view);
  pop::StepResult OnDele(const pop::ClassifiedReply& reply, std::string_view);
  pop::StepResult OnRset(const pop::ClassifiedReply& reply, std::string_view);
  pop::StepResult OnQuit(const pop::ClassifiedReply& reply, std::string_view);

  // ---- proving the user (SecurePopLogin.cpp)
  // The first command after the greeting, or after STLS: USER, APOP or AUTH.
  pop::StepResult StartAuthentication();
  pop::StepResult OnApop(const pop::ClassifiedReply& reply, std::string_view);
  pop::StepResult OnAuth(const pop::ClassifiedReply& reply, std::string_view line);
  pop::StepResult OnAuthResponse(const pop::ClassifiedReply& reply, std::string_view line);
  // A refused login: Progress popBad with the text, then ptAuthentication.
  pop::StepResult RefuseLogin(const std::string& text);
  pop::StepResult SendStat();

  // ---- STLS (SecurePopStartTls.cpp)
  // Login's connect in the clear, the host's Protocol kept aside until the session closes.
  HResult ConnectInTheClear(const std::string& server, int32_t port);
  void RestoreHostProtocol();
  pop::StepResult OnStls(const pop::ClassifiedReply& reply, std::string_view line);
  // The reader of opNegotiating: a blocking call waits here, at most Timeout.
  pop::StepResult AwaitNegotiation();
  // The connection's notifications while it negotiates.
  void OnNegotiationState(int32_t state);
  void OnNegotiationError(int32_t number, const std::string& description);
  // The connection is protected and the certificate accepted: the login goes on.
  pop::StepResult ContinueAfterNegotiation();
  // The negotiation cannot go on: Progress popBad, then the Error event; the result.
  pop::StepResult FailNegotiation(int32_t number, const std::string& description);

  // ---- pipelining (SecurePopPipeline.cpp)
  // Whether command is the oldest one sent ahead; then it is owed no longer.
  bool TakeAhead(const std::string& command);
  // Reads the replies still owed and drops them; fails only when the session is lost.
  HResult SettleAhead();

  // ---- retrieval
  HResult ChooseDestination(const std::shared_ptr<Variant>& msg, size_t setSize,
                            std::unique_ptr<pop::Destination>* out);
  Ref<mail::Message> FindMessage(int32_t number, bool create = true);
  void PrepareFetch(int32_t number);
  std::string GetCommand(int32_t number) const;
  pop::PopOperation GetAwaits() const;
  int32_t CurrentNumber() const;
  // The message at SetPosition is done: the next one, or the end of the Get.
  pop::StepResult AdvanceGet();
  pop::StepResult RefuseGet(const pop::ClassifiedReply& reply);
  void ReportContentProgress();
  // Waits for the server to close after QUIT (3 s, pumping the loop), else aborts.
  void CloseWait();
  pop::StepResult OnCommandLine(const pop::ClassifiedReply& reply, std::string_view line);
  pop::StepResult OnCommandMultiLine(const pop::ClassifiedReply& reply, std::string_view line);

  void StoreReplyText(std::string_view text);
  void RaiseProgress(int32_t method, int32_t status, std::string_view reply,
                     int32_t messageNumber = 0, int32_t count = 0, int32_t size = 0);
  void Raise(DispId event, std::vector<Variant> args);

  // ---- ISecureTcpEvents
  void OnStateChanged(SecureTcp& connection) override;
  void OnError(SecureTcp& connection, int32_t number, const std::string& description) override;
  void OnDataArrived(SecureTcp& connection) override;
  void OnCertificateRequested(SecureTcp& connection) override;
  void OnAuthenticate(SecureTcp& connection, Certificate* remote, bool trustedRoot,
                      bool validDate, bool validSignature, int16_t& valid) override;

  // ---- ErrorRaisingControl
  void ReturnToIdle() override;
  void RaiseErrorEvent(int32_t number, const std::string& description) override;
  std::string_view ErrorSource() const override { return kSecurePopVersionedProgId; }

  Ref<SecureTcp> transport_;
  Ref<QuorStrings> capabilities_;
  Ref<mail::Messages> messages_;
  std::string username_;
  std::string password_;
  std::string server_;  // as Login was given it: OAUTHBEARER names it
  int32_t port_ = 0;
  int32_t loginMechanism_ = pop::loginUserPass;
  std::string greeting_;  // the greeting's text, which carries APOP's timestamp
  // The SASL response still to send after the server's empty continuation; the refusal
  // answer once the server has sent an error challenge instead of its verdict.
  std::string authResponse_;
  bool authChallengeRefused_ = false;
  int32_t timeout_ = 30000;
  bool startTls_ = false;
  // The running Login upgrades with STLS (StartTls as it was when Login was called).
  bool upgrading_ = false;
  // The host's Protocol while a Login with STLS has the connection in the clear or upgraded.
  std::optional<int32_t> hostProtocol_;
  // How a negotiation ended inside a notification, for the blocking wait to return.
  HResult negotiationResult_ = kOk;
  // A fast server can see the negotiation through before the call that starts it returns;
  // its end is kept here and acted on once the STLS reply's own Progress has been raised,
  // so that the host sees the events in one order however quick the server is.
  struct EarlyEnd {
    bool connected = false;
    int32_t error = 0;
    std::string description;
  };
  std::optional<EarlyEnd> earlyEnd_;  // engaged while the negotiation is being started
  pop::PopOperation operation_ = pop::opIdle;
  int32_t preview_ = 5;
  int32_t count_ = -1;
  // Message numbers whose DELE the server accepted; a set, so a STAT count a server
  // inflates costs nothing.
  std::set<int32_t> deleteMarks_;
  std::string attachmentDirectory_ = ".\\";
  // The messages of the running Get or Delete, in handling order, and the sizes the server
  // announced for them.
  std::vector<int32_t> messageSet_;
  size_t setPosition_ = 0;
  std::vector<int32_t> announcedSizes_;
  int32_t getPart_ = pop::msgContent;
  // The destination of the running Get; dropped when the operation ends.
  std::unique_ptr<pop::Destination> destination_;
  int32_t lastPercent_ = -1;
  // Grows whenever an operation ends: a step that raised an event sees by it whether the
  // host ended (or ended and restarted) the operation from the handler.
  uint64_t run_ = 0;
  MessageLoop::TimerId quitTimer_ = 0;
  pop::ContentReader content_;
  // What ReadContent reads into, kept between its steps; ReusedBuffers lends them out.
  struct ContentBuffers {
    ByteArray chunk;
    pop::ContentReader::Pieces pieces;
  };
  ContentBuffers buffers_;
  struct ReusedBuffers : ContentBuffers {
    explicit ReusedBuffers(ContentBuffers& home) : ContentBuffers(std::move(home)), home_(home) {}
    ~ReusedBuffers() { home_ = std::move(static_cast<ContentBuffers&>(*this)); }
    ReusedBuffers(const ReusedBuffers&) = delete;
    ReusedBuffers& operator=(const ReusedBuffers&) = delete;

   private:
    ContentBuffers& home_;
  };
  pop::ContentSink* contentSink_ = nullptr;
  pop::CommandBodyReader commandBody_;
  // The reply holder of a blocking Command; none in event-driven mode.
  std::optional<std::string> replyHolder_;
  // Commands sent ahead whose replies are still owed, oldest first, and whether the owed
  // replies are being read to be dropped (a refusal among them is no error of the host's).
  std::deque<std::string> ahead_;
  bool settling_ = false;
  // A blocking wait is running: its failing Search or Receive reports a lost connection.
  int waiting_ = 0;
  ConnectionPoint<DispatchObject> events_;
  LoopThread loopThread_;  // every public entry is checked against it in debug builds
  ControlExtent extent_;
};

// Registers SecurePop and every outside class it creates; safe to call more than once.
QUOR_MAIL_API void RegisterSecurePopClasses();

}  // namespace quor
