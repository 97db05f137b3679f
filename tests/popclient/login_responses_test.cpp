// What SecurePop sends to prove the user beyond USER/PASS, against published examples.
#include <gtest/gtest.h>

#include "popclient/LoginResponses.h"

namespace quor::pop {
namespace {

TEST(LoginResponses, ApopDigestOfTheGreetingsTimestamp) {
  // RFC 1939 section 7's example.
  const std::string greeting = "POP3 server ready <1896.697170952@dbc.mtview.ca.us>";
  ASSERT_EQ(ApopTimestamp(greeting), "<1896.697170952@dbc.mtview.ca.us>");
  EXPECT_EQ(ApopDigest("<1896.697170952@dbc.mtview.ca.us>", "tanstaaf"), "c4c9334bac560ecc979e58001b3e22fb");
  // No timestamp, no APOP: the password is then not to be sent at all.
  for (const char* none : {"Dovecot ready.", "ready <no-at-sign>", "ready <a@b", "ready <a @b>", ""}) {
    EXPECT_EQ(ApopTimestamp(none), std::nullopt) << none;
  }
}

TEST(LoginResponses, SaslInitialResponses) {
  EXPECT_EQ(PlainResponse("tim", "tanstaaftanstaaf"), "AHRpbQB0YW5zdGFhZnRhbnN0YWFm");  // RFC 4616
  EXPECT_EQ(XOAuth2Response("someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg"),
            "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==");
  EXPECT_EQ(OAuthBearerResponse("user@example.com", "server.example.com", 143, "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg=="),
            Base64("n,a=user@example.com,\1host=server.example.com\1port=143\1auth=Bearer "
                   "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\1\1"));
  EXPECT_EQ(OAuthBearerResponse("a,b=c", "h", 1, "t"), Base64("n,a=a=2Cb=3Dc,\1host=h\1port=1\1auth=Bearer t\1\1"));
  // A byte that would move the fields' boundaries is refused, not sent.
  EXPECT_EQ(PlainResponse(std::string("a\0b", 3), "p"), std::nullopt);
  EXPECT_EQ(PlainResponse("a", std::string("p\0", 2)), std::nullopt);
  EXPECT_EQ(XOAuth2Response("a", "t\1auth=Bearer x"), std::nullopt);
  EXPECT_EQ(OAuthBearerResponse("a", "h", 1, "t\1"), std::nullopt);
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("\1"), kOAuthBearerErrorAnswer);
}

TEST(LoginResponses, OnlyAPlusAloneOrWithABlankContinues) {
  for (const char* yes : {"+", "+ ", "+ eyJzdGF0dXMiOiI0MDEifQ=="}) EXPECT_TRUE(IsContinuation(yes)) << yes;
  for (const char* no : {"+OK", "+OK Logged in.", "-ERR [AUTH] failed", "", "++", " + "}) {
    EXPECT_FALSE(IsContinuation(no)) << no;
  }
}

}  // namespace
}  // namespace quor::pop
