// SecurePop against a real server, Dovecot, in both call modes, plain and over TLS: login
// events, every kind of Get into every destination compared byte for byte with the stored
// messages, deletions, host commands, and a refused password.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "common/ErrorConstants.h"
#include "popclient/SecurePop.h"
#include "tests/popclient/support/DovecotServer.h"
#include "tests/popclient/support/FakePopServer.h"

namespace quor {
namespace {

using namespace pop;
using testing::DovecotServer;
using testing::PopRecorder;
using testing::PumpUntil;

// What the server stores, and what a client must receive for it.
struct Stored {
  std::string bytes;
  // Differs from bytes just for the message without a final line end, which arrives with CR LF
  // added.
  std::string received;
};

std::vector<Stored> Mailbox() {
  // The lone dot would end the message on the wire unless the server doubles leading dots and the
  // client takes one off again.
  const std::string dots = "Subject: dots\r\n\r\n.starts with a dot\r\n..two\r\n.\r\nend\r\n";
  const std::string mime =
      "Subject: attachment\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
      "--b1\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nAAECA/8=\r\n--b1--\r\n";
  std::string raw = "Subject: raw\r\n\r\nnul";
  // Appended by itself because a NUL inside the literal would end the string there.
  raw += '\0';
  // A bare CR, bytes that are not UTF-8 and a line of 100000 characters must come through
  // unchanged, so no text conversion or line limit may touch them.
  raw += " bare\rcr 8bit \xe9\x80\xff\r\n" + std::string(100000, 'L') + "\r\n";
  const std::string noEnd = "Subject: no end\r\n\r\nlast line";
  return {{dots, dots}, {mime, mime}, {raw, raw}, {noEnd, noEnd + "\r\n"}};
}

struct Case {
  // Above zero the calls block for up to that many milliseconds; zero selects the event-driven
  // mode.
  int32_t timeout;
  bool tls;
};

class PopDovecot : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!server_.Running()) GTEST_SKIP() << "no Dovecot: " << server_.Problem();
    // The server's certificate is self-signed: it is its own authority.
    setenv("SSL_CERT_FILE", server_.certFile.c_str(), 1);
    // Stored before the login, because the count the tests compare is taken when the client logs
    // in.
    for (const Stored& m : Mailbox()) server_.AddMessage(m.bytes);
    pop_->SetProtocol(GetParam().tls ? secureTLS : secureNone);
    pop_->SetTimeout(GetParam().timeout);
    ASSERT_EQ(pop_->Advise(events_, &cookie_), kOk);
  }
  void TearDown() override {
    // The recorder is detached first, so that it is not told of anything Abort raises.
    pop_->Unadvise(cookie_);
    pop_->Abort();
  }
  int32_t Port() const { return GetParam().tls ? server_.tlsPort : server_.plainPort; }
  bool EventDriven() const { return GetParam().timeout <= 0; }
  // Gives both modes one result. A blocking call has already finished; an event-driven one is
  // pumped until idle, and its last error counts only if the list grew, so an older error is not
  // taken for this operation's.
  HResult Run(HResult started) {
    if (!EventDriven() || started != kOk) return started;
    const size_t errorsBefore = events_->errors.size();
    EXPECT_TRUE(PumpUntil([&] { return pop_->Operation() == opIdle; }, 20000));
    return events_->errors.size() > errorsBefore ? ErrorResult(events_->errors.back()) : kOk;
  }
  // Waits for Count to leave -1, its value without a login, or for an error. Since any recorded
  // error ends the wait, the error list has to be empty when this is called.
  HResult LogIn(const std::string& password) {
    HResult hr = pop_->Login("127.0.0.1", server_.user, password, Port());
    if (hr != kOk || !EventDriven()) return hr;
    PumpUntil([&] { return pop_->Count() >= 0 || !events_->errors.empty(); }, 20000);
    return events_->errors.empty() ? kOk : ErrorResult(events_->errors.back());
  }
  std::vector<int32_t> Statuses(int32_t method) const {
    std::vector<int32_t> statuses;
    for (const auto& p : events_->progress) {
      if (p.method == method) statuses.push_back(p.status);
    }
    return statuses;
  }

  DovecotServer server_;
  Ref<SecurePop> pop_ = MakeRef<SecurePop>();
  Ref<PopRecorder> events_ = MakeRef<PopRecorder>();
  uint32_t cookie_ = 0;
};

