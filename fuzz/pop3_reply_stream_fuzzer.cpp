// A POP3 server's byte stream after a RETR or a host command, read the way the control reads
// it: the status line up to the first CR LF, then the multi-line body, both taken from
// chunks of random sizes as a connection hands them over.
//
// Input: one byte for the largest chunk, one for the command reader's limit, four for the
// chunking's seed, then the stream. A body that does not end a line gets CR LF before the
// terminator; one that does gets only ".\r\n", so the empty body occurs.
//
// Properties:
// - The status line's fields agree with a plain reading (strtol for the numbers).
// - When the stream holds its terminator only at its end (what a server sends), the
//   content reader delivers exactly the reference un-stuffing of the body, whatever the
//   chunking; in every case no chunk yields more than itself and the four bytes held back.
// - Followed by the replies of pipelined commands, the content reader ends the body at the
//   first terminator wherever it lies, delivers the reference un-stuffing of what came
//   before it, and gives back exactly the bytes after it, whatever the chunking.
// - The command reader (no un-stuffing) gathers the status line and the body up to the
//   first terminator, whatever the chunking, unless the text outgrew its limit first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "popclient/CommandBodyReader.h"
#include "popclient/ContentReader.h"
#include "popclient/ReplyFields.h"

namespace {

using quor::pop::CommandBodyReader;
using quor::pop::ContentReader;

constexpr std::string_view kTerminator = "\r\n.\r\n";

[[noreturn]] void Fail(const char* what, std::string_view expected, std::string_view got) {
  std::fprintf(stderr, "%s\n  expected %zu bytes: %.*s\n  got %zu bytes: %.*s\n", what,
               expected.size(), static_cast<int>(expected.size()), expected.data(), got.size(),
               static_cast<int>(got.size()), got.data());
  std::abort();
}

// Splits a stream into the chunk sizes a connection might deliver.
class Chunker {
 public:
  Chunker(uint8_t largest, uint32_t seed) : random_(seed), largest_(largest == 0 ? 1 : largest) {}
  size_t Next(size_t left) {
    const size_t size = std::uniform_int_distribution<size_t>(1, largest_)(random_);
    return std::min(size, left);
  }

