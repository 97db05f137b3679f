// A fetched message taken apart into the message object: headers, body, attributes and
// attachments, from bytes that arrive in two pieces as the POP3 control hands them over.
//
// Input: one byte where the bytes split (a share of the input), then the message.
//
// Properties: besides no sanitizer report and no hang (libFuzzer's -timeout bounds the
// time per input), the message as received comes back whole; attachment names come back
// as parsed; a saved attachment lands inside the attachment directory with exactly its
// decoded bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "outside/mail/MailConstants.h"
#include "outside/mail/Messages.h"

namespace {

using quor::mail::Message;

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string Text(const quor::Variant& value) {
  std::optional<std::string> text = value.ToText();
  return text ? *text : std::string();
}

const std::filesystem::path& AttachmentDirectory() {
  static const std::filesystem::path directory = [] {
    std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("quor-mail-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    std::atexit([] { std::filesystem::remove_all(AttachmentDirectory()); });
    return d;
  }();
  return directory;
}

void CheckSavedAttachment(Message& message, int32_t index) {
  std::string path;
  if (message.SaveAttachment(index, &path) != quor::kOk) return;
  const std::filesystem::path saved = std::filesystem::weakly_canonical(path);
  const std::filesystem::path directory = std::filesystem::canonical(AttachmentDirectory());
  if (saved.parent_path() != directory) Fail("attachment saved outside its directory", path);
  std::ifstream in(saved, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const quor::ByteArray& expected =
      message.Parsed().attachments[static_cast<size_t>(index - 1)].bytes;
  if (bytes != std::string(expected.begin(), expected.end())) Fail("attachment bytes", path);
  std::filesystem::remove(saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  const size_t split = bytes.size() * data[0] / 255;
  quor::Ref<Message> message = quor::MakeRef<Message>();
  message->SetAttachmentDirectory(AttachmentDirectory().string() + "/");
  for (std::span<const uint8_t> piece : {bytes.first(split), bytes.subspan(split)}) {
    if (!piece.empty() && message->Decode(piece) != quor::kOk) return 0;
  }
  if (message->Decode({}) != quor::kOk) return 0;
  const std::string raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string whole = Text(message->Content(quor::mail::msgMessage, quor::mail::msgString));
  if (whole != raw) Fail("the message as received");
  (void)message->Content(quor::mail::msgHeaders, quor::mail::msgString);
  (void)message->Content(quor::mail::msgBody, quor::mail::msgBytes);
  for (int32_t attribute = quor::mail::msgNumber; attribute <= quor::mail::msgAttachmentCount;
       ++attribute) {
    (void)message->Attribute(attribute);
  }
  const int32_t count = message->AttachmentCount();
  for (int32_t index = 1; index <= count; ++index) {
    if (message->AttachmentName(index) != message->Parsed().attachments[index - 1].fileName) {
      Fail("attachment name", message->AttachmentName(index));
    }
  }
  // Writing files costs: the first two attachments show the naming.
  for (int32_t index = 1; index <= std::min(count, 2); ++index)
    CheckSavedAttachment(*message, index);
  return 0;
}
