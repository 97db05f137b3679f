// EPRT's argument (RFC 2428) and the opt-in rows of the verb table.
#include <gtest/gtest.h>

#include "ftpserver/engine/Transfers.h"
#include "ftpserver/engine/VerbTable.h"

namespace quor::ftp {
namespace {

using V = ExtendedAddress::Verdict;

TEST(ParseExtendedAddress, FieldsFamiliesAndPorts) {
  struct Case {
    const char* text;
    V verdict;
    const char* host;
    int32_t port;
  } cases[] = {
      {"|1|127.0.0.1|50000|\r\n", V::kValid, "127.0.0.1", 50000},
      {"|2|::1|1024|\r\n", V::kValid, "::1", 1024},
      {"|2|0:0:0:0:0:0:0:1|65535|", V::kValid, "::1", 65535},       // canonical text, as peers
      {"|2|::ffff:127.0.0.1|5000|", V::kValid, "127.0.0.1", 5000},  // mapped: dotted
      {"!1!10.0.0.5!2000!", V::kValid, "10.0.0.5", 2000},           // any delimiter from ! to ~
      {"  |1|127.0.0.1|2000|  ", V::kValid, "127.0.0.1", 2000},
      // Network protocols we do not speak: RFC 2428's own refusal.
      {"|3|127.0.0.1|2000|", V::kUnsupportedProtocol, "", 0},
      {"|0|127.0.0.1|2000|", V::kUnsupportedProtocol, "", 0},
      // The port: plain decimal, 1024 to 65535, as PORT.
      {"|1|127.0.0.1|1023|", V::kSyntaxError, "", 0},
      {"|1|127.0.0.1|65536|", V::kSyntaxError, "", 0},
      {"|1|127.0.0.1|0|", V::kSyntaxError, "", 0},
      {"|1|127.0.0.1|-2000|", V::kSyntaxError, "", 0},
      {"|1|127.0.0.1|+2000|", V::kSyntaxError, "", 0},
      {"|1|127.0.0.1|002000|", V::kSyntaxError, "", 0},
      {"|1|127.0.0.1||", V::kSyntaxError, "", 0},
      // The address must be of the family named, in its plain form.
      {"|1|::1|2000|", V::kSyntaxError, "", 0},
      {"|2|127.0.0.1|2000|", V::kSyntaxError, "", 0},
      {"|1|127.1|2000|", V::kSyntaxError, "", 0},
      {"|1|0x7f.0.0.1|2000|", V::kSyntaxError, "", 0},
      {"|1|127.0.0.01|2000|", V::kSyntaxError, "", 0},
      {"|1|localhost|2000|", V::kSyntaxError, "", 0},
      {"|2|fe80::1%lo|2000|", V::kSyntaxError, "", 0},
      {"|1||2000|", V::kSyntaxError, "", 0},
      // The frame: one delimiter byte, three fields, closed.
      {"|1|127.0.0.1|2000", V::kSyntaxError, "", 0},
      {"1|127.0.0.1|2000|", V::kSyntaxError, "", 0},
      {"|1|127.0.0.1|2000|x|", V::kSyntaxError, "", 0},
      {"|1|127.0.0.1|20|00|", V::kSyntaxError, "", 0},
      {" 1 127.0.0.1 2000 ", V::kSyntaxError, "", 0},
      {"\x7f"
       "1\x7f"
       "127.0.0.1\x7f"
       "2000\x7f",
       V::kSyntaxError, "", 0},
      {"||||", V::kSyntaxError, "", 0},
      {"|", V::kSyntaxError, "", 0},
      {"", V::kSyntaxError, "", 0},
      {"||1|127.0.0.1|2000|", V::kSyntaxError, "", 0},
  };
  for (const Case& c : cases) {
    ExtendedAddress parsed = ParseExtendedAddress(c.text);
    EXPECT_EQ(parsed.verdict, c.verdict) << c.text;
    EXPECT_EQ(parsed.host, c.host) << c.text;
    EXPECT_EQ(parsed.port, c.port) << c.text;
  }
}

TEST(VerbTableOptIn, ExtendedVerbsHaveNumbersOfTheirOwnAndStayOutOfHelp) {
  EXPECT_EQ(RecogniseVerb("epsv"), cmdEpsv);
  EXPECT_EQ(RecogniseVerb("EPRT"), cmdEprt);
  EXPECT_TRUE(IsOptIn(cmdEpsv));
  EXPECT_TRUE(IsOptIn(cmdEprt));
  EXPECT_FALSE(IsOptIn(cmdPasv));
  EXPECT_FALSE(IsOptIn(cmdHostDefined));
  EXPECT_EQ(HelpGrid().find("EPSV"), std::string::npos);
  EXPECT_EQ(HelpGrid().find("EPRT"), std::string::npos);
}

}  // namespace
}  // namespace quor::ftp
