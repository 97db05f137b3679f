/*
 * Checks, without a server or a socket, the two text conversions at the edges of the FTP engine:
 * status and text into reply lines, and a received verb into a command. Both are driven by tables
 * of exact inputs and outputs, so a change of a single byte on the wire shows up here.
 */
#include <gtest/gtest.h>

#include "ftpserver/engine/Reply.h"
#include "ftpserver/engine/VerbTable.h"

namespace quor::ftp {
namespace {

// CRLF separates lines and one trailing CRLF adds none: "a\r\nb\r\n" gives "200-a" and "200 b". An
// empty text still yields one line. A status that is not three digits, such as 99 or 1000, is
// replaced by 500.
TEST(FormatReply, LinesFromTheText) {
  struct Case {
    int32_t status;
    std::string text;
    std::string reply;
  } cases[] = {
      {250, "CWD command successful.", "250 CWD command successful.\r\n"},
      {230, "User ann logged in.\r\n", "230 User ann logged in.\r\n"},
      {214, "A\r\nB\r\nC", "214-A\r\n214-B\r\n214 C\r\n"},
      {200, "a\r\nb\r\n", "200-a\r\n200 b\r\n"},
      {221, "", "221 \r\n"},
      {211, "x", "211 x\r\n"},
      {211, "\r\n", "211 \r\n"},
      {211, "a\rb\nc", "211 a\rb\nc\r\n"},  // bare CR and LF stay inside the line
      {1000, "x", "500 x\r\n"},
      {99, "x", "500 x\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatReply(c.status, c.text), c.reply) << c.text;
}

TEST(FormatReply, SpacedInnerLinesKeptOnlyWhenAsked) {
  struct Case {
    std::string text;
    std::string kept;      // keepSpacedLines
    // Ends in an underscore because default is a keyword.
    std::string default_;  // the documented form
  } cases[] = {
      {"Features:\r\n SIZE\r\n UTF8\r\nEnd", "211-Features:\r\n SIZE\r\n UTF8\r\n211 End\r\n",
       "211-Features:\r\n211- SIZE\r\n211- UTF8\r\n211 End\r\n"},
      // The first and the last line always carry the status; unspaced inner lines too.
      {" a\r\nb\r\n c", "211- a\r\n211-b\r\n211  c\r\n", "211- a\r\n211-b\r\n211  c\r\n"},
      {" x", "211  x\r\n", "211  x\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatReply(211, c.text, true), c.kept) << c.text;
    EXPECT_EQ(FormatReply(211, c.text), c.default_) << c.text;
  }
}

// The literals are split after \xF2 because a following "ab" would be read as more hex digits.
// Four bytes plus "abor" make the 8 that must match; "ABO" gives only 7 and falls through to
// cmdHostDefined.
TEST(RecogniseVerb, TableOrderCaseAndTheTelnetAbort) {
  struct Case {
    std::string verb;
    Command command;
  } cases[] = {
      {"noop", cmdNoop},
      {"NoOp", cmdNoop},
      {"NOOPX", cmdHostDefined},
      {"USERX", cmdHostDefined},
      {"ABOR", cmdAbor},  // the bare form most clients send
      {"abor", cmdAbor},
      {"ABORT", cmdHostDefined},
      {"XCWD", cmdHostDefined},
      {"XCUP", cmdHostDefined},
      {"XMKD", cmdMkd},
      {"xrmd", cmdRmd},
      {"XPWD", cmdPwd},
      {"", cmdHostDefined},
      {std::string("\xFF\xF4\xFF\xF2" "abor", 8), cmdAbor},
      {std::string("\xFF\xF4\xFF\xF2" "ABORT", 9), cmdAbor},  // a prefix test on 8 bytes
      {std::string("\xFF\xF4\xFF\xF2" "ABO", 7), cmdHostDefined},
      {"AUTH", cmdAuth},
      {"size", cmdSize},
  };
  for (const Case& c : cases) EXPECT_EQ(RecogniseVerb(c.verb), c.command) << c.verb;
  EXPECT_EQ(CommandName(cmdMkd), "MKD");
  EXPECT_EQ(CommandName(cmdAbor), "ABOR");
}

}  // namespace
}  // namespace quor::ftp
