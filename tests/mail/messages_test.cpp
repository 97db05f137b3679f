// Mail message objects: a received message taken apart, and attachments written only
// where the host says and under a plain name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "outside/mail/AttachmentFile.h"
#include "outside/mail/Messages.h"

namespace quor::mail {
namespace {

namespace fs = std::filesystem;

const std::string kMultipart =
    "From: Alice <alice@example.org>\r\n"
    "To: bob@example.org\r\n"
    "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
    "Date: Tue, 1 Apr 2025 10:00:00 +0000\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
    "\r\n"
    "--XX\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\r\n"
    "--XX\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"../../x\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAECA/8=\r\n"
    "--XX--\r\n";

// Feeds the text in as a connection might deliver it, cut without regard to lines; the final empty
// call marks the end of the message. pieceSize must be above zero or the loop never advances.
Ref<Message> Received(const std::string& text, size_t pieceSize) {
  Ref<Message> message = MakeRef<Message>();
  for (size_t i = 0; i < text.size(); i += pieceSize) {
    std::string piece = text.substr(i, pieceSize);
    EXPECT_EQ(message->Decode(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size())), kOk);
  }
  EXPECT_EQ(message->Decode({}), kOk);
  return message;
}

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the generated name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/quor_mail_XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Reads in binary so that bytes compare exactly. A file that can't be opened gives an empty
// string.
std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MailMessage, MultipartWithBase64AttachmentAndEightBitBody) {
  // Pieces of 7 bytes split header lines, boundaries and base64 text between calls.
  Ref<Message> message = Received(kMultipart, 7);
  EXPECT_EQ(message->Attribute(msgSubject).ToText(), "Gr\xc3\xbc\xc3\x9f" "e");
  EXPECT_NE(message->Attribute(msgFrom).ToText()->find("alice@example.org"), std::string::npos);
  EXPECT_EQ(message->Attribute(msgTo).ToText(), "bob@example.org");
  EXPECT_EQ(message->Attribute(msgDate).ToText(), "Tue, 1 Apr 2025 10:00:00 +0000");
  // The CR LF before a boundary belongs to the boundary.
  EXPECT_EQ(message->Content(msgBody, msgString).ToText(), "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln");
  EXPECT_EQ(message->Content(msgMessage, msgString).ToText(), kMultipart);
  EXPECT_NE(message->Content(msgHeaders, msgString).ToText()->find("Subject:"), std::string::npos);
  ASSERT_EQ(message->AttachmentCount(), 1);
  // The name is kept just as the sender wrote it; it is made plain only on saving. Attachment
  // numbers start at 1, while the parsed list below starts at 0.
  EXPECT_EQ(message->AttachmentName(1), "../../x");
  const ByteArray expected = {0, 1, 2, 3, 0xff};
  EXPECT_EQ(message->Parsed().attachments[0].bytes, expected);
}

TEST(MailMessage, ABodyInLatin1IsReadAsUtf8) {
  const std::string text =
      "Subject: x\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\nK\xf6ln\r\n";
  // Latin-1 F6 becomes the two bytes C3 B6. The closing CR LF stays in the body here, since no
  // boundary follows to claim it.
  EXPECT_EQ(Received(text, 1000)->Content(msgBody, msgString).ToText(), "K\xc3\xb6ln\r\n");
}

TEST(MailMessage, AttachmentsLandInsideTheDirectoryUnderAPlainNameAndNeverOverwrite) {
  TempDir parent;
  fs::path directory = parent.path / "inbox";
  fs::create_directory(directory);
  Ref<Message> message = Received(kMultipart, 64);
  // The trailing backslash must be taken as a separator, not as part of the directory's name: the
  // files are expected in inbox itself.
  message->SetAttachmentDirectory(directory.string() + "\\");
  // Compared again after saving, because a changed working directory would affect the whole
  // process.
  fs::path before = fs::current_path();

  std::string first, second;
  ASSERT_EQ(message->SaveAttachment(1, &first), kOk);
  ASSERT_EQ(message->SaveAttachment(1, &second), kOk);
  EXPECT_EQ(fs::path(first).parent_path(), directory);
  EXPECT_EQ(fs::path(first).filename(), "x");
  // The name x is taken by the first save, so the second gets a number added and the first file
  // stays as it was.
  EXPECT_EQ(fs::path(second).filename(), "x-1");
  // The length is given because the first byte is zero, which would otherwise end the string at
  // once.
  EXPECT_EQ(Slurp(first), std::string("\x00\x01\x02\x03\xff", 5));
  EXPECT_EQ(Slurp(second), Slurp(first));
  EXPECT_FALSE(fs::exists(parent.path / "x"));
  EXPECT_EQ(fs::current_path(), before);
  // The message has one attachment, so number 2 is past the end and yields an error.
  EXPECT_EQ(message->SaveAttachment(2, &first), ErrorResult(12001));
}

