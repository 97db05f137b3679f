/*
 * Collects message bytes, has them parsed once they are complete, and exposes the result both to
 * C++ callers and to automation hosts. Decode grows raw_ and fills parsed_ when an empty piece
 * arrives; the content, header and attachment readers draw on those two, so parsed fields stay
 * empty until that last call. The member tables convert host arguments and forward to the same C++
 * methods. Message numbers, sizes and identifiers come from setters and are untouched by decoding.
 */
#include "outside/mail/Messages.h"

#include "common/ErrorConstants.h"
#include "outside/mail/AttachmentFile.h"
#include "outside/mail/MailClasses.h"
#include "platform/ClassTable.h"

namespace quor::mail {
namespace {

std::string_view AsText(const ByteArray& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Anything but msgBytes yields text, unknown values included.
Variant AsReturnType(std::string_view text, int32_t returnType) {
  if (returnType == msgBytes) return Variant(ByteArray(text.begin(), text.end()));
  return Variant(text);
}

}  // namespace

// Two states alternate: while complete_ is false, pieces are appended; once an empty piece has set
// it, the next non-empty one starts over. Thus "ab", "cd", empty parses "abcd", and a following
// "ef" leaves raw_ holding just "ef".
HResult Message::Decode(std::span<const uint8_t> piece) {
  if (piece.empty()) {
    complete_ = true;
    // Bytes that cannot be parsed still end the message with kOk: raw_ stays readable, and the
    // parsed fields are reset.
    if (!ParseMime(raw_.data(), raw_.size(), &parsed_)) parsed_ = {};
    return kOk;
  }
  if (complete_) {  // the first piece of a new message
    raw_.clear();
    parsed_ = {};
    complete_ = false;
  }
  // Checked before the insert, so a refused piece is not added in part: with a limit of 100 and 60
  // bytes held, 50 more are refused while 40 still fit.
  if (raw_.size() + piece.size() > maxMessageSize_) {
    return ReportError(ptNoBufferSpace, ErrorText(ptNoBufferSpace), "Quor.Message.1");
  }
  raw_.insert(raw_.end(), piece.begin(), piece.end());
  return kOk;
}

Variant Message::Content(int32_t segment, int32_t returnType) const {
  switch (segment) {
    case msgHeaders:
      return AsReturnType(parsed_.headers, returnType);
    case msgBody:
      return AsReturnType(parsed_.bodyText, returnType);
    default:
      // Also taken for unknown segments; raw_ is readable even before the message is complete.
      return AsReturnType(AsText(raw_), returnType);
  }
}

// A wrong segment or an unconvertible value is refused before anything changes. After that the old
// message is gone, even when Decode then refuses the new bytes for their size.
HResult Message::SetContent(int32_t segment, const Variant& value) {
  if (segment != msgMessage) return ErrorResult(ptInvalidParam1);
  std::optional<ByteArray> bytes = value.ToBytes();
  if (!bytes) return kTypeMismatch;
  raw_.clear();
  parsed_ = {};
  complete_ = false;
  // Stops here because Decode with an empty piece would mark an empty message as complete.
  if (bytes->empty()) return kOk;
  if (HResult hr = Decode(*bytes); Failed(hr)) return hr;
  return Decode({});
}

Variant Message::Attribute(int32_t attribute) const {
  switch (attribute) {
    case msgNumber:
      return Variant(number_);
    case msgUid:
      return Variant(uid_);
    case msgSize:
      return Variant(size_);
    case msgSubject:
      return Variant(parsed_.subject);
    case msgFrom:
      return Variant(parsed_.from);
    case msgTo:
      return Variant(parsed_.to);
    case msgDate:
      return Variant(parsed_.date);
    case msgAttachmentCount:
      return Variant(AttachmentCount());
    default:
      // An unknown attribute gives a default Variant, not an error.
      return Variant();
  }
}

std::string Message::AttachmentName(int32_t index) const {
  if (index < 1 || index > AttachmentCount()) return {};
  return parsed_.attachments[static_cast<size_t>(index - 1)].fileName;
}

HResult Message::SaveAttachment(int32_t index, std::string* path) {
  if (index < 1 || index > AttachmentCount()) {
    return ReportError(ptInvalidParam1, ErrorText(ptInvalidParam1), "Quor.Message.1");
  }
  const MimeAttachment& attachment = parsed_.attachments[static_cast<size_t>(index - 1)];
  return WriteAttachment(attachmentDirectory_, attachment.fileName, attachment.bytes, path);
}

Ref<Message> Messages::Item(int32_t index) const {
  if (index < 1 || index > Count()) return {};
  return items_[static_cast<size_t>(index - 1)];
}

void Messages::Add(Ref<Message> message, int32_t index) {
  if (!message) return;
  // With two items, index 2 inserts between them, while 3 is past the end and appends, as 0 does.
  if (index < 1 || index > Count()) {
    items_.push_back(std::move(message));
  } else {
    items_.insert(items_.begin() + (index - 1), std::move(message));
  }
}

// ---- automation ---------------------------------------------------------------------

const MemberTable* Message::Members() const {
  using M = Message;
  // Built on the first call and shared by all Message objects, which is why each accessor receives
  // its object as m rather than capturing it.
  static const MemberTable table =
      MemberTableBuilder<M>()
          .GetPut(1, "AttachmentDirectory", [](M& m) -> Variant { return m.AttachmentDirectory(); },
                  [](M& m, const Variant& v) -> HResult {
                    auto text = v.ToText();
                    if (!text) return kTypeMismatch;
                    m.SetAttachmentDirectory(*text);
                    return kOk;
                  })
          .Indexed(2, "Content",
                   [](M& m, std::span<Variant> args, Variant* r) -> HResult {
                     int32_t segment = msgMessage, type = msgString;
                     if (Failed(ArgInt32(args, 0, msgMessage, &segment)) ||
                         Failed(ArgInt32(args, 1, msgString, &type))) {
                       return kTypeMismatch;
                     }
                     if (r) *r = m.Content(segment, type);
                     return kOk;
                   },
                   [](M& m, std::span<Variant> args) -> HResult {
                     if (args.empty()) return kBadParamCount;
                     int32_t segment = msgMessage;
                     // The new value is the last argument. A single argument is therefore the
                     // value itself and must not be read as a segment; with two, args[0] is the
                     // segment.
                     if (args.size() > 1 && Failed(ArgInt32(args, 0, msgMessage, &segment))) {
                       return kTypeMismatch;
                     }
                     return m.SetContent(segment, args.back().Deref());
                   })
          .Get(3, "Size", [](M& m) -> Variant { return m.Size(); })
          .Indexed(4, "Attribute",
                   [](M& m, std::span<Variant> args, Variant* r) -> HResult {
                     int32_t attribute = 0;
                     if (args.empty()) return kBadParamCount;
                     if (Failed(ArgInt32(args, 0, 0, &attribute))) return kTypeMismatch;
                     if (r) *r = m.Attribute(attribute);
                     return kOk;
                   })
          .Method(5, "Decode",
                  [](M& m, std::span<Variant> args, Variant*) -> HResult {
                    if (args.empty()) return kBadParamCount;
                    std::optional<ByteArray> bytes = args[0].Deref().ToBytes();
                    if (!bytes) return kTypeMismatch;
                    return m.Decode(*bytes);
                  })
          .Get(6, "AttachmentCount", [](M& m) -> Variant { return m.AttachmentCount(); })
          .Indexed(7, "AttachmentName",
                   [](M& m, std::span<Variant> args, Variant* r) -> HResult {
                     int32_t index = 0;
                     if (Failed(ArgInt32(args, 0, 0, &index))) return kTypeMismatch;
                     // An index out of range reads as an empty name with kOk, whereas
                     // SaveAttachment reports an error for it.
                     if (r) *r = Variant(m.AttachmentName(index));
                     return kOk;
                   })
          .Method(8, "SaveAttachment",
                  [](M& m, std::span<Variant> args, Variant* r) -> HResult {
                    int32_t index = 0;
                    if (Failed(ArgInt32(args, 0, 0, &index))) return kTypeMismatch;
                    std::string path;
                    HResult hr = m.SaveAttachment(index, &path);
                    if (r && hr == kOk) *r = Variant(path);
                    return hr;
                  })
          .Build();
  return &table;
}

const MemberTable* Messages::Members() const {
  using C = Messages;
  static const MemberTable table =
      MemberTableBuilder<C>()
          .Get(1, "Count", [](C& c) -> Variant { return c.Count(); })
          .Indexed(kDispIdValue, "Item",
                   [](C& c, std::span<Variant> args, Variant* r) -> HResult {
                     int32_t index = 0;
                     if (args.empty()) return kBadParamCount;
                     if (Failed(ArgInt32(args, 0, 0, &index))) return kTypeMismatch;
                     Ref<Message> item = c.Item(index);
                     // The empty reference from Item becomes an error here, so a host never
                     // receives an empty object.
                     if (!item) return kBadIndex;
                     if (r) *r = Variant(item);
                     return kOk;
                   })
          .Method(2, "Add",
                  [](C& c, std::span<Variant> args, Variant*) -> HResult {
                    if (args.empty()) return kBadParamCount;
                    Ref<Message> message = args[0].Deref().ObjectAs<Message>();
                    // Messages::Add would silently ignore an empty reference; the host gets a type
                    // error instead.
                    if (!message) return kTypeMismatch;
                    int32_t index = 0;
                    if (Failed(ArgInt32(args, 1, 0, &index))) return kTypeMismatch;
                    c.Add(std::move(message), index);
                    return kOk;
                  })
          .Build();
  return &table;
}

// Each class is entered under its plain name and the same name with ".1", with a factory that
// makes a new object per call.
void RegisterMailClasses() {
  ClassTable::Register({kMessagesProgId, std::string(kMessagesProgId) + ".1", kMessagesClassId,
                        [] { return Ref<DispatchObject>(MakeRef<Messages>()); }});
  ClassTable::Register({kMessageProgId, std::string(kMessageProgId) + ".1", kMessageClassId,
                        [] { return Ref<DispatchObject>(MakeRef<Message>()); }});
}

}  // namespace quor::mail
