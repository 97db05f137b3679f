// Mailbox operations and retrieval against the scripted fake server: message sets, marks,
// progress by whole percent, the wait after QUIT, destinations of a whole message, and the
// caller's variant outliving nothing it should not.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "common/ErrorConstants.h"
#include "popclient/MessageSet.h"
#include "popclient/SecurePop.h"
#include "tests/popclient/support/FakePopServer.h"
#include "tests/popclient/support/PopClient.h"

namespace quor {
namespace {

using namespace pop;
using testing::FakePopServer;
using testing::PopRecorder;
using testing::PopScript;
using testing::PumpUntil;

// Timeouts in milliseconds that also choose the mode: above zero a call blocks until it is done,
// at zero it returns at once and reports through events.
constexpr int32_t kBlocking = 5000;
constexpr int32_t kEventDriven = 0;

// The login with a bare "+OK" to PASS, whose events the tests below count.
PopScript& TerseLoginScript(PopScript& s) {
  // Two messages, 320 octets in total. Tests that name message 3, or delete without a set, depend
  // on this count.
  return s.Send("+OK ready\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p").Send("+OK\r\n")
      .Expect("STAT").Send("+OK 2 320\r\n");
}

struct Client : testing::PopClient {
  using PopClient::PopClient;

  // Runs an operation to its end in either mode: the method's result when blocking, else
  // the outcome the events report.
  HResult Run(HResult started) {
    // A call that failed to start has no events to wait for, so its result is returned as it is.
    if (!EventDriven() || started != kOk) return started;
    // Errors of earlier operations stay in the list; only growth during this one counts as its
    // failure.
    const size_t errorsBefore = events->errors.size();
    PumpUntil([&] { return pop->Operation() == opIdle; });
    return events->errors.size() > errorsBefore ? ErrorResult(events->errors.back()) : kOk;
  }
  // Keeps the order in which the events were raised, so callers can compare the sequence of
  // counts.
  std::vector<PopRecorder::Progress> ProgressOf(int32_t status) const {
    std::vector<PopRecorder::Progress> found;
    for (const auto& p : events->progress) {
      if (p.status == status) found.push_back(p);
    }
    return found;
  }
};

class PopModes : public ::testing::TestWithParam<int32_t> {};
INSTANTIATE_TEST_SUITE_P(Pop, PopModes, ::testing::Values(kBlocking, kEventDriven),
                         [](const auto& info) {
                           return std::string(info.param > 0 ? "Blocking" : "EventDriven");
                         });

// ---- Message sets.

struct SetCase {
  const char* name;
  // Missing and empty are separate inputs, since a host may leave the argument out or pass an
  // empty text; both stand for the whole mailbox.
  std::optional<std::string> text;
  // What STAT reported, or -1 before any STAT; with -1 or 0 a missing set gives an empty list and
  // is still valid.
  int32_t count;
  // Messages already marked as deleted. A missing set leaves them out, while a set that names one,
  // even inside a range, is invalid as a whole.
  std::set<int32_t> marks;
  bool valid;
  // Empty for the invalid cases: a failed parse leaves no partial list behind.
  std::vector<int32_t> numbers;
};

class PopMessageSets : public ::testing::TestWithParam<SetCase> {};

TEST_P(PopMessageSets, ParseAsWritten) {
  const SetCase& c = GetParam();
  // Starts with a number that none of the cases expects, so a parser that appends to the list or
  // leaves it as it was fails the comparison.
  std::vector<int32_t> numbers = {99};
  EXPECT_EQ(ParseMessageSet(c.text, c.count, c.marks, &numbers), c.valid);
  EXPECT_EQ(numbers, c.numbers);
}

// A set is expanded from left to right with repeats kept: "2,4:6,2" gives 2, then 4, 5, 6, then 2
// again. Ranges must rise, so "3:3" and "5:4" are both invalid. Counts and ranges of two million
// are refused, which keeps a server's inflated STAT from turning into a huge list.
INSTANTIATE_TEST_SUITE_P(
    Pop, PopMessageSets,
    ::testing::Values(
        SetCase{"OrderAndRepeatsKept", "2,4:6,2", 6, {}, true, {2, 4, 5, 6, 2}},
        SetCase{"RangeWithEqualEnds", "3:3", 6, {}, false, {}},
        SetCase{"Zero", "0", 6, {}, false, {}},
        SetCase{"PastCount", "7", 6, {}, false, {}},
        SetCase{"FallingRange", "5:4", 6, {}, false, {}},
        SetCase{"EmptyItem", "1,,2", 6, {}, false, {}},
        SetCase{"TrailingComma", "1,", 6, {}, false, {}},
        SetCase{"DashReadsTheFirstNumber", "2-4", 6, {}, true, {2}},
        SetCase{"BlanksAndSign", " 2,+3", 6, {}, true, {2, 3}},
        SetCase{"MissingIsEveryMessage", std::nullopt, 4, {}, true, {1, 2, 3, 4}},
        SetCase{"EmptyIsEveryMessage", "", 3, {}, true, {1, 2, 3}},
        SetCase{"MissingSkipsMarks", std::nullopt, 6, {3}, true, {1, 2, 4, 5, 6}},
        SetCase{"MarkedNumberIsInvalid", "3", 6, {3}, false, {}},
        SetCase{"RangeOverAMarkIsInvalid", "2:4", 6, {3}, false, {}},
        SetCase{"NoMessages", std::nullopt, 0, {}, true, {}},
        SetCase{"NoStatYet", std::nullopt, -1, {}, true, {}},
        SetCase{"AnInflatedCountIsRefused", std::nullopt, 2'000'000, {}, false, {}},
        SetCase{"AHugeRangeIsRefused", "1:2000000", 2'000'000, {}, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Progress by whole percent.

std::string Body1000() { return std::string(998, 'b') + "\r\n"; }

TEST_P(PopModes, FourChunksOf250RaiseFourContentEvents) {
  Client client(GetParam());
  PopScript script;
  // The text and its end mark make 1003 bytes. Three chunks of 250 leave 253 for the last one: 250
  // of content and the three bytes of the end mark, which the counts leave out.
  TerseLoginScript(script).Expect("RETR 1").Send("+OK 1000 octets\r\n").Send(Body1000() + ".\r\n", {250, 250, 250}, 30).Silent(800);
  ASSERT_TRUE(client.LogIn(script));
  auto msg = std::make_shared<Variant>(ByteArray{});
  ASSERT_EQ(client.Run(client.pop->Get(msgContent, "1", msg)), kOk);
  std::vector<int32_t> counts;
  for (const auto& p : client.ProgressOf(popContent)) {
    counts.push_back(p.count);
    EXPECT_EQ(p.size, 1000);
    EXPECT_EQ(p.number, 1);
    EXPECT_EQ(p.method, popGet);
  }
  // These are 25, 50, 75 and 100 % of the announced 1000, one new percent value for each chunk.
  EXPECT_EQ(counts, (std::vector<int32_t>{250, 500, 750, 1000}));
  EXPECT_EQ(msg->Bytes().size(), 1000u);
  EXPECT_EQ(client.events->progress.back().status, popOk);
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST_P(PopModes, OneByteChunksRaiseOneEventPerWholePercent) {
  Client client(GetParam());
  PopScript script;
  const std::string wire = Body1000() + ".\r\n";
  // Sends 1003 chunks of one byte, so that many of them fall within a percent already reported and
  // must stay silent.
  TerseLoginScript(script).Expect("RETR 1").Send("+OK 1000 octets\r\n").Send(wire, std::vector<size_t>(wire.size(), 1), 2).Silent(800);
  ASSERT_TRUE(client.LogIn(script));
  auto msg = std::make_shared<Variant>(ByteArray{});
  ASSERT_EQ(client.Run(client.pop->Get(msgContent, "1", msg)), kOk);
  const auto events = client.ProgressOf(popContent);
  ASSERT_FALSE(events.empty());
  // Integer division keeps counts 1 to 9 at 0 %, so any of them may be the first event, depending
  // on how the bytes arrive.
  EXPECT_EQ(events.front().count * 100 / 1000, 0) << "the first event is at 0 %";
  EXPECT_EQ(events.back().count, 1000);
  // One below the lowest percent, so that the event at 0 % passes the strict comparison.
  int32_t last = -1;
  for (const auto& p : events) {
    const int32_t percent = p.count * 100 / 1000;
    EXPECT_GT(percent, last) << "one event per whole percent";
    last = percent;
  }
  // Chunks that arrive merged may skip a percent; one byte at a time reaches nearly all.
  EXPECT_GE(events.size(), 90u);
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST(PopGet, WithoutASizeEveryChunkRaisesContentWithSizeZero) {
  Client client(kBlocking);
  PopScript script;
  // The reply announces no size, so there is no percent to hold events back. The 13 bytes go out
  // as 5, 5 and 3, and the last chunk raises an event too, although it is just the end mark.
  TerseLoginScript(script).Expect("RETR 1").Send("+OK message follows\r\n").Send("abc\r\ndef\r\n.\r\n", {5, 5}, 30).Silent(800);
  ASSERT_TRUE(client.LogIn(script));
  ASSERT_EQ(client.pop->Get(msgContent, "1"), kOk);
  const auto events = client.ProgressOf(popContent);
  ASSERT_EQ(events.size(), 3u);
  for (const auto& p : events) EXPECT_EQ(p.size, 0);
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

// ---- Delete, Reset, marks.

TEST_P(PopModes, ASecondDeleRefusedLeavesOnlyTheFirstMarked) {
  Client client(GetParam());
  PopScript script;
  // The first DELE 2 is refused. After RSET both messages are deleted again, which would fail if
  // the mark on message 1 had stayed.
  TerseLoginScript(script)
      .Expect("DELE 1").Send("+OK gone\r\n").Expect("DELE 2").Send("-ERR locked\r\n")
      .Expect("RSET").Send("+OK reset\r\n")
      .Expect("DELE 1").Send("+OK\r\n").Expect("DELE 2").Send("+OK\r\n");
  ASSERT_TRUE(client.LogIn(script));
  // Drops the login's events, so that the indexes below count from the first DELE.
  client.events->progress.clear();
  // The refusal of message 2 fails the call, but message 1 was already accepted by the server and
  // keeps its mark until the reset.
  EXPECT_EQ(client.Run(client.pop->Delete("1:2")), ErrorResult(ptProtocol));
  ASSERT_EQ(client.events->progress.size(), 2u);
  EXPECT_EQ(client.events->progress[0].status, popDeleting);
  EXPECT_EQ(client.events->progress[0].number, 1);
  EXPECT_EQ(client.events->progress[0].reply, "gone");
  EXPECT_EQ(client.events->progress[1].status, popBad);
  // Both replies lose four characters: "+OK gone" leaves "gone", and "-ERR locked" leaves "
  // locked" with its blank.
  EXPECT_EQ(client.events->progress[1].reply, " locked");
  // Message 1 is marked: naming it is invalid and sends nothing.
  EXPECT_EQ(client.pop->Delete("1"), ErrorResult(ptInvalidParam1));
  // The message set is the second parameter of Get but the first of Delete, hence the different
  // error for the same mistake.
  EXPECT_EQ(client.pop->Get(msgSize, "1"), ErrorResult(ptInvalidParam2));
  ASSERT_EQ(client.Run(client.pop->Reset()), kOk);
  EXPECT_EQ(client.events->progress.back().method, popReset);
  EXPECT_EQ(client.events->progress.back().reply, "reset");
  ASSERT_EQ(client.Run(client.pop->Delete()), kOk) << "every message again after RSET";
  // Nothing is left to delete: nothing is sent, and the operation ends at once.
  client.events->progress.clear();
  // Called without Run on purpose: the control must be idle on return, even in event-driven mode,
  // with no pumping in between.
  EXPECT_EQ(client.pop->Delete(), kOk);
  EXPECT_EQ(client.pop->Operation(), opIdle);
  ASSERT_EQ(client.events->progress.size(), 1u);
  EXPECT_EQ(client.events->progress[0].method, popDelete);
  EXPECT_EQ(client.events->progress[0].status, popOk);
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST(PopCommandChecks, TooLongOrTwoLinesFailAndSendNothing) {
  Client client(kBlocking);
  PopScript script;
  // NOOP is the one command scripted after the login, so anything sent by the refused calls would
  // spoil the verdict.
  TerseLoginScript(script).Expect("NOOP").Send("+OK\r\n");
  ASSERT_TRUE(client.LogIn(script));
  std::string reply;
  EXPECT_EQ(client.pop->Command(std::string(126, 'X'), &reply, false), ErrorResult(ptInvalidParam1));
  // If a line end got through, the server would read "DELE 1" as a command of its own. CR LF, a
  // lone LF and a lone CR are tried separately because each could be missed by a check for the
  // others.
  EXPECT_EQ(client.pop->Command("NOOP\r\nDELE 1", &reply, false), ErrorResult(ptInvalidParam1));
  EXPECT_EQ(client.pop->Command("NOOP\nDELE 1", &reply, false), ErrorResult(ptInvalidParam1));
  EXPECT_EQ(client.pop->Command("NOOP\rDELE 1", &reply, false), ErrorResult(ptInvalidParam1));
  // The server sees NOOP next: nothing of the refused commands reached it.
  EXPECT_EQ(client.pop->Command("NOOP", &reply, false), kOk);
  EXPECT_EQ(reply, "+OK");
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST(PopCommandChecks, ALineEndInTheNameOrPasswordFailsBeforeConnecting) {
  Client client(kBlocking);
  // No server is started, so the exact parameter error shows that the check comes before any
  // attempt to connect.
  EXPECT_EQ(client.pop->Login("127.0.0.1", "ann\r\nDELE 1", "secret", 1),
            ErrorResult(ptInvalidParam2));
  EXPECT_EQ(client.pop->Login("127.0.0.1", "ann", "secret\nDELE 1", 1),
            ErrorResult(ptInvalidParam3));
  EXPECT_EQ(client.pop->State(), tcpClosed);
}

// A refusal that quotes "+OK" in its text is a refusal: no STAT follows, the login fails.
TEST_P(PopModes, APassRefusalQuotingOkIsNoLogin) {
  Client client(GetParam());
  PopScript script;
  // The script waits for the connection to close right after the refusal, so a STAT from a client
  // that found "+OK" inside the text would break it.
  script.Send("+OK ready\r\n").Expect("USER u").Send("+OK\r\n").Expect("PASS p")
      .Send("-ERR invalid password; +OK is what you wanted\r\n").ExpectClose(3000);
  ASSERT_TRUE(client.server.Start(script));
  EXPECT_EQ(client.Run(client.pop->Login("127.0.0.1", "u", "p", client.server.Port())),
            ErrorResult(ptAuthentication));
  EXPECT_EQ(client.events->errors, std::vector<int32_t>{ptAuthentication});
  client.pop->Abort();
  EXPECT_EQ(client.server.Verdict(), "PASS") << "nothing after PASS reached the server";
}

// ---- Logout.

TEST_P(PopModes, QuitAnsweredButConnectionKeptOpenIsAbortedAfterThreeSeconds) {
  Client client(GetParam());
  PopScript script;
  // The server answers QUIT but would keep the connection open for 8000 ms, so the close has to
  // come from the client.
  TerseLoginScript(script).Expect("QUIT").Send("+OK bye\r\n").ExpectClose(8000);
  ASSERT_TRUE(client.LogIn(script));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.pop->Logout(), kOk);
  // Logout's result does not show that the connection is gone, so the state is awaited in both
  // modes.
  ASSERT_TRUE(PumpUntil([&] { return client.pop->State() == tcpClosed; }, 8000));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start).count();
  // Three seconds less a small allowance for timers. The upper bound stays below the server's 8000
  // ms, which rules out that the server ended the wait.
  EXPECT_GE(ms, 2900);
  EXPECT_LT(ms, 5000);
  // Logging out takes the count back to -1, its value without a login, and not to 0, which would
  // mean an empty mailbox.
  EXPECT_EQ(client.pop->Count(), -1);
  EXPECT_EQ(client.pop->Operation(), opIdle);
  const auto& last = client.events->progress.back();
  EXPECT_EQ(last.method, popLogout);
  EXPECT_EQ(last.status, popOk);
  EXPECT_EQ(last.reply, "bye");
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST(PopLogout, ANegativeQuitStillLogsOutAndAServerThatClosesEndsTheWaitAtOnce) {
  Client client(kBlocking);
  PopScript script;
  // The server closes right after its refusal, so the client has no reason to sit out the three
  // seconds.
  TerseLoginScript(script).Expect("QUIT").Send("-ERR whatever\r\n").Close();
  ASSERT_TRUE(client.LogIn(script));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.pop->Logout(), kOk);
  // Shorter than the three seconds a silent server is granted, so the close itself must have ended
  // the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(client.pop->State(), tcpClosed);
  // The refusal is still reported as progress although Logout returns kOk.
  EXPECT_EQ(client.events->progress.back().status, popBad);
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

// ---- Message objects.

TEST(PopGet, MessageOneAfterANewLoginRefillsTheSameObject) {
  Client client(kBlocking);
  PopScript first;
  TerseLoginScript(first).Expect("RETR 1").Send("+OK\r\nSubject: first\r\n\r\none\r\n.\r\n")
      .Expect("QUIT").Send("+OK\r\n").Close();
  ASSERT_TRUE(client.LogIn(first));
  ASSERT_EQ(client.pop->Get(msgContent, "1"), kOk);
  ASSERT_EQ(client.pop->GetMessages()->Count(), 1);
  // This reference is kept across the logout and the second login, to compare identity and
  // contents later.
  Ref<mail::Message> message = client.pop->GetMessages()->Item(1);
  EXPECT_EQ(message->Attribute(mail::msgSubject).ToText(), "first");
  ASSERT_EQ(client.pop->Logout(), kOk);
  EXPECT_EQ(client.server.Verdict(), "PASS");

  // A second server with its own script and port; the same control logs in to it, so its message
  // list carries over from the first session.
  FakePopServer second;
  PopScript script;
  TerseLoginScript(script).Expect("LIST 1").Send("+OK 1 41\r\n")
      .Expect("RETR 1").Send("+OK\r\nSubject: second\r\n\r\ntwo\r\n.\r\n").Silent(800);
  ASSERT_TRUE(second.Start(script));
  ASSERT_EQ(client.pop->Login("127.0.0.1", "u", "p", second.Port()), kOk);
  ASSERT_EQ(client.pop->Get(msgSize, "1"), kOk);
  EXPECT_EQ(message->Attribute(mail::msgSubject).ToText(), "first") << "a size leaves content alone";
  // The size is the one LIST announced. The content fetched afterwards has 24 bytes, so the two
  // cannot be confused.
  EXPECT_EQ(message->Size(), 41);
  ASSERT_EQ(client.pop->Get(msgContent, "1"), kOk);
  EXPECT_EQ(client.pop->GetMessages()->Count(), 1);
  // Same address and a count still at 1: the object for message 1 is filled again, not replaced or
  // joined by another, and a host's older reference sees the new mail.
  EXPECT_EQ(client.pop->GetMessages()->Item(1).get(), message.get());
  EXPECT_EQ(message->Attribute(mail::msgSubject).ToText(), "second");
  EXPECT_EQ(message->Content(mail::msgMessage, mail::msgString).ToText(), "Subject: second\r\n\r\ntwo\r\n");
  EXPECT_EQ(second.Verdict(), "PASS");
}

TEST(PopGet, SizesIdentifiersAndPreviewsFillMessageObjectsInSetOrder) {
  Client client(kBlocking);
  PopScript script;
  // The set "2,1" is asked for in the order written. The reply for message 1 carries no size,
  // which must leave 0 and not fail the Get.
  TerseLoginScript(script).Expect("LIST 2").Send("+OK 2 200\r\n").Expect("LIST 1").Send("+OK 1\r\n")
      .Expect("UIDL 2").Send("+OK 2 abc123  \r\n")
      .Expect("TOP 2 0").Send("+OK\r\nSubject: two\r\n\r\n.\r\n").Silent(800);
  ASSERT_TRUE(client.LogIn(script));
  ASSERT_EQ(client.pop->Get(msgSize, "2,1"), kOk);
  ASSERT_EQ(client.pop->Get(msgUidl, "2"), kOk);
  // The preview count becomes the last argument of TOP, so 0 asks for the headers alone.
  ASSERT_EQ(client.pop->SetPreview(0), kOk);
  ASSERT_EQ(client.pop->Get(msgPreview, "2"), kOk);
  Ref<mail::Messages> messages = client.pop->GetMessages();
  ASSERT_EQ(messages->Count(), 2);
  // Items are numbered by their place in the collection, not by message number: message 2 was
  // fetched first and is item 1.
  EXPECT_EQ(messages->Item(1)->Attribute(mail::msgNumber).ToInt32(), 2);
  EXPECT_EQ(messages->Item(1)->Size(), 200);
  // The server sent two blanks after the identifier; they are not part of it.
  EXPECT_EQ(messages->Item(1)->Attribute(mail::msgUid).ToText(), "abc123");
  EXPECT_EQ(messages->Item(1)->Attribute(mail::msgSubject).ToText(), "two");
  EXPECT_EQ(messages->Item(2)->Size(), 0);
  std::vector<int32_t> statuses;
  for (const auto& p : client.events->progress) {
    // Leaves out the login's events, which are in the same list.
    if (p.method == popGet) statuses.push_back(p.status);
  }
  // One popSize per message, then a popOk that closes each of the three Get calls.
  EXPECT_EQ(statuses, (std::vector<int32_t>{popSize, popSize, popOk, popUidl, popOk, popPreview, popOk}));
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

// ---- Files.

class PopFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a literal, because mkdtemp writes the final name into it.
    char name[] = "/tmp/pop_files_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  // Removes whatever a failed test left behind. The negation uses the result, since a cast to void
  // alone does not silence GCC's unused-result warning.
  void TearDown() override { (void)!std::system(("rm -rf " + dir_).c_str()); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    DIR* dir = opendir(dir_.c_str());
    while (dirent* e = readdir(dir)) {
      // The two standard entries are skipped, so an empty directory gives an empty list. readdir
      // promises no order, which does not matter while the tests expect one name at most.
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    }
    closedir(dir);
    return names;
  }
  static std::string Read(const std::string& path) {
    // Binary mode and a raw iterator keep CR LF and leading blanks, so the comparison is byte for
    // byte.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string dir_;
};

TEST_F(PopFiles, AWholeMessageReplacesTheFileAndAFailedOneLeavesItAsItWas) {
  Client client(kBlocking);
  PopScript script;
  // The first RETR arrives whole, with a doubled dot to undo. The second announces 100 octets, but
  // the server closes in the middle of the body without an end mark.
  TerseLoginScript(script).Expect("RETR 2").Send("+OK 9\r\nline\r\n..x\r\n.\r\n")
      .Expect("RETR 2").Send("+OK 100\r\npartial\r\nbody").Close();
  ASSERT_TRUE(client.LogIn(script));
  const std::string path = dir_ + "/m.eml";
  // These 26 characters are longer than the 10 bytes that replace them, so a file overwritten
  // without being cut would show the old tail.
  std::ofstream(path) << "old content that is longer";
  ASSERT_EQ(client.pop->Get(msgContent, "2", std::make_shared<Variant>(path)), kOk);
  EXPECT_EQ(Read(path), "line\r\n.x\r\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"m.eml"});
  // A message object is still created for a Get into a file. It knows its number, but its content
  // stays empty so the mail is not held twice.
  Ref<mail::Message> message = client.pop->GetMessages()->Item(1);
  EXPECT_EQ(message->Attribute(mail::msgNumber).ToInt32(), 2);
  EXPECT_EQ(message->Content(mail::msgMessage, mail::msgString).ToText(), "") << "the file has it";
  EXPECT_TRUE(Failed(client.pop->Get(msgContent, "2", std::make_shared<Variant>(path))));
  EXPECT_EQ(Read(path), "line\r\n.x\r\n") << "never a truncated file under the name";
  // Abort comes before the directory is listed, so that the failed transfer is over and its
  // partial copy had to be removed.
  client.pop->Abort();
  EXPECT_EQ(Names(), std::vector<std::string>{"m.eml"}) << "no partial copy left behind";
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST_F(PopFiles, BadDestinationsFailBeforeAnythingIsSent) {
  Client client(kBlocking);
  PopScript script;
  TerseLoginScript(script).Expect("NOOP").Send("+OK\r\n");
  ASSERT_TRUE(client.LogIn(script));
  // A file name of 256 characters, one more than common Linux file systems accept.
  const std::string longName = dir_ + "/" + std::string(256, 'n');
  EXPECT_EQ(client.pop->Get(msgContent, "1", std::make_shared<Variant>(longName)), ErrorResult(ptInvalidParam3));
  // Two messages cannot share one file. The set is blamed and not the path, because the path would
  // do for a single message.
  EXPECT_EQ(client.pop->Get(msgContent, "1:2", std::make_shared<Variant>(dir_ + "/x")), ErrorResult(ptInvalidParam2));
  EXPECT_EQ(client.pop->Get(msgContent, "1", std::make_shared<Variant>(int32_t{5})), ErrorResult(ptInvalidParam3));
  // STAT reported two messages, so 3 is past the end.
  EXPECT_EQ(client.pop->Get(msgContent, "3"), ErrorResult(ptInvalidParam2));
  std::string reply;
  EXPECT_EQ(client.pop->Command("NOOP", &reply, false), kOk);
  // Not even an empty or temporary file was created for the refused destinations.
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST_F(PopFiles, ADirectoryThatCannotBeWrittenFailsWithPtFile) {
  Client client(kBlocking);
  PopScript script;
  // The server delivers the message in full, so ptFile can come from nothing but the missing
  // directory.
  TerseLoginScript(script).Expect("RETR 1").Send("+OK\r\nx\r\n.\r\n").Silent(800);
  ASSERT_TRUE(client.LogIn(script));
  EXPECT_EQ(client.pop->Get(msgContent, "1", std::make_shared<Variant>(dir_ + "/missing/m.eml")),
            ErrorResult(ptFile));
  EXPECT_EQ(client.events->errors.back(), ptFile);
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

// ---- The caller's variant.

TEST(PopVariant, AnEventDrivenGetNeverWritesIntoAVariantTheCallerGaveUp) {
  Client client(kEventDriven);
  PopScript script;
  // The 5002 bytes of text are sent in pieces, so the Get is still running when the caller lets go
  // of its variant.
  TerseLoginScript(script).Expect("RETR 1").Send("+OK\r\n").Send(std::string(5000, 'v') + "\r\n.\r\n", {1000, 1000}, 20)
      .Expect("RETR 2").Send("+OK\r\n").Send("second\r\n.\r\n", {3}, 20).Silent(800);
  ASSERT_TRUE(client.LogIn(script));
  // C++ hosts share the variant: the caller's reference may go at once.
  auto msg = std::make_shared<Variant>(std::string());
  // A weak reference sees whether the variant is alive without keeping it alive itself.
  std::weak_ptr<Variant> watch = msg;
  ASSERT_EQ(client.pop->Get(msgContent, "1", msg), kOk);
  msg.reset();
  EXPECT_FALSE(watch.expired()) << "the control holds it while the Get runs";
  ASSERT_TRUE(PumpUntil([&] { return client.pop->Operation() == opIdle; }));
  // Both this and the check before the pump matter: letting go too early would lose the
  // destination, and holding on after the end would leak it into the next operation.
  EXPECT_TRUE(watch.expired()) << "and lets it go when the Get ends";
  EXPECT_EQ(client.events->progress.back().status, popOk);
  // Automation hosts pass a reference to their own variant; it is freed before the message
  // arrives. Under AddressSanitizer any write into it would end the test.
  auto* callers = new Variant(std::string());
  // The arguments follow the order of Get: the kind of data, the message set, the destination.
  std::vector<Variant> args = {Variant(int32_t{msgContent}), Variant("2"), Variant::ByRef(callers)};
  ASSERT_EQ(client.pop->Call(12, args), kOk);
  // Deleted as soon as Call returns and before any pumping, so the control must not have kept the
  // raw address for the time the message arrives.
  delete callers;
  ASSERT_TRUE(PumpUntil([&] { return client.pop->Operation() == opIdle; }));
  EXPECT_EQ(client.events->progress.back().status, popOk);
  EXPECT_TRUE(client.events->errors.empty());
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

TEST(PopVariant, ABlockingGetFillsTheCallersTextOrBytes) {
  Client client(kBlocking);
  PopScript script;
  // The length is given because the literal holds a NUL: 5 bytes of reply line, 4 of content and 3
  // of end mark make 12.
  TerseLoginScript(script).Expect("RETR 1").Send("+OK\r\nab\r\n.\r\n").Expect("RETR 2").Send(std::string("+OK\r\n\xe9\0\r\n.\r\n", 12)).Silent(800);
  ASSERT_TRUE(client.LogIn(script));
  // The type of the caller's variant decides the form of the result: text here, bytes in the
  // second call.
  Variant text = Variant(std::string());
  std::vector<Variant> args = {Variant(int32_t{msgContent}), Variant("1"), Variant::ByRef(&text)};
  ASSERT_EQ(client.pop->Call(12, args), kOk);
  EXPECT_EQ(text.ToText(), "ab\r\n");
  Variant bytes = Variant(ByteArray{});
  args = {Variant(int32_t{msgContent}), Variant("2"), Variant::ByRef(&bytes)};
  ASSERT_EQ(client.pop->Call(12, args), kOk);
  // The variant must still hold bytes; turned into text, the byte 0xe9 and the NUL might not
  // survive.
  ASSERT_EQ(bytes.type(), Variant::Type::Bytes);
  // Four bytes, with the NUL kept and the end mark removed.
  EXPECT_EQ(bytes.Bytes(), (ByteArray{0xe9, 0x00, '\r', '\n'}));
  EXPECT_EQ(client.server.Verdict(), "PASS");
}

}  // namespace
}  // namespace quor