TEST_P(PopDovecot, LoginAndEveryGetIntoEveryDestination) {
  ASSERT_EQ(LogIn(server_.password), kOk);
  // A wrong password yields two popInfo and then popBad, so the third popInfo here belongs to the
  // accepted password.
  EXPECT_EQ(Statuses(popLogin), (std::vector<int32_t>{popInfo, popInfo, popInfo, popCount, popOk}));
  const std::vector<Stored> mailbox = Mailbox();
  ASSERT_EQ(pop_->Count(), static_cast<int32_t>(mailbox.size()));

  ASSERT_EQ(Run(pop_->Get(msgSize)), kOk);
  ASSERT_EQ(Run(pop_->Get(msgUidl)), kOk);
  // The preview is fetched before the content, so the comparison below also shows that the whole
  // message replaces the shortened one.
  ASSERT_EQ(pop_->SetPreview(1), kOk);
  ASSERT_EQ(Run(pop_->Get(msgPreview, "1")), kOk);
  ASSERT_EQ(Run(pop_->Get(msgContent)), kOk);
  Ref<mail::Messages> messages = pop_->GetMessages();
  ASSERT_EQ(messages->Count(), static_cast<int32_t>(mailbox.size()));
  std::set<std::string> uids;
  for (int32_t i = 1; i <= messages->Count(); ++i) {
    Ref<mail::Message> m = messages->Item(i);
    // The message's own number finds its stored counterpart; numbers start at 1 and the vector at
    // 0.
    const size_t n = static_cast<size_t>(*m->Attribute(mail::msgNumber).ToInt32());
    ASSERT_GE(n, 1u);
    const Stored& stored = mailbox[n - 1];
    // The size is the stored one; the message without a final line end arrives longer.
    EXPECT_EQ(m->Size(), static_cast<int32_t>(stored.bytes.size())) << n;
    uids.insert(*m->Attribute(mail::msgUid).ToText());
    EXPECT_EQ(m->Content(mail::msgMessage, mail::msgString).ToText(), stored.received) << n;
  }
  // A repeated identifier would collapse in the set and make it smaller than the mailbox.
  EXPECT_EQ(uids.size(), mailbox.size());
  EXPECT_EQ(messages->Item(2)->AttachmentCount(), 1);
  EXPECT_EQ(messages->Item(2)->AttachmentName(1), "data.bin");

  // The same messages into a file and into the caller's variant.
  char dir[] = "/tmp/pop_dovecot_XXXXXX";
  // mkdtemp writes the final name over the X's, which is why dir is an array and not a pointer to
  // a literal.
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (size_t n = 1; n <= mailbox.size(); ++n) {
    const std::string path = std::string(dir) + "/" + std::to_string(n) + ".eml";
    // A text variant names the file to write, while the byte array further down receives the
    // message itself.
    ASSERT_EQ(Run(pop_->Get(msgContent, std::to_string(n), std::make_shared<Variant>(path))), kOk);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), mailbox[n - 1].received) << n;
    // rmdir removes nothing but an empty directory, so the files have to go first.
    std::remove(path.c_str());
    auto msg = std::make_shared<Variant>(ByteArray{});
    ASSERT_EQ(Run(pop_->Get(msgContent, std::to_string(n), msg)), kOk);
    EXPECT_EQ(std::string(msg->Bytes().begin(), msg->Bytes().end()), mailbox[n - 1].received) << n;
  }
  rmdir(dir);

  // The announced size is a hint: the last progress of message 4 passes 100 %.
  const auto last = std::find_if(events_->progress.rbegin(), events_->progress.rend(),
                                 [](const auto& p) { return p.status == popContent && p.number == 4; });
  ASSERT_NE(last, events_->progress.rend());
  // Message 4 is stored with 28 bytes and arrives with 30, the CR LF being added: 30 * 100 / 28
  // gives 107 %.
  EXPECT_EQ(last->count, last->size + 2);

  ASSERT_EQ(Run(pop_->Logout()), kOk);
  EXPECT_TRUE(PumpUntil([&] { return pop_->State() == tcpClosed; }, 5000));
  EXPECT_EQ(server_.StoredMessages(), static_cast<int>(mailbox.size())) << "nothing deleted";
  EXPECT_TRUE(events_->errors.empty());
}

