/*
 * Runs raw command lines through ParseCommandLine and compares what the accessors of the resulting
 * CommandLine return, since they treat blanks, missing arguments and the line end differently.
 * Parsed holds the bytes for the length of a check, so the pointers given to the parser stay
 * valid. A verb the engine knows and one it leaves to the host are then set side by side, and the
 * help text is compared byte for byte.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ftpserver/engine/CommandLine.h"
#include "ftpserver/engine/VerbTable.h"

namespace quor::ftp {
namespace {

// Each reader on one line; the line's bytes are its own copy, as the dispatcher's are.
struct Parsed {
  explicit Parsed(std::string text) : bytes(std::move(text)) {
    // Points into the member, because text has already been moved from.
    Byte* start = reinterpret_cast<Byte*>(bytes.data());
    line = ParseCommandLine(start, start + bytes.size());
  }
  std::string bytes;
  CommandLine line;
};

TEST(CommandLine, TheReadersKeepTheirOwnByteRules) {
  struct Case {
    std::string line;
    std::optional<std::string> parameters;
    std::string valueToLineEnd;
    std::optional<std::string> password;
    std::optional<char> letter;
    std::optional<std::string> value;
  } cases[] = {
      {"USER ann\r\n", "ann", "ann", "ann", std::nullopt, "ann"},
      // Inner and trailing blanks stay; a one-byte word is a letter, whatever follows.
      {"PASS  a b \r\n", " a b ", "a b ", "a b ", 'a', "a b "},
      {"TYPE A N\r\n", "A N", "A N", "A N", 'A', "A N"},
      {"TYPE AN\r\n", "AN", "AN", "AN", std::nullopt, "AN"},
      {"MKD\r\n", std::nullopt, "", std::nullopt, std::nullopt, std::nullopt},
      {"MKD \r\n", std::nullopt, "", std::nullopt, std::nullopt, std::nullopt},
      // A CR inside a password is kept; only the one before the LF goes.
      {"PASS a\rb\r\n", "a\rb", "a\rb", "a\rb", 'a', "a\rb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // With two blanks after PASS, ParameterText drops one and gives " a b ", while ValueToLineEnd
    // drops both and gives "a b ".
    Parsed p(c.line);
    EXPECT_EQ(p.line.ParameterText(), c.parameters);
    EXPECT_EQ(p.line.ValueToLineEnd(), c.valueToLineEnd);
    auto password = p.line.PasswordBytes();
    // A missing password differs from an empty one, so the optional is rebuilt around a string
    // copy instead of being flattened.
    EXPECT_EQ(password ? std::optional<std::string>(std::string(*password)) : std::nullopt,
              c.password);
    EXPECT_EQ(p.line.SingleLetter(), c.letter);
    EXPECT_EQ(p.line.Value(), c.value);
    EXPECT_EQ(p.line.Target(), c.value);
  }
}

TEST(CommandLine, AHostDefinedCommandsArgumentIsTheWholeLine) {
  Parsed known("DELE x\r\n");
  EXPECT_EQ(known.line.command, cmdDele);
  EXPECT_EQ(known.line.Verb(), "DELE");
  EXPECT_EQ(known.line.ArgumentBytes(), "x\r\n");
  Parsed unknown("XCRC x\r\n");
  EXPECT_EQ(unknown.line.command, cmdHostDefined);
  EXPECT_EQ(unknown.line.Verb(), "XCRC");
  EXPECT_EQ(unknown.line.ParameterText(), "XCRC x");
}

TEST(VerbTable, HelpListsTheVerbsInTheirGrid) {
  // Six verbs to a full row; the third column is seven wide, the other padded ones eight.
  EXPECT_EQ(HelpGrid(),
            "USER    PASS    CWD    CDUP    SMNT    QUIT\r\n"
            "REIN    PORT    PASV   TYPE    STRU    MODE\r\n"
            "RETR    STOR    STOU   APPE    ALLO    REST\r\n"
            "RNFR    RNTO    ABOR   DELE    RMD     MKD\r\n"
            "PWD     LIST    NLST   SITE    SYST    STAT\r\n"
            "HELP    NOOP    SIZE\r\n");
}

}  // namespace
}  // namespace quor::ftp
