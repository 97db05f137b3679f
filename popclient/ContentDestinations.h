// Where Get puts what it retrieves: the message object, a file, or the caller's variant.
//
// A destination lives as long as the one Get that chose it (the control owns it and drops
// it when the operation ends, fails or is aborted). The control points it at the message
// object of the message being read before every chunk (SetMessage); whatever the
// destination, that object receives Decode with an empty piece when the message is whole.
// Called on the control's thread, from inside a reading step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "outside/mail/Messages.h"
#include "platform/Variant.h"
#include "popclient/ContentSink.h"

namespace quor::pop {

class Destination : public ContentSink {
 public:
  virtual ~Destination() = default;
  void SetMessage(Ref<mail::Message> message) { message_ = std::move(message); }
  // A failure of the file or the buffer is the control's own error (ptFile,
  // ptNoBufferSpace) and goes through its error routine; a message object's refusal is the
  // object's status and is only reported as Progress popBad.
  virtual bool FailuresAreErrors() const { return true; }
  // The size the server's status line announced for the message about to arrive (not
  // trusted: only a hint, never a bound).
  virtual void Expect(int64_t /*announcedBytes*/) {}

 protected:
  HResult FinishMessageWithoutContent();
  Ref<mail::Message> message_;
};

// Decode of the message object, piece by piece.
class MessageObjectDestination final : public Destination {
 public:
  HResult Deliver(std::span<const uint8_t> bytes) override;
  HResult Finish() override;
  bool FailuresAreErrors() const override { return false; }
};

// The file named by the caller. The bytes go to a new file beside it, which replaces the
// named one only when the whole message has arrived: a Get that fails or is aborted leaves
// the named file as it was and removes its partial copy.
class FileDestination final : public Destination {
 public:
  explicit FileDestination(std::string path) : path_(std::move(path)) {}
  ~FileDestination() override;
  HResult Deliver(std::span<const uint8_t> bytes) override;
  HResult Finish() override;

 private:
  HResult OpenTemporary();
  void Discard();

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
};

// The caller's variant, shared with the control: the control holds its own reference until
// the Get ends, so a caller that lets go of it early (an event-driven Get returns before the
// message arrives) never has its storage written after it gave it up. The content is
// gathered in memory up to limit bytes and stored when the message is whole: as text when
// the variant held text, as a new byte array of the content's length when it held bytes.
class VariantDestination final : public Destination {
 public:
  VariantDestination(std::shared_ptr<Variant> target, size_t limit)
      : target_(std::move(target)), limit_(limit) {}
  HResult Deliver(std::span<const uint8_t> bytes) override;
  HResult Finish() override;
  // Room for the whole message at once, up to limit: no regrowth, no copy on the way.
  void Expect(int64_t announcedBytes) override;

 private:
  std::shared_ptr<Variant> target_;
  size_t limit_;
  ByteArray buffer_;
};

}  // namespace quor::pop