TEST_P(PopDovecot, DeleteResetDeleteLogoutAndHostCommands) {
  ASSERT_EQ(LogIn(server_.password), kOk);
  // The range sends two DELE commands, seen as two popDeleting events, and the operation closes
  // with a single popOk.
  ASSERT_EQ(Run(pop_->Delete("1:2")), kOk);
  EXPECT_EQ(Statuses(popDelete), (std::vector<int32_t>{popDeleting, popDeleting, popOk}));
  ASSERT_EQ(Run(pop_->Reset()), kOk);
  // Blocking calls hand the reply back through the pointer; event-driven ones pass none and look
  // at the recorded progress instead.
  if (!EventDriven()) {
    std::string reply;
    ASSERT_EQ(pop_->Command("NOOP", &reply, false), kOk);
    EXPECT_EQ(reply, "+OK");
    ASSERT_EQ(pop_->Command("LIST", &reply, true), kOk);
    EXPECT_EQ(reply.substr(0, 3), "+OK");
    EXPECT_NE(reply.find("\r\n4 "), std::string::npos) << "message 4 listed again after RSET";
    // There is no message 99. The call fails, yet the server's refusal is still handed to the
    // caller.
    EXPECT_EQ(pop_->Command("DELE 99", &reply, false), ErrorResult(ptProtocol));
    EXPECT_EQ(reply.substr(0, 4), "-ERR");
  } else {
    ASSERT_EQ(Run(pop_->Command("LIST", nullptr, true)), kOk);
    EXPECT_EQ(events_->progress.back().method, popCommand);
    EXPECT_EQ(events_->progress.back().status, popOk);
  }
  ASSERT_EQ(Run(pop_->Delete("2,4")), kOk);
  ASSERT_EQ(Run(pop_->Logout()), kOk);
  EXPECT_TRUE(PumpUntil([&] { return pop_->State() == tcpClosed; }, 5000));
  // QUIT makes the deletions final: messages 2 and 4 of the four are gone. Had the mark on message
  // 1 outlived the reset, one would be left.
  EXPECT_EQ(server_.StoredMessages(), 2);
}

TEST_P(PopDovecot, AWrongPasswordIsOneClearRefusal) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LogIn("wrong"), ErrorResult(ptAuthentication));
  // Well below the 10000 ms timeout, so a login that merely runs out of time does not pass for a
  // refusal.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(events_->errors, std::vector<int32_t>{ptAuthentication});
  ASSERT_FALSE(events_->progress.empty());
  EXPECT_EQ(events_->progress.back().status, popBad);
  EXPECT_NE(events_->progress.back().reply.find("Authentication failed"), std::string::npos);
  EXPECT_EQ(Statuses(popLogin), (std::vector<int32_t>{popInfo, popInfo, popBad})) << "one attempt";
}

INSTANTIATE_TEST_SUITE_P(Pop, PopDovecot,
                         ::testing::Values(Case{10000, false}, Case{10000, true}, Case{0, false},
                                           Case{0, true}),
                         [](const auto& info) {
                           // Test names must be unique and made of letters and digits, hence the
                           // plain words joined without a separator.
                           return std::string(info.param.timeout > 0 ? "Blocking" : "EventDriven") +
                                  (info.param.tls ? "Tls" : "Plain");
                         });

}  // namespace
}  // namespace quor
