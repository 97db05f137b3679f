// The reply engine without a socket: status lines, reply fields, the content reader under
// every way of splitting a body into chunks, and the command body reader.
#include <gtest/gtest.h>

#include <string>

#include "popclient/CommandBodyReader.h"
#include "popclient/ContentReader.h"
#include "popclient/ReplyFields.h"
#include "tests/popclient/support/FakePopServer.h"

namespace quor::pop {
namespace {

using quor::testing::ByteCollector;

// ---- Status lines and fields.

struct ClassifyCase {
  const char* line;
  bool positive;
  // For "+OK" the marker and one blank after it are cut, so "+OK  two blanks" keeps its second
  // blank. For "-ERR" only the marker goes and the blank stays. A line with neither marker is kept
  // whole.
  const char* text;
};

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

// The parameter is one status line with both results it must give. Only the start of the line
// decides, so "+OK" further along, even inside an "-ERR" text, never makes a reply positive.
TEST_P(Classify, PositiveOnlyAtTheStartCaseSensitive) {
  const ClassifyCase& c = GetParam();
  ClassifiedReply reply = ClassifyReply(c.line);
  EXPECT_EQ(reply.positive, c.positive) << c.line;
  EXPECT_EQ(reply.text, c.text) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Reply, Classify,
    ::testing::Values(ClassifyCase{"+OK 2 320", true, "2 320"},
                      ClassifyCase{"+OK  two blanks", true, " two blanks"},
                      ClassifyCase{"+OK", true, ""},
                      ClassifyCase{"X +OK", false, "X +OK"},
                      ClassifyCase{" +OK", false, " +OK"},
                      ClassifyCase{"+ok", false, "+ok"},
                      ClassifyCase{"-ERR no such message", false, " no such message"},
                      ClassifyCase{"-ERR +OK", false, " +OK"},
                      ClassifyCase{"-ERR invalid password; +OK is what you wanted", false,
                                   " invalid password; +OK is what you wanted"},
                      ClassifyCase{"whatever", false, "whatever"},
                      ClassifyCase{"", false, ""}));

TEST(ReplyFields, NumbersAndIdentifiers) {
  EXPECT_EQ(LeadingNumber("2 320"), 2);
  EXPECT_EQ(LeadingNumber(""), 0);
  EXPECT_EQ(LeadingNumber("0 0"), 0);
  EXPECT_EQ(LeadingNumber("1234 octets"), 1234);
  EXPECT_EQ(LeadingNumber("message follows"), 0);
  EXPECT_EQ(LeadingNumber("  -7x"), -7);
  // A number too large for 32 bits stops at the largest signed value instead of wrapping round.
  EXPECT_EQ(LeadingNumber("99999999999999999999"), 2147483647);
  // The size is the second number on the line. With only the message number present there is none,
  // and the result is 0.
  EXPECT_EQ(ListSize("3"), 0);
  EXPECT_EQ(ListSize("3 120"), 120);
  EXPECT_EQ(ListSize("  3   120 more"), 120);
  EXPECT_EQ(UidlIdentifier("3 abc123  "), "abc123");
  EXPECT_EQ(UidlIdentifier("3 abc"), "abc");
  EXPECT_EQ(UidlIdentifier("3"), "");
  // Blanks inside the identifier stay, while the tab, the CR and the control character after it
  // are trimmed.
  EXPECT_EQ(UidlIdentifier("3  a b\t\r\x01"), "a b");
}

// ---- Content reader: the same bytes however the body is split.

// Feeds the chunks and returns what the sink got; finished counts Finish calls.
ByteCollector Read(const std::vector<std::string>& chunks) {
  ContentReader reader;
  // One reader serves all the chunks, because a partial terminator match at the end of one chunk
  // has to carry over to the next. Reset puts it at the start of a body, where a dot already
  // counts as the first on its line.
  reader.Reset();
  ByteCollector sink;
  ContentReader::Pieces pieces;
  for (const std::string& chunk : chunks) {
    // Checked before each chunk, so a reader that ends the body early fails here even if the bytes
    // it collected happen to be right.
    EXPECT_EQ(sink.finished, 0) << "bytes after the terminator";
    reader.Scan(std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()), &pieces);
    EXPECT_EQ(DeliverPieces(pieces, sink), kOk);
  }
  // The count is of unstuffed bytes handed on, not of bytes scanned: the 11 wire bytes of
  // StuffedFirstLine count as 7.
  EXPECT_EQ(reader.BytesDelivered(), static_cast<int64_t>(sink.bytes.size()));
  return sink;
}

struct BodyCase {
  const char* name;
  std::string wire;     // what the server sends after the status line
  std::string content;  // what the sink must receive
};

const std::vector<BodyCase>& BodyCases() {
  // The case with a zero byte gives its lengths, 14 on the wire and 11 as content, because a
  // string made from a plain literal would stop at the zero.
  static const std::vector<BodyCase> cases = {
      {"Plain", "Line\r\n..dot\r\n.\r\n", "Line\r\n.dot\r\n"},
      {"StuffedFirstLine", "..x\r\nb\r\n.\r\n", ".x\r\nb\r\n"},
      {"StuffedLastLine", "a\r\n..\r\n.\r\n", "a\r\n.\r\n"},
      {"DotInsideLine", "a.b..c\r\n.\r\n", "a.b..c\r\n"},
      {"Empty", ".\r\n", ""},
      {"OneEmptyLine", "\r\n.\r\n", "\r\n"},
      {"BytesAsTheyAre", std::string("a\rb\0c\xff\xe9\r\n\r\n.\r\n", 14),
       std::string("a\rb\0c\xff\xe9\r\n\r\n", 11)},
      // A single leading dot is no stuffing: only the second of two dots goes.
      {"LoneDotLineEndedByBareLf", ".\n..y\r\n.\r\n", ".\n.y\r\n"},
      {"EmptyLineEndedByBareLf", "x\n\n..y\r\n.\r\n", "x\n\n.y\r\n"},
      {"TerminatorLookalikes", "\r\n.\rx\r\n.x\r\n.\r\n", "\r\n.\rx\r\n.x\r\n"},
  };
  return cases;
}

class ContentSplits : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ContentSplits, WholeAfterEveryByteAndEveryTwoAndThreeChunkSplit) {
  const BodyCase& c = GetParam();
  ByteCollector whole = Read({c.wire});
  EXPECT_EQ(whole.bytes, c.content);
  EXPECT_EQ(whole.finished, 1);

