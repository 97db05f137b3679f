// The mail message objects: Message (IMessage) and the collection Messages (IMessages).
//
// A Message takes the bytes of a received message piece by piece through Decode and, when
// Decode gets an empty text, takes them apart (headers, body text, attachments). The
// number, size and unique identifier the server gives it are set by the POP3 control
// through the C++ setters; hosts read them with Attribute. Attachments stay in memory
// until the host asks for one with SaveAttachment, which writes it beneath
// AttachmentDirectory only. Memory is bounded: Decode refuses (ptNoBufferSpace) a message
// that grows past MaxMessageSize. Objects live on the creating thread; counted references.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "outside/mail/MailConstants.h"
#include "outside/mail/MimeMessage.h"
#include "platform/Dispatch.h"
#include "popclient/MailExport.h"

namespace quor::mail {

inline constexpr const char* kMessagesClassId = "{7589AA00-CBEB-11D2-B293-00C04F79563A}";
inline constexpr const char* kMessagesIid = "{7589A9FF-CBEB-11D2-B293-00C04F79563A}";
inline constexpr const char* kMessageClassId = "{7589AA02-CBEB-11D2-B293-00C04F79563A}";
inline constexpr const char* kMessageIid = "{7589AA01-CBEB-11D2-B293-00C04F79563A}";
inline constexpr const char* kMessagesProgId = "Quor.Messages";
inline constexpr const char* kMessageProgId = "Quor.Message";

class QUOR_MAIL_API Message : public DispatchObject {
 public:
  static constexpr size_t kDefaultMaxMessageSize = 256u * 1024 * 1024;

  const std::string& AttachmentDirectory() const { return attachmentDirectory_; }
  void SetAttachmentDirectory(std::string directory) { attachmentDirectory_ = std::move(directory); }

  // Appends message bytes; an empty piece ends the message and parses it.
  HResult Decode(std::span<const uint8_t> piece);
  // The segment as text or bytes.
  Variant Content(int32_t segment, int32_t returnType) const;
  // Replaces the whole message (segment msgMessage only); an empty value clears it.
  HResult SetContent(int32_t segment, const Variant& value);
  int32_t Size() const { return size_; }
  Variant Attribute(int32_t attribute) const;

  int32_t AttachmentCount() const { return static_cast<int32_t>(parsed_.attachments.size()); }
  // 1-based; empty for an index out of range.
  std::string AttachmentName(int32_t index) const;
  // Writes attachment index (1-based) into AttachmentDirectory; *path gets the file written.
  HResult SaveAttachment(int32_t index, std::string* path);

  // Set by the POP3 control; read-only for hosts.
  void SetNumber(int32_t number) { number_ = number; }
  void SetSize(int32_t size) { size_ = size; }
  void SetUid(std::string uid) { uid_ = std::move(uid); }
  void SetMaxMessageSize(size_t bytes) { maxMessageSize_ = bytes; }
  const MimeMessage& Parsed() const { return parsed_; }
  bool Complete() const { return complete_; }

 protected:
  const MemberTable* Members() const override;

 private:
  std::string attachmentDirectory_ = ".\\";
  ByteArray raw_;
  bool complete_ = false;
  MimeMessage parsed_;
  int32_t number_ = 0;
  int32_t size_ = 0;
  std::string uid_;
  size_t maxMessageSize_ = kDefaultMaxMessageSize;
};

class QUOR_MAIL_API Messages : public DispatchObject {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // 1-based; empty for an index out of range.
  Ref<Message> Item(int32_t index) const;
  // Before position index (1-based); 0 or past the end appends.
  void Add(Ref<Message> message, int32_t index = 0);

 protected:
  const MemberTable* Members() const override;

 private:
  std::vector<Ref<Message>> items_;
};

}  // namespace quor::mail
