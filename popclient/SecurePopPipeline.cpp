// Commands sent ahead of their turn (SecurePop.h, "Pipelining").
#include "popclient/SecurePop.h"

#include "common/ErrorConstants.h"

namespace quor {

using namespace pop;

namespace {

// Takes the bytes of a body nobody asks for any more and keeps none of them; a body
// longer than any message the control would take is a server that never ends it.
class DroppedBody final : public ContentSink {
 public:
  HResult Deliver(std::span<const uint8_t> bytes) override {
    dropped_ += bytes.size();
    return dropped_ > mail::Message::kDefaultMaxMessageSize ? ErrorResult(ptNoBufferSpace) : kOk;
  }
  HResult Finish() override { return kOk; }

 private:
  uint64_t dropped_ = 0;
};

bool IsDigits(std::string_view text) {
  return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "RETR n\r\n" or "TOP n m\r\n": only commands whose reply FetchBody knows how to read.
bool IsBodyCommand(std::string_view command) {
  if (!command.ends_with("\r\n")) return false;
  command.remove_suffix(2);
  if (command.starts_with("RETR ")) return IsDigits(command.substr(5));
  if (!command.starts_with("TOP ")) return false;
  command.remove_prefix(4);
  const size_t blank = command.find(' ');
  return blank != std::string_view::npos && IsDigits(command.substr(0, blank)) &&
         IsDigits(command.substr(blank + 1));
}

}  // namespace

HResult SecurePop::SendAhead(const std::string& command) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (EventDriven() || operation_ != opIdle || ahead_.size() >= kMaxCommandsAhead) {
    return RaiseRefusal(*this, ptBlocked);
  }
  if (State() != tcpConnected) return RaiseError(*this, ptNotConnected);
  if (!IsBodyCommand(command)) return RaiseError(*this, ptInvalidParam1);
  const HResult status = SendCommand(command);
  if (status == kOk) ahead_.push_back(command);
  return status;
}

bool SecurePop::TakeAhead(const std::string& command) {
  if (ahead_.empty() || ahead_.front() != command) return false;
  ahead_.pop_front();
  return true;
}

HResult SecurePop::SettleAhead() {
  if (!ahead_.empty() && EventDriven()) {
    // The host left blocking mode with replies owed, which no notification can now tell
    // from the replies of its next command: the session cannot go on in step.
    (void)Abort();
    return RaiseError(*this, ptConnectionAborted);
  }
  while (!ahead_.empty()) {
    const bool preview = ahead_.front().starts_with("TOP");
    ahead_.pop_front();
    DroppedBody dropped;
    content_.Reset(!ahead_.empty());
    contentSink_ = &dropped;
    operation_ = preview ? opTop : opRetr;
    settling_ = true;
    const HResult result = RunToEnd();
    settling_ = false;
    contentSink_ = nullptr;
    // A refused RETR is a reply like any other. Any other failure leaves the session out
    // of step (or lost): what follows on it could not be told from a reply.
    if (result != kOk && (result & 0xFFFFu) != ptProtocol) {
      (void)Abort();
      return result;
    }
  }
  return kOk;
}

}  // namespace quor