  std::vector<std::string> bytes;
  for (char b : c.wire) bytes.emplace_back(1, b);
  ByteCollector single = Read(bytes);
  EXPECT_EQ(single.bytes, c.content) << "one byte per chunk";
  EXPECT_EQ(single.finished, 1);

  for (size_t i = 1; i < c.wire.size(); ++i) {
    // When j equals i the middle chunk is left out, which gives the two-chunk splits. For ".\r\n"
    // the loops make three: 1+2 bytes, 1+1+1 and 2+1. Neither index reaches the size, so the last
    // chunk is never empty.
    for (size_t j = i; j < c.wire.size(); ++j) {
      std::vector<std::string> chunks = {c.wire.substr(0, i)};
      if (j > i) chunks.push_back(c.wire.substr(i, j - i));
      chunks.push_back(c.wire.substr(j));
      ByteCollector split = Read(chunks);
      EXPECT_EQ(split.bytes, c.content) << "split at " << i << " and " << j;
      EXPECT_EQ(split.finished, 1) << "split at " << i << " and " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Body, ContentSplits, ::testing::ValuesIn(BodyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContentReader, HeldBackBytesWaitForTheNextChunk) {
  ContentReader reader;
  reader.Reset();
  ContentReader::Pieces pieces;
  const std::string first = "a\r\n.";
  reader.Scan(std::span(reinterpret_cast<const uint8_t*>(first.data()), first.size()), &pieces);
  // CR, LF and the dot could be the first three bytes of the terminator, so they are kept back and
  // only "a" is given out.
  EXPECT_EQ(reader.TerminatorMatch(), 3);
  EXPECT_EQ(std::string(pieces.body.begin(), pieces.body.end()), "a");
  // The second dot of a stuffed line: the held bytes are content, and that dot goes.
  const std::string second = ".b\r\n.\r\n";
  reader.Scan(std::span(reinterpret_cast<const uint8_t*>(second.data()), second.size()), &pieces);
  // The released bytes come before the body in the stream, so a caller must deliver them first.
  // The stuffed dot that settled the match appears in neither piece.
  EXPECT_EQ(std::string(pieces.released.begin(), pieces.released.end()), "\r\n.");
  EXPECT_EQ(std::string(pieces.body.begin(), pieces.body.end()), "b\r\n");
  EXPECT_TRUE(pieces.complete);
}

TEST(ContentReader, LongLinesAreContentLikeAnyOther) {
  std::string line(100000, 'x');
  // The zero byte lies past the cut at 4096, so it arrives in the second chunk, in the middle of a
  // line.
  line[5000] = '\0';
  ByteCollector sink = Read({line.substr(0, 4096), line.substr(4096) + "\r\n.\r\n"});
  EXPECT_EQ(sink.bytes, line + "\r\n");
  EXPECT_EQ(sink.finished, 1);
}

TEST(ContentReader, NoTerminatorNoFinish) {
  ByteCollector sink = Read({"a\r\n", "b\r\n."});
  EXPECT_EQ(sink.finished, 0);
  // The CR LF after "a" was held only until "b" arrived. The last CR LF and dot stay held when the
  // input stops, so they never reach the sink.
  EXPECT_EQ(sink.bytes, "a\r\nb");
}

// ---- Command body reader.

TEST(CommandBody, EndsAtTheTerminatorWithoutUnstuffing) {
  struct Case {
    std::string status;
    std::vector<std::string> chunks;
    // The status line and the body lines joined by CR LF, without the line end before the
    // terminator. An empty body leaves the status line alone.
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"+OK", {".\r\n"}, "+OK"},
      {"+OK", {".", "\r", "\n"}, "+OK"},
      {"+OK 2 messages", {"1 120\r\n2 2", "00\r\n.\r\n"}, "+OK 2 messages\r\n1 120\r\n2 200"},
      {"+OK", {"..x\r\n", ".\r\n"}, "+OK\r\n..x"},
  };
  for (const Case& c : cases) {
    CommandBodyReader reader;
    reader.Start(c.status);
    CommandBodyReader::Outcome outcome = CommandBodyReader::Outcome::Pending;
    for (const std::string& chunk : c.chunks) {
      // No chunk but the last may end the reply, so a false match inside a split terminator is
      // caught.
      ASSERT_EQ(outcome, CommandBodyReader::Outcome::Pending);
      outcome = reader.Append(std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
    }
    EXPECT_EQ(outcome, CommandBodyReader::Outcome::Complete) << c.reply;
    EXPECT_EQ(reader.Text(), c.reply);
  }
}

TEST(CommandBody, AReplyWithoutEndIsCutOffAtTheLimit) {
  CommandBodyReader reader;
  reader.SetLimit(1000);
  reader.Start("+OK");
  const std::string line(100, 'x');
  CommandBodyReader::Outcome outcome = CommandBodyReader::Outcome::Pending;
  // Twenty lines make 2000 bytes, twice the limit, with no line end among them. The bound on the
  // loop turns a reader that ignores its limit into a failed test, not an endless one.
  for (int i = 0; i < 20 && outcome == CommandBodyReader::Outcome::Pending; ++i) {
    outcome = reader.Append(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
  }
  EXPECT_EQ(outcome, CommandBodyReader::Outcome::TooLong);
  // Nothing of the cut-off reply is kept, so a caller cannot take a part of it for the whole.
  EXPECT_TRUE(reader.Text().empty());
}

}  // namespace
}  // namespace quor::pop