TEST(MailMessage, ALinkPlantedUnderTheNameIsNotFollowed) {
  TempDir dir;
  fs::path outside = dir.path / "outside.txt";
  std::ofstream(outside) << "keep";
  fs::create_directory(dir.path / "in");
  // The link occupies the name x, so the writer has to move on to x-1; opening x for writing would
  // have replaced the contents of outside.txt.
  fs::create_symlink(outside, dir.path / "in" / "x");
  std::string path;
  const uint8_t bytes[] = {'n', 'e', 'w'};
  ASSERT_EQ(WriteAttachment((dir.path / "in").string(), "x", bytes, &path), kOk);
  EXPECT_EQ(fs::path(path).filename(), "x-1");
  EXPECT_EQ(Slurp(outside), "keep");
}

TEST(AttachmentName, OnlyAPlainNameRemains) {
  // What follows the last slash or backslash is kept, control characters and leading dots are
  // dropped, and an inner ".." becomes "__". Control characters must go before the dots, or
  // "\x01.hidden" would keep its dot. If nothing remains, the name is "attachment".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../../x", "x"},          {"/etc/passwd", "passwd"}, {"..\\..\\win.ini", "win.ini"},
      {".bashrc", "bashrc"},     {"...", "attachment"},     {"", "attachment"},
      {"a..b.txt", "a__b.txt"},  {"report.pdf", "report.pdf"},
      {std::string("na\0me\n", 6), "name"}, {"\x01.hidden", "hidden"},
  };
  for (const auto& [given, plain] : cases) EXPECT_EQ(PlainFileName(given), plain) << given;
}

TEST(MailMessage, ContentIsClearedByAnEmptyValueAndBoundedInSize) {
  Ref<Message> message = Received(kMultipart, 4096);
  ASSERT_EQ(message->SetContent(msgMessage, Variant("")), kOk);
  EXPECT_EQ(message->Content(msgMessage, msgString).ToText(), "");
  EXPECT_EQ(message->AttachmentCount(), 0);
  message->SetMaxMessageSize(10);
  // One byte over the limit of 10 set above.
  const uint8_t piece[11] = {};
  EXPECT_EQ(message->Decode(piece), ErrorResult(10055));
}

TEST(MailMessages, CountItemAddByDispatch) {
  Ref<Messages> messages = MakeRef<Messages>();
  Ref<Message> a = MakeRef<Message>(), b = MakeRef<Message>();
  a->SetNumber(1);
  b->SetNumber(2);
  ASSERT_EQ(messages->CallByName("Add", {Variant(a), Variant(int32_t{0})}), kOk);
  // Position 0 appended a; position 1 puts b before the first item, so the order becomes b, a.
  ASSERT_EQ(messages->CallByName("Add", {Variant(b), Variant(int32_t{1})}), kOk);
  Variant count, item;
  ASSERT_EQ(messages->GetByName("Count", &count), kOk);
  EXPECT_EQ(count.ToInt32(), 2);
  // Member 0 is the indexed item getter, so calling it without an index is refused for its
  // parameter count.
  ASSERT_EQ(messages->Invoke(0, InvokeKind::PropertyGet, {}, &item), kBadParamCount);
  std::vector<Variant> index = {Variant(int32_t{1})};
  ASSERT_EQ(messages->Invoke(0, InvokeKind::PropertyGet, index, &item), kOk);
  Variant number;
  std::vector<Variant> attribute = {Variant(int32_t{msgNumber})};
  // Item 1 must be b, whose number is 2; had Add appended it, this would give 1.
  ASSERT_EQ(item.ObjectAs<Message>()->Invoke(4, InvokeKind::PropertyGet, attribute, &number), kOk);
  EXPECT_EQ(number.ToInt32(), 2) << "Add before position 1";
}

}  // namespace
}  // namespace quor::mail