 private:
  std::minstd_rand random_;
  size_t largest_;
};

int32_t ReferenceDecimal(std::string_view text) {
  const std::string copy(text.substr(0, text.find('\0')));
  const long value = std::strtol(copy.c_str(), nullptr, 10);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

void CheckStatusFields(std::string_view line) {
  const quor::pop::ClassifiedReply reply = quor::pop::ClassifyReply(line);
  if (reply.positive != line.starts_with("+OK")) Fail("status", line, reply.text);
  if (reply.text.size() > line.size()) Fail("reply text longer than its line", line, reply.text);
  if (quor::pop::DecimalToLong(reply.text) != ReferenceDecimal(reply.text)) {
    Fail("decimal reading", std::to_string(ReferenceDecimal(reply.text)),
         std::to_string(quor::pop::DecimalToLong(reply.text)));
  }
  (void)quor::pop::ListSize(reply.text);
  const std::string uid = quor::pop::UidlIdentifier(reply.text);
  if (reply.text.find(uid) == std::string::npos) Fail("UID not from the reply", reply.text, uid);
}

// RFC 1939 un-stuffing as the reader documents it: at the start of a line (the body's
// start, or after any LF) two dots become one.
std::string ReferenceUnstuff(std::string_view body) {
  std::string out;
  bool lineStart = true;
  for (size_t i = 0; i < body.size(); ++i) {
    if (lineStart && body[i] == '.' && i + 1 < body.size() && body[i + 1] == '.') ++i;
    out += body[i];
    lineStart = body[i] == '\n';
  }
  return out;
}

void CheckContent(std::string_view body, std::string_view wire, uint8_t largest, uint32_t seed) {
  // The status line's CR LF is where the first line begins.
  const std::string stream = "\r\n" + std::string(wire);
  const bool wellFormed = stream.find(kTerminator) + kTerminator.size() == stream.size();
  ContentReader reader;
  reader.Reset();
  Chunker chunker(largest, seed);
  std::string delivered;
  bool complete = false;
  for (size_t at = 0; at < wire.size() && !complete;) {
    const size_t size = chunker.Next(wire.size() - at);
    ContentReader::Pieces pieces;
    reader.Scan(std::span(reinterpret_cast<const uint8_t*>(wire.data()) + at, size), &pieces);
    if (pieces.released.size() + pieces.body.size() > size + kTerminator.size() - 1) {
      Fail("a chunk gave more than itself and the held-back bytes", wire.substr(at, size),
           std::string(pieces.body.begin(), pieces.body.end()));
    }
    delivered.append(pieces.released.begin(), pieces.released.end());
    delivered.append(pieces.body.begin(), pieces.body.end());
    complete = pieces.complete;
    at += size;
  }
  if (static_cast<size_t>(reader.BytesDelivered()) != delivered.size()) {
    Fail("BytesDelivered", std::to_string(delivered.size()),
         std::to_string(reader.BytesDelivered()));
  }
  if (!wellFormed) return;
  if (!complete) Fail("terminator not seen", wire, delivered);
  const std::string expected = ReferenceUnstuff(body);
  if (delivered != expected) Fail("content", expected, delivered);
}

void CheckFollowedContent(std::string_view wire, uint8_t largest, uint32_t seed) {
  const std::string stream = std::string(wire) + "+OK next\r\nmore\r\n.\r\n";
  const size_t end = ("\r\n" + stream).find(kTerminator) + kTerminator.size() - 2;
  ContentReader reader;
  reader.Reset(true);
  Chunker chunker(largest, seed ^ 0x9e3779b9u);
  std::string delivered;
  for (size_t at = 0; at < stream.size();) {
    const size_t size = chunker.Next(stream.size() - at);
    ContentReader::Pieces pieces;
    reader.Scan(std::span(reinterpret_cast<const uint8_t*>(stream.data()) + at, size), &pieces);
    if (pieces.released.size() + pieces.body.size() > size + kTerminator.size() - 1) {
      Fail("a chunk gave more than itself and the held-back bytes", stream.substr(at, size),
           std::string(pieces.body.begin(), pieces.body.end()));
    }
    delivered.append(pieces.released.begin(), pieces.released.end());
    delivered.append(pieces.body.begin(), pieces.body.end());
    if (pieces.complete) {
      if (pieces.rest > size) Fail("gave back more than the chunk", "", "");
      const size_t taken = at + size - pieces.rest;
      if (taken != end) Fail("followed body end", std::to_string(end), std::to_string(taken));
      const std::string expected = ReferenceUnstuff(stream.substr(0, end - 3));
      if (delivered != expected) Fail("followed content", expected, delivered);
      return;
    }
    at += size;
  }
  Fail("followed terminator not seen", stream, delivered);
}

void CheckCommandBody(std::string_view status, std::string_view wire, uint8_t limitByte,
                      uint8_t largest, uint32_t seed) {
  const std::string text = std::string(status) + "\r\n" + std::string(wire);
  const std::string expected = text.substr(0, text.find(kTerminator));
  CommandBodyReader reader;
  const size_t limit = limitByte == 0 ? CommandBodyReader::kDefaultLimit : size_t{limitByte} * 16;
  reader.SetLimit(limit);
  reader.Start(status);
  Chunker chunker(largest, seed ^ 0x5bd1e995u);
  size_t fed = status.size() + 2;
  for (size_t at = 0; at < wire.size();) {
    const size_t size = chunker.Next(wire.size() - at);
    const auto outcome =
        reader.Append(std::span(reinterpret_cast<const uint8_t*>(wire.data()) + at, size));
    fed += size;
    at += size;
    if (outcome == CommandBodyReader::Outcome::Complete) {
      if (reader.Text() != expected) Fail("command reply", expected, reader.Text());
      return;
    }
    if (outcome == CommandBodyReader::Outcome::TooLong) {
      if (fed <= limit || text.substr(0, fed).find(kTerminator) != std::string::npos) {
        Fail("refused as too long", std::to_string(limit), std::to_string(fed));
      }
      return;
    }
    if (reader.Text().size() > limit + size) Fail("held past the limit", "", reader.Text());
  }
  Fail("command reply never ended", expected, reader.Text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint8_t largest = data[0];
  const uint8_t limitByte = data[1];
  const uint32_t seed =
      data[2] | data[3] << 8 | data[4] << 16 | static_cast<uint32_t>(data[5]) << 24;
  const std::string_view input(reinterpret_cast<const char*>(data) + 6, size - 6);

  const size_t lineEnd = input.find("\r\n");
  if (lineEnd == std::string_view::npos) {
    CheckStatusFields(input.substr(0, input.find('\0')));
    return 0;
  }
  // The control reads a status line only up to a NUL in it.
  const std::string_view rawLine = input.substr(0, lineEnd);
  CheckStatusFields(rawLine.substr(0, rawLine.find('\0')));

  const std::string_view body = input.substr(lineEnd + 2);
  // The status line's CR LF counts as the end of the line before the body.
  const bool endsLine = body.empty() || body.ends_with("\r\n");
  const std::string wire = std::string(body) + (endsLine ? ".\r\n" : "\r\n.\r\n");
  const std::string_view content = std::string_view(wire).substr(0, wire.size() - 3);
  CheckContent(content, wire, largest, seed);
  CheckFollowedContent(wire, largest, seed);
  CheckCommandBody(rawLine, wire, limitByte, largest, seed);
  return 0;
}
