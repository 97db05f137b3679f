// EPSV and EPRT are the engine's only while the server's property is on; off, they reach
// the host as every unknown verb does. The passive range and announced address are
// properties any host sets.
#include <gtest/gtest.h>

#include <regex>

#include "ftpserver/control/SecureFtpServer.h"
#include "support/ServerFixture.h"

namespace quor::testing {
namespace {

using ExtendedVerbsOff = ServerFixture;

// The alias adds no Configure override, so this runs with the property at its default, which is
// off.
TEST_F(ExtendedVerbsOff, TheyReachTheHostAsUnknownVerbs) {
  std::vector<std::string> heard;
  std::vector<std::string> parameters;
  sink->onCommand = [&](const std::string& verb, FtpRequest& request, FtpResponse&) {
    heard.push_back(verb);
    // Overwritten by each command, so the EPRT parameters have to be checked before EPSV ALL is
    // sent. The list starts with the verb itself.
    parameters = request.Parameters().items();
  };
  EXPECT_FALSE(server->ExtendedDataVerbs());
  auto client = ConnectLoggedIn();
  EXPECT_EQ(client->Command("EPSV\r\n"), "500 Command not understood.\r\n");
  EXPECT_EQ(client->Command("EPRT |1|127.0.0.1|50000|\r\n"), "500 Command not understood.\r\n");
  EXPECT_EQ(parameters, (std::vector<std::string>{"EPRT", "|1|127.0.0.1|50000|"}));
  EXPECT_EQ(client->Command("EPSV ALL\r\n"), "500 Command not understood.\r\n");
  EXPECT_EQ(heard, (std::vector<std::string>{"EPSV", "EPRT", "EPSV"}));
  // No EPSV ALL took hold: the documented data commands still work.
  EXPECT_EQ(client->Command("PORT 127,0,0,1,195,80\r\n"), "200 PORT command successful.\r\n");
}

// The client has not logged in, yet the host is asked, and it gets the verb as typed: "epsv" stays
// in lower case in the reply.
TEST_F(ExtendedVerbsOff, TheHostMayAnswerThemItself) {
  sink->onCommand = [&](const std::string& verb, FtpRequest&, FtpResponse& response) {
    response.SetStatus(502);
    response.SetStatusText(verb + " command not implemented.");
  };
  auto client = Connect();
  EXPECT_EQ(client->Command("epsv\r\n"), "502 epsv command not implemented.\r\n");
}

class ExtendedVerbsOn : public ServerFixture {
 protected:
  void Configure(SecureFtpServer& s) override { s.SetExtendedDataVerbs(true); }
};

TEST_F(ExtendedVerbsOn, TheEngineAnswersThemAndTheHostHearsNothing) {
  size_t commands = 0;
  sink->onCommand = [&](const std::string&, FtpRequest&, FtpResponse&) { ++commands; };
  auto client = Connect();
  // With the property on, the engine's own login check comes first; with it off, the host could
  // answer at this point.
  EXPECT_EQ(client->Command("EPSV\r\n"), "530 Please login with USER and PASS.\r\n");
  client = ConnectLoggedIn();
  // The port changes from run to run, so the pattern accepts any digits; the two fields before it
  // must be empty.
  EXPECT_TRUE(
      std::regex_match(client->Command("EPSV\r\n"),
                       std::regex(R"(229 Entering Extended Passive Mode \(\|\|\|\d+\|\)\r\n)")));
  EXPECT_EQ(client->Command("EPRT |1|127.0.0.1|50000|\r\n"), "200 EPRT command successful.\r\n");
  // The count covers both connections, including whatever the login sent.
  EXPECT_EQ(commands, 0u);
}

TEST(PassiveProperties, OnlyUsableValuesAreKept) {
  RegisterSecureFtpServerClasses();
  auto server = MakeRef<SecureFtpServer>();
  EXPECT_EQ(server->PassivePortFirst(), 0);
  server->SetPassivePorts(50000, 50100);
  EXPECT_EQ(server->PassivePortFirst(), 50000);
  EXPECT_EQ(server->PassivePortLast(), 50100);
  // In turn: reversed, starting at zero, negative, and ending above 65535. The first pair also
  // shows that a bad range clears the good one set above instead of leaving it in force.
  const std::pair<int32_t, int32_t> unusable[] = {{50100, 50000}, {0, 10}, {-1, 5}, {1, 65536}};
  for (auto [first, last] : unusable) {
    server->SetPassivePorts(first, last);
    EXPECT_EQ(server->PassivePortFirst(), 0) << first << "-" << last;
    EXPECT_EQ(server->PassivePortLast(), 0) << first << "-" << last;
  }
  server->SetPassiveAddress("203.0.113.9");
  EXPECT_EQ(server->PassiveAddress(), "203.0.113.9");
  // A host name, an IPv6 address, three numbers instead of four, and a trailing blank: the value
  // must be a complete dotted IPv4 address, and anything else here empties the property.
  for (const char* text : {"ftp.example.com", "::1", "203.0.113", "203.0.113.9 "}) {
    server->SetPassiveAddress(text);
    EXPECT_EQ(server->PassiveAddress(), "") << text;
  }
}

}  // namespace
}  // namespace quor::testing
