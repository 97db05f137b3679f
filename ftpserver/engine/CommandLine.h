// One received command line as the handlers see it, and the argument readers with the
// byte rules of the verbs that read it in their own way.
//
// The line is [start, end) and ends with CR LF (the dispatcher gives a bare LF its CR);
// argument is one byte past the character that ended the verb, or the line's start for a
// host-defined command. The bytes belong to the caller of DispatchLine and live as long as
// the dispatch; no reader looks beyond end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ftpserver/engine/VerbTable.h"

namespace quor::ftp {

using Byte = uint8_t;

// Byte scans on [start, end).
Byte* FindWhitespace(Byte* start, Byte* end);  // first TAB, LF, CR or space, or end
Byte* SkipWhitespace(Byte* start, Byte* end);  // first byte that is none of those, or end
Byte* FindByte(Byte* start, Byte* end, Byte value);

struct CommandLine {
  Command command = cmdHostDefined;
  Byte* start = nullptr;
  Byte* argument = nullptr;
  Byte* end = nullptr;

  // The bytes before the first blank.
  std::string_view Verb() const;
  // [argument, end), line end included.
  std::string_view ArgumentBytes() const;

  // The request's parameter text: [argument, end - 2); none when it starts with the line
  // end.
  std::optional<std::string> ParameterText() const;
  // USER and ACCT: from the first non-blank byte to one byte before the first LF (that
  // byte taken as the CR of the line end).
  std::string ValueToLineEnd() const;
  // PASS: from the first non-blank byte to the first LF, less a CR before it; inner and
  // trailing blanks kept. None when only blanks follow the verb.
  std::optional<std::string_view> PasswordBytes() const;
  // TYPE, STRU and MODE: exactly one byte between blanks, whatever follows it ("TYPE A N"
  // reads A, "TYPE AN" reads nothing).
  std::optional<char> SingleLetter() const;
  // MKD, RMD, DELE, RNFR, RNTO and SIZE: from the first non-blank byte to the line's CR LF
  // (end - 2), inner and trailing blanks kept. None when there is no such byte.
  std::optional<std::string> Value() const;
  // RETR, STOR, STOU and APPE: from the first non-blank byte to the line end less its LF
  // and a CR before it, inner blanks kept. None when that is empty.
  std::optional<std::string> Target() const;
};

// Splits a line [start, end) into its verb and argument and recognises the verb.
CommandLine ParseCommandLine(Byte* start, Byte* end);

}  // namespace quor::ftp
