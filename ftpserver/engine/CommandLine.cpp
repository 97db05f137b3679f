/*
 * Cuts a received line into verb and argument, then reads the argument by rules that differ from
 * verb to verb. ParseCommandLine only sets pointers into the caller's buffer, and each reader
 * scans again from argument, so the order of calls does not matter. Readers returning a view
 * borrow that buffer, while those returning a string hold converted text of their own.
 */
#include "ftpserver/engine/CommandLine.h"

#include "platform/Text.h"

namespace quor::ftp {
namespace {

bool IsBlank(Byte b) { return b == '\t' || b == '\n' || b == '\r' || b == ' '; }

std::string_view Span(const Byte* start, const Byte* end) {
  // A reader's end can fall before its start when only blanks follow the verb; without this test
  // the size would wrap to a huge value.
  if (end <= start) return {};
  return {reinterpret_cast<const char*>(start), static_cast<size_t>(end - start)};
}

std::string Text(const Byte* start, const Byte* end) {
  return FromProtocolText(Span(start, end));
}

}  // namespace

Byte* FindWhitespace(Byte* start, Byte* end) {
  while (start < end && !IsBlank(*start)) ++start;
  return start;
}

Byte* SkipWhitespace(Byte* start, Byte* end) {
  while (start < end && IsBlank(*start)) ++start;
  return start;
}

Byte* FindByte(Byte* start, Byte* end, Byte value) {
  while (start < end && *start != value) ++start;
  return start;
}

std::string_view CommandLine::Verb() const { return Span(start, FindWhitespace(start, end)); }

std::string_view CommandLine::ArgumentBytes() const { return Span(argument, end); }

std::optional<std::string> CommandLine::ParameterText() const {
  // In "PWD\r\n" the CR ends the verb, so argument is already on the LF.
  if (argument >= end || *argument == '\r' || *argument == '\n') return std::nullopt;
  return Text(argument, end - 2);
}

std::string CommandLine::ValueToLineEnd() const {
  Byte* from = SkipWhitespace(argument, end);
  Byte* lf = FindByte(from, end, '\n');
  // For "USER \r\n" both pointers stop at end, so the result is empty text, not none.
  return Text(from, lf - 1);
}

std::optional<std::string_view> CommandLine::PasswordBytes() const {
  Byte* from = SkipWhitespace(argument, end);
  if (from >= end) return std::nullopt;
  Byte* to = FindByte(from, end, '\n');
  if (to > from && to[-1] == '\r') --to;
  return Span(from, to);
}

std::optional<char> CommandLine::SingleLetter() const {
  Byte* from = SkipWhitespace(argument, end);
  if (from >= end || FindWhitespace(from, end) - from != 1) return std::nullopt;
  return static_cast<char>(*from);
}

std::optional<std::string> CommandLine::Value() const {
  Byte* from = SkipWhitespace(argument, end);
  Byte* to = end - 2;
  // With only blanks after the verb, from has run to end, two bytes past to.
  if (from >= to) return std::nullopt;
  return Text(from, to);
}

std::optional<std::string> CommandLine::Target() const {
  Byte* from = SkipWhitespace(argument, end);
  Byte* to = end;
  if (to > from && to[-1] == '\n') --to;
  if (to > from && to[-1] == '\r') --to;
  if (to <= from) return std::nullopt;
  return Text(from, to);
}

CommandLine ParseCommandLine(Byte* start, Byte* end) {
  CommandLine line;
  line.start = start;
  line.end = end;
  Byte* verbEnd = FindWhitespace(start, end);
  // The verb is recognised in place; the byte that ended it is the one the line's
  // parameters start after, so only the comparison sees the verb on its own.
  line.command = RecogniseVerb(Span(start, verbEnd));
  if (line.command == cmdHostDefined) {
    // The verb stays in the parameter text: "FOO x\r\n" yields "FOO x".
    line.argument = start;
  } else {
    // Only one blank is dropped: "CWD  a" leaves argument on the second space.
    line.argument = verbEnd < end ? verbEnd + 1 : end;
  }
  return line;
}

}  // namespace quor::ftp
